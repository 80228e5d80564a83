// The synchronisation against the tools a person would reach for: a cold sync against
// `curl --parallel --parallel-max 16` fetching the same files, a warm sync (everything present)
// against `sha256sum` on every core, the peak memory with one 1 GB file in the set, and the bytes
// asked for again after the connection drops at half of a 200 MB file.
#include "sync_bench.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "sync/sync.h"
#include "synthetic_version.h"
#include "util/digest.h"

namespace telvar::bench {
namespace {

struct GeneratedFile {
  std::string name;  // served at "/f/{name}", placed at "mods/{name}"
  uint64_t size = 0;
  uint64_t seed = 0;
  std::string sha256;
};


// Manifests by route, each a list of generated files. The file named `drop_name` drops the
// connection at half of its body on its first request; the Range of every later request for it
// is recorded.
class SyncServer {
 public:
  SyncServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(100000);
    auto listen_fd = std::make_shared<int>(-1);
    server_.set_socket_options([listen_fd](socket_t sock) {
      httplib::default_socket_options(sock);
      *listen_fd = sock;
    });
    int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    if (*listen_fd >= 0) ::listen(*listen_fd, 4096);
    base_ = "http://127.0.0.1:" + std::to_string(port);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SyncServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  const std::string& base() const { return base_; }

  void add_manifest(const std::string& route, const std::vector<GeneratedFile>& files) {
    Json list = Json::array();
    for (const auto& f : files) {
      list.push_back(Json{{"path", "mods/" + f.name}, {"url", base_ + "/f/" + f.name}, {"sha256", f.sha256}});
      files_[f.name] = f;
    }
    manifests_[route] = dump(Json{{"files", list}});
  }
  void drop_half_once(const std::string& name) {
    std::lock_guard lk(mu_);
    drop_name_ = name;
    dropped_ = false;
    later_ranges_.clear();
  }
  std::vector<std::string> later_ranges() const {
    std::lock_guard lk(mu_);
    return later_ranges_;
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    if (auto m = manifests_.find(req.path); m != manifests_.end()) {
      res.set_content(m->second, "application/json");
      return;
    }
    auto it = req.path.rfind("/f/", 0) == 0 ? files_.find(req.path.substr(3)) : files_.end();
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    const GeneratedFile* f = &it->second;
    bool drop = false;
    {
      std::lock_guard lk(mu_);
      if (f->name == drop_name_) {
        if (!dropped_) drop = dropped_ = true;
        else later_ranges_.push_back(req.has_header("Range") ? req.get_header_value("Range") : "");
      }
    }
    const uint64_t half = f->size / 2;
    res.set_content_provider(f->size, "application/octet-stream",
                             [f, drop, half](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (drop && offset >= half) return false;  // the connection drops
                               static thread_local std::string buf(256 << 10, '\0');
                               size_t n = std::min<size_t>(length, buf.size());
                               if (drop) n = std::min<size_t>(n, half - offset);
                               SyntheticVersion::generate(f->seed, offset, buf.data(), n);
                               return sink.write(buf.data(), n);
                             });
  }

  httplib::Server server_;
  std::thread thread_;
  std::string base_;
  std::map<std::string, std::string> manifests_;
  std::map<std::string, GeneratedFile> files_;
  mutable std::mutex mu_;
  std::string drop_name_;
  bool dropped_ = false;
  std::vector<std::string> later_ranges_;
};

// About 300 files from 10 KB to 50 MB, sizes spread evenly on a log scale, about 1 GB at scale 1.
std::vector<GeneratedFile> make_set(double scale) {
  std::mt19937_64 rng(20241226);
  std::uniform_real_distribution<double> u(std::log(10e3), std::log(50e6));
  std::vector<double> sizes(300);
  double sum = 0;
  for (double& s : sizes) sum += s = std::exp(u(rng));
  const double want = 1e9 * scale;
  std::vector<GeneratedFile> out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    GeneratedFile f;
    f.name = "mod-" + std::to_string(i) + ".jar";
    f.size = std::max<uint64_t>(1000, static_cast<uint64_t>(sizes[i] * want / sum));
    f.seed = 7000 + i;
    out.push_back(std::move(f));
  }
  return out;
}

void digest_all(std::vector<GeneratedFile>& files) {
  std::vector<std::thread> threads;
  std::atomic<size_t> next{0};
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t)
    threads.emplace_back([&] {
      for (size_t i = next++; i < files.size(); i = next++) files[i].sha256 = SyntheticVersion::digest(Hasher::Kind::Sha256, files[i].seed, files[i].size);
    });
  for (auto& t : threads) t.join();
}

ProcessResult sync_run(BenchRun& run, SyncServer& server, const std::string& manifest, const fs::path& dir,
                       const char* what) {
  ProcessResult r = run_process({run.self, "--child", "sync", "--base", server.base(), "--dir", dir.string(),
                                 "--manifest", manifest});
  if (r.exit_code != 0 || !r.values.count("elapsed_s")) {
    throw std::runtime_error(std::string(what) + " failed: " + (r.values.count("error") ? r.values["error"] : r.output));
  }
  return r;
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

int sync_child(const std::map<std::string, std::string>& flags) {
  std::unique_ptr<Core> core = bench_core(flags.at("base"));
  auto start = std::chrono::steady_clock::now();
  Status s = sync::sync_mods(*core, flags.at("dir"), flags.at("base") + flags.at("manifest"));
  if (!s.ok()) {
    std::cout << "error=" << s.error() << "\n";
    return 1;
  }
  std::cout << "elapsed_s=" << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << "\n";
  std::cout << "peak_rss_mb=" << own_peak_rss_mb() << "\n";
  return 0;
}

void sync_bench(BenchRun& run) {
  const double scale = run.options.scale;
  std::cerr << "bench: building the synthetic client set (scale " << scale << ")\n";
  std::vector<GeneratedFile> set = make_set(scale);
  GeneratedFile huge{"huge.jar", static_cast<uint64_t>(1e9 * scale), 9001, ""};
  GeneratedFile resumed{"resumed.jar", static_cast<uint64_t>(200e6 * scale), 9002, ""};
  std::vector<GeneratedFile> singles = {huge, resumed};
  digest_all(set);
  digest_all(singles);
  huge = singles[0];
  resumed = singles[1];
  uint64_t total = 0;
  for (const auto& f : set) total += f.size;

  SyncServer server;
  server.add_manifest("/set.json", set);
  std::vector<GeneratedFile> with_huge(set.begin(), set.begin() + 20);
  with_huge.push_back(huge);
  server.add_manifest("/huge.json", with_huge);
  server.add_manifest("/resumed.json", {resumed});
  run.figure("sync_files", static_cast<double>(set.size()), 0);
  run.figure("sync_total_mb", static_cast<double>(total) / 1e6, 1);

  // Cold: an empty folder, against curl fetching the same files into another one.
  const fs::path game = run.work_dir / "sync-game";
  const fs::path curl_dir = run.work_dir / "sync-curl";
  const fs::path config = run.work_dir / "sync-curl.cfg";
  {
    std::ofstream cfg(config);
    for (const auto& f : set)
      cfg << "url = \"" << server.base() << "/f/" << f.name << "\"\noutput = \"" << (curl_dir / "mods" / f.name).string() << "\"\n";
  }
  std::vector<double> ours, theirs;
  for (int r = 0; r < run.options.rounds; ++r) {
    remove_quietly(game);
    ours.push_back(std::stod(sync_run(run, server, "/set.json", game, "cold sync").values["elapsed_s"]));
    remove_quietly(curl_dir);
    ProcessResult c = run_process({"curl", "--parallel", "--parallel-max", "16", "--create-dirs", "--fail",
                                   "--no-progress-meter", "--silent", "--show-error", "--config", config.string()});
    if (c.exit_code != 0) throw std::runtime_error("curl failed with exit code " + std::to_string(c.exit_code));
    theirs.push_back(c.wall_s);
  }
  remove_quietly(curl_dir);
  run.figure("sync_cold_s", best(ours));
  run.figure("sync_curl_cold_s", best(theirs));
  run.figure("sync_cold_vs_curl", best(ours) / best(theirs));

  // Warm: everything present, against sha256sum over the same files on every core.
  const fs::path list = run.work_dir / "sync-files";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& f : set) out << (game / "mods" / f.name).string() << '\0';
  }
  ours.clear();
  theirs.clear();
  for (int r = 0; r < run.options.rounds + 1; ++r) {
    ours.push_back(std::stod(sync_run(run, server, "/set.json", game, "warm sync").values["elapsed_s"]));
    ProcessResult s = run_process(
        {"sh", "-c", "xargs -0 -P \"$(nproc)\" -n 4 sha256sum < '" + list.string() + "' > /dev/null"});
    if (s.exit_code != 0) throw std::runtime_error("sha256sum failed");
    theirs.push_back(s.wall_s);
  }
  remove_quietly(game);
  run.figure("sync_warm_s", best(ours));
  run.figure("sync_sha256sum_s", best(theirs));
  run.figure("sync_warm_vs_sha256sum", best(ours) / best(theirs));

  // Peak memory of a cold sync with one 1 GB file in the set.
  const fs::path huge_game = run.work_dir / "sync-huge";
  ProcessResult h = sync_run(run, server, "/huge.json", huge_game, "sync with a 1 GB file");
  remove_quietly(huge_game);
  run.figure("sync_peak_rss_mb", std::stod(h.values["peak_rss_mb"]), 1);

  // Resume: the connection drops at half of a 200 MB file; the next attempt asks for the rest.
  const fs::path resume_game = run.work_dir / "sync-resume";
  server.drop_half_once(resumed.name);
  sync_run(run, server, "/resumed.json", resume_game, "resumed sync");
  remove_quietly(resume_game);
  const auto ranges = server.later_ranges();
  uint64_t asked_again = 0;
  for (const auto& range : ranges) {
    uint64_t from = range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
    asked_again += resumed.size - std::min(from, resumed.size);
  }
  run.figure("sync_resume_requests", static_cast<double>(ranges.size()), 0);
  run.figure("sync_resume_ratio", static_cast<double>(asked_again) / static_cast<double>(resumed.size));
}

}  // namespace telvar::bench
