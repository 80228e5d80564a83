// The synchronisation against the tools a person would reach for, its files served by nginx
// through the distance proxy: a cold sync against `curl --parallel --parallel-max 16` fetching
// the same files over each protocol at each round trip, a warm sync (everything present)
// against `sha256sum` on every core, the peak memory with one 1 GB file in the set, and the bytes
// asked for again after the connection drops at half of a 200 MB file.
#include "sync_bench.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <thread>

#include "sync/sync.h"
#include "synthetic_version.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::bench {
namespace {

struct GeneratedFile {
  std::string name;  // served at "/f/{name}", placed at "mods/{name}"
  uint64_t size = 0;
  uint64_t seed = 0;
  std::string sha256;
};

// Writes the files below the site's "/f/" and a manifest of `files` at `route`.
void publish(const Site& site, const std::string& route, const std::vector<GeneratedFile>& files) {
  Json list = Json::array();
  for (const auto& f : files) {
    list.push_back(Json{{"path", "mods/" + f.name}, {"url", site.base() + "/f/" + f.name}, {"sha256", f.sha256}});
    const fs::path body = site.root / "f" / f.name;
    std::error_code ec;
    if (fs::file_size(body, ec) != f.size) SyntheticVersion::write_generated(body, f.seed, f.size);
  }
  if (!write_file(site.root / route.substr(1), dump(Json{{"files", list}})).ok())
    throw std::runtime_error("cannot write the manifest " + route);
}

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
      for (size_t i = next++; i < files.size(); i = next++)
        files[i].sha256 = SyntheticVersion::digest(Hasher::Kind::Sha256, files[i].seed, files[i].size);
    });
  for (auto& t : threads) t.join();
}

ProcessResult sync_run(BenchRun& run, const std::string& manifest, const fs::path& dir, const char* what) {
  ProcessResult r = run_process({run.self, "--child", "sync", "--base", run.site.base(), "--dir", dir.string(),
                                 "--manifest", manifest, "--ca", run.ca_bundle.string()});
  if (r.exit_code != 0 || !r.values.count("elapsed_s")) {
    throw std::runtime_error(std::string(what) +
                             " failed: " + (r.values.count("error") ? r.values["error"] : r.output));
  }
  return r;
}

// The synchronisation's downloads trust the system's CA bundle alone: in a mount namespace of its
// own (a user namespace too when not root) this process sees `bundle` at that bundle's path.
// Before any thread is started.
void trust_bundle(const std::string& bundle) {
  const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0)
    throw std::runtime_error(std::string("no private mount namespace: ") + std::strerror(errno));
  if (uid != 0) {
    auto put = [](const char* file, const std::string& text) {
      if (!write_file(file, text).ok()) throw std::runtime_error(std::string("cannot write ") + file);
    };
    put("/proc/self/setgroups", "deny");
    put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(bundle.c_str(), system_bundle, nullptr, MS_BIND, nullptr) != 0)
    throw std::runtime_error(std::string("cannot put the benchmark's CA bundle in place: ") + std::strerror(errno));
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int sync_child(const std::map<std::string, std::string>& flags) {
  trust_bundle(flags.at("ca"));
  std::unique_ptr<Core> core = bench_core(flags);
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

  publish(run.site, "/set.json", set);
  std::vector<GeneratedFile> with_huge(set.begin(), set.begin() + 20);
  with_huge.push_back(huge);
  publish(run.site, "/huge.json", with_huge);
  publish(run.site, "/resumed.json", {resumed});
  run.figure("sync_files", static_cast<double>(set.size()), 0);
  run.figure("sync_total_mb", static_cast<double>(total) / 1e6, 1);

  // Cold: an empty folder, against curl fetching the same files into another one, over each
  // protocol at each round trip.
  const fs::path game = run.work_dir / "sync-game";
  const fs::path curl_dir = run.work_dir / "sync-curl";
  const fs::path config = run.work_dir / "sync-curl.cfg";
  {
    std::ofstream cfg(config);
    for (const auto& f : set)
      cfg << "url = \"" << run.site.base() << "/f/" << f.name << "\"\noutput = \""
          << (curl_dir / "mods" / f.name).string() << "\"\n";
  }
  run.versus_curl(
      "sync_cold", game, [&] { return std::stod(sync_run(run, "/set.json", game, "cold sync").values["elapsed_s"]); },
      config, curl_dir, 16);

  // Warm: everything present, against sha256sum over the same files on every core.
  const fs::path list = run.work_dir / "sync-files";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& f : set) out << (game / "mods" / f.name).string() << '\0';
  }
  std::vector<double> ours, theirs;
  for (int r = 0; r < run.options.rounds + 1; ++r) {
    ours.push_back(std::stod(sync_run(run, "/set.json", game, "warm sync").values["elapsed_s"]));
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
  ProcessResult h = sync_run(run, "/huge.json", huge_game, "sync with a 1 GB file");
  remove_quietly(huge_game);
  run.figure("sync_peak_rss_mb", std::stod(h.values["peak_rss_mb"]), 1);

  // Resume: the connection drops at half of a 200 MB file; the next attempt asks for the rest.
  const fs::path resume_game = run.work_dir / "sync-resume";
  const size_t logged = run.site.nginx.requests();
  run.site.proxy.cut_once_after(resumed.size / 2);
  sync_run(run, "/resumed.json", resume_game, "resumed sync");
  run.site.proxy.cut_once_after(0);
  remove_quietly(resume_game);
  std::vector<std::string> ranges = run.site.nginx.ranges_since(logged, "/f/" + resumed.name);
  // The first request is the one cut; the later ones are what was asked for again.
  if (!ranges.empty()) ranges.erase(ranges.begin());
  uint64_t asked_again = 0;
  for (const auto& range : ranges) {
    uint64_t from = range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
    asked_again += resumed.size - std::min(from, resumed.size);
  }
  run.figure("sync_resume_requests", static_cast<double>(ranges.size()), 0);
  run.figure("sync_resume_ratio", static_cast<double>(asked_again) / static_cast<double>(resumed.size));
}

}  // namespace telvar::bench
