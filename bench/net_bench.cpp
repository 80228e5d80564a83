// The transfer engine against a slow disk and misbehaving hosts, and on many small files. The
// slow disk is the tests' own stand-in (tests/support/slow_disk.h), below one folder of a child
// process only, modelled as one device: its calls queue behind each other, so it moves at most
// 1 KiB per set time whatever the number of writers, and "the disk's own time" of a batch is its
// bytes at that rate. Every case runs in a child of its own (its peak memory is its own) against
// the benchmark's nginx directly (no distance), over HTTP/1.1 or HTTP/2.
//
// - 16 x 8 MB, 16 at once, stall limit 5 s, writes at 1 ms per KiB, over HTTP/1.1 and HTTP/2:
//   files that arrived, the time against the disk's own, peak memory.
// - 50 small files to a fast folder beside that batch on the same engine: arrived, and the time
//   against the same files alone.
// - 8 x 48 MB over HTTP/2 (and HTTP/1.1 for comparison) to a disk at 0.1 ms per KiB: arrived,
//   peak memory.
// - 40 https downloads, 16 at once, 2 s connect limit, from a listener that accepts TCP and
//   never answers TLS: the batch's time. A probe of 8 comes first; when it shows the handshakes
//   taken one after another, the probe is the figure (the 40 would take minutes).
// - A resume of a 100 MB partial file on a disk at 0.1 ms per KiB while 10-byte requests go one
//   after another on the same engine: the longest of their waits.
// - 60 single-attempt downloads, 5 at once (as a modpack's files), 10 rounds of a fresh engine,
//   from an HTTP/2 server that ends each connection with a graceful GOAWAY once it has answered 7
//   requests on it (node's, the tests' tests/support/h2_server.js: nginx's GOAWAY after `keepalive_requests`
//   comes before its last answers, and the engine seldom meets it mid-batch): arrived per round.
// - 16,000 small files (2-64 KB) through the game's asset batch, cold at RTT 0, against
//   `curl --parallel --parallel-max 24` over HTTP/1.1 and HTTP/2.
// The sizes of the large files (8 MB, 48 MB, the 100 MB partial file) follow --scale; the
// counts and the small files do not.
#include "net_bench.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <thread>

#include "gamefiles/downloads.h"
#include "net/download.h"
#include "net/engine.h"
#include "support/slow_disk.h"
#include "synthetic_version.h"
#include "util/fs.h"

extern char** environ;

namespace telvar::bench {
namespace {

namespace slow_disk = test::slow_disk;
using Clock = std::chrono::steady_clock;
using Flags = std::map<std::string, std::string>;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long number(const Flags& flags, const std::string& key, long fallback) {
  auto it = flags.find(key);
  return it == flags.end() ? fallback : std::stol(it->second);
}

// A file the site serves: its address path, size and SHA-1.
struct Served {
  std::string path;
  uint64_t size = 0;
  std::string sha1;
};

// The lists children read: one "path size sha1" line per file.
std::vector<Served> read_list(const fs::path& list) {
  std::ifstream in(list);
  std::vector<Served> out;
  for (Served s; in >> s.path >> s.size >> s.sha1;) out.push_back(s);
  if (out.empty()) throw std::runtime_error("no files listed in " + list.string());
  return out;
}

// A child that has not ended by then says so and ends: `make bench` never hangs on one case.
void watchdog(int seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::cout << "error=gave up after " << seconds << " s" << std::endl;
    std::_Exit(3);
  }).detach();
}

net::DownloaderOptions downloader_options(const Flags& flags) {
  net::DownloaderOptions o;
  o.client.ca_file = child_ca(flags);
  o.client.stall_timeout = std::chrono::seconds(number(flags, "stall-s", 0));
  o.client.connect_timeout = std::chrono::milliseconds(number(flags, "connect-ms", 0));
  return o;
}

// Puts `dir` (made first) on the slow disk at "--per-kib-us" microseconds per KiB, one device.
void slow_disk_below(const fs::path& dir, const Flags& flags) {
  const long per_kib = number(flags, "per-kib-us", 0);
  if (per_kib <= 0) return;
  slow_disk::Settings s;
  s.folder = fs::weakly_canonical(dir);
  s.per_kib = std::chrono::microseconds(per_kib);
  s.one_device = true;
  slow_disk::set(s);
}

std::string failure_text(const net::DownloadOutcome& o) {
  if (o.attempts.empty()) return "no attempt";
  const net::DownloadAttempt& a = o.last();
  std::string text = a.error_text.empty() ? "status " + std::to_string(a.status) : a.error_text;
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

struct Batch {
  size_t arrived = 0;
  size_t failed = 0;
  double seconds = 0;
  std::string error;  // the first failure's text
};

// Every listed file into `dir` (by its file name), `at_once` in flight, one attempt each, the
// body checked against its SHA-1.
Batch fetch_batch(const net::Downloader& downloader, const std::string& base, const std::vector<Served>& files,
                  const fs::path& dir, size_t at_once) {
  fs::create_directories(dir);
  Batch b;
  const auto start = Clock::now();
  downloader.fetch_all(
      files.size(), at_once,
      [&](size_t i) {
        net::DownloadRequest req;
        req.candidates = {base + files[i].path};
        req.target = dir / fs::path(files[i].path).filename();
        req.digest = net::ExpectedDigest{net::DigestKind::Sha1, files[i].sha1};
        req.expected_size = files[i].size;
        req.require_nonempty = true;
        return std::optional<net::DownloadRequest>(std::move(req));
      },
      [&](size_t, net::DownloadOutcome out) {
        if (out.ok()) {
          ++b.arrived;
          return;
        }
        ++b.failed;
        if (b.error.empty()) b.error = failure_text(out);
      });
  b.seconds = seconds_since(start);
  return b;
}

void print_batch(const Batch& b, const std::string& prefix) {
  std::cout << prefix << "arrived=" << b.arrived << "\n" << prefix << "failed=" << b.failed << "\n";
  std::cout << prefix << "elapsed_s=" << b.seconds << "\n";
  if (!b.error.empty()) std::cout << prefix << "error=" << b.error << "\n";
}

}  // namespace

int batch_child(const Flags& flags) {
  watchdog(900);
  const std::string base = flags.at("base");
  const fs::path dir = flags.at("dir");
  fs::create_directories(dir);
  const std::vector<Served> files = read_list(flags.at("list"));
  const size_t at_once = static_cast<size_t>(number(flags, "at-once", 16));
  net::Downloader downloader(downloader_options(flags));
  slow_disk_below(dir, flags);
  if (!flags.count("beside-list")) {
    print_batch(fetch_batch(downloader, base, files, dir, at_once), "");
    std::cout << "peak_rss_mb=" << own_peak_rss_mb() << "\n";
    return 0;
  }
  // The slow batch goes on in the background; the fast one starts once the disk is busy with it
  // (a MiB written: every transfer of the slow batch has started by then). The slow batch is
  // left unfinished: the process ends with the fast one.
  std::thread([&] { fetch_batch(downloader, base, files, dir, at_once); }).detach();
  const auto start = Clock::now();
  while (slow_disk::bytes_moved() < (1u << 20) && seconds_since(start) < 60)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Batch fast = fetch_batch(downloader, base, read_list(flags.at("beside-list")), flags.at("beside-dir"),
                                 static_cast<size_t>(number(flags, "beside-at-once", 16)));
  print_batch(fast, "beside_");
  std::cout << std::flush;
  std::_Exit(0);
}

int black_hole_child(const Flags& flags) {
  watchdog(300);
  // Takes every connection and holds it without a byte: TCP connects, TLS never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  const std::string base = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  std::thread([fd] {
    std::vector<int> held;
    for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) held.push_back(c);
  }).detach();

  const size_t count = static_cast<size_t>(number(flags, "count", 40));
  std::vector<Served> files;
  for (size_t i = 0; i < count; ++i) files.push_back({"/f/" + std::to_string(i), 1000, std::string(40, '0')});
  net::Downloader downloader(downloader_options(flags));
  print_batch(fetch_batch(downloader, base, files, flags.at("dir"), 16), "");
  return 0;
}

int resume_child(const Flags& flags) {
  watchdog(600);
  const std::string base = flags.at("base");
  const fs::path dir = flags.at("dir");
  const fs::path target = dir / "resume.bin";
  fs::path part = target;
  part += ".part";
  const uint64_t partial = std::stoull(flags.at("partial"));
  // The partial file is the body's first bytes, written before the disk turns slow.
  SyntheticVersion::write_generated(part, std::stoull(flags.at("seed")), partial);
  net::Downloader downloader(downloader_options(flags));
  net::ClientOptions small_options;
  small_options.ca_file = child_ca(flags);
  const net::Client small = downloader.client_with(small_options);
  slow_disk_below(dir, flags);

  // Small requests one after another on the same engine for as long as the resume runs.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> answered{0}, failed{0};
  double longest_ms = 0;
  std::thread beside([&] {
    while (!stop.load()) {
      const auto start = Clock::now();
      net::Outcome o = small.get(base + flags.at("small"));
      longest_ms = std::max(longest_ms, seconds_since(start) * 1000);
      if (!o.ok() || o.response.status != 200) ++failed;
      ++answered;
    }
  });
  while (answered.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  net::DownloadRequest req;
  req.candidates = {base + flags.at("path")};
  req.target = target;
  req.temp_suffix = ".part";
  req.resume = true;
  req.digest = net::ExpectedDigest{net::DigestKind::Sha1, flags.at("sha1")};
  req.expected_size = std::stoull(flags.at("size"));
  const auto start = Clock::now();
  const net::DownloadOutcome out = downloader.fetch(req);
  const double elapsed = seconds_since(start);
  stop = true;
  beside.join();
  const bool resumed = !out.attempts.empty() && out.attempts.front().resumed && out.attempts.front().status == 206;
  std::cout << "elapsed_s=" << elapsed << "\nresumed=" << (resumed ? 1 : 0) << "\nlongest_wait_ms=" << longest_ms
            << "\nrequests=" << answered.load() << "\nrequests_failed=" << failed.load() << "\n";
  if (!out.ok()) std::cout << "error=" << failure_text(out) << "\n";
  return 0;
}

int goaway_child(const Flags& flags) {
  watchdog(600);
  const std::vector<Served> files = read_list(flags.at("list"));
  const fs::path dir = flags.at("dir");
  const long rounds = number(flags, "rounds", 10);
  std::string per_round, error;
  long complete = 0;
  for (long r = 0; r < rounds; ++r) {
    const fs::path round_dir = dir / ("round-" + std::to_string(r));
    Batch b;
    {
      net::Downloader downloader(downloader_options(flags), std::make_shared<net::Engine>());
      b = fetch_batch(downloader, flags.at("base"), files, round_dir, static_cast<size_t>(number(flags, "at-once", 5)));
    }
    remove_quietly(round_dir);
    per_round += (per_round.empty() ? "" : ",") + std::to_string(b.arrived);
    complete += b.arrived == files.size();
    if (error.empty()) error = b.error;
  }
  std::cout << "arrived_per_round=" << per_round << "\ncomplete_rounds=" << complete << "\n";
  if (!error.empty()) std::cout << "error=" << error << "\n";
  return 0;
}

int small_files_child(const Flags& flags) {
  watchdog(900);
  std::unique_ptr<Core> core = bench_core(flags);
  gamefiles::GameDownloads downloads(core->config);
  const fs::path dir = flags.at("dir");
  std::atomic<uint64_t> failed{0};
  std::vector<gamefiles::AssetDownload> jobs;
  for (const Served& f : read_list(flags.at("list"))) {
    const fs::path p = f.path;
    gamefiles::AssetDownload job;
    job.target = dir / p.parent_path().filename() / p.filename();
    job.official_url = flags.at("assets") + f.path;
    job.use_mirror = false;
    job.size = f.size;
    job.downloader = &downloads.assets;
    job.failed = &failed;
    jobs.push_back(std::move(job));
  }
  const auto start = Clock::now();
  gamefiles::download_assets(downloads.assets, jobs.size(), [&](size_t i) { return jobs[i]; });
  std::cout << "elapsed_s=" << seconds_since(start) << "\nfailed=" << failed.load() << "\n";
  return 0;
}

namespace {

struct Published {
  std::vector<Served> files;
  fs::path list;
  uint64_t bytes = 0;
};

// Generated files below the site's "/n/{folder}/": named by index, or by their SHA-1 in folders
// of its first two digits (as the game's asset objects); listed for the children.
Published publish(const BenchRun& run, const std::string& folder, const std::vector<uint64_t>& sizes, uint64_t seed,
                  bool by_digest) {
  Published p;
  p.list = run.work_dir / (folder + ".list");
  std::ofstream list(p.list);
  for (size_t i = 0; i < sizes.size(); ++i) {
    Served s;
    s.size = sizes[i];
    s.sha1 = SyntheticVersion::digest(Hasher::Kind::Sha1, seed + i, s.size);
    s.path = "/n/" + folder + "/" + (by_digest ? s.sha1.substr(0, 2) + "/" + s.sha1 : std::to_string(i) + ".bin");
    SyntheticVersion::write_generated(run.site.root / s.path.substr(1), seed + i, s.size);
    list << s.path << ' ' << s.size << ' ' << s.sha1 << '\n';
    p.bytes += s.size;
    p.files.push_back(std::move(s));
  }
  if (!list.flush()) throw std::runtime_error("cannot write " + p.list.string());
  return p;
}

// Sizes of small files as most of the game's assets: 2 to 64 KB, evenly on a log scale.
std::vector<uint64_t> small_sizes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(std::log(2e3), std::log(64e3));
  std::vector<uint64_t> out(n);
  for (uint64_t& s : out) s = static_cast<uint64_t>(std::exp(u(rng)));
  return out;
}

std::string direct(uint16_t port) { return "https://127.0.0.1:" + std::to_string(port); }

// Runs the child entry `name` with the CA bundle and `args`; a failed child ends the step.
ProcessResult case_child(const BenchRun& run, const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {run.self, "--child", name, "--ca", run.ca_bundle.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = run_process(argv);
  if (r.exit_code != 0)
    throw std::runtime_error(name + " failed: " + (r.values.count("error") ? r.values["error"] : r.output));
  return r;
}

double value(const ProcessResult& r, const std::string& key) {
  auto it = r.values.find(key);
  if (it == r.values.end()) throw std::runtime_error("no " + key + " in: " + r.output);
  return std::stod(it->second);
}

void tell(const std::string& what, const ProcessResult& r, const std::string& prefix = "") {
  std::cerr << "bench: " << what << ": " << r.values.at(prefix + "arrived") << " arrived, "
            << r.values.at(prefix + "failed") << " failed, " << r.values.at(prefix + "elapsed_s") << " s";
  if (r.values.count("peak_rss_mb")) std::cerr << ", peak " << r.values.at("peak_rss_mb") << " MB";
  if (r.values.count(prefix + "error")) std::cerr << " (first failure: " << r.values.at(prefix + "error") << ")";
  std::cerr << "\n";
}

constexpr long kSlowPerKibUs = 1000;  // the 16 x 8 MB disk: 1 ms per KiB
constexpr long kLargePerKibUs = 100;  // the large files' and the resume's disk: 0.1 ms per KiB
constexpr int kConnectLimitMs = 2000;
constexpr int kGoawayRequests = 7;  // requests the GOAWAY server answers on a connection

// The disk's own time for `bytes` at `per_kib_us`.
double disk_seconds(uint64_t bytes, long per_kib_us) {
  return static_cast<double>(bytes) / 1024.0 * static_cast<double>(per_kib_us) / 1e6;
}

void slow_disk_batches(BenchRun& run, const fs::path& work) {
  const double scale = run.options.scale;
  auto scaled = [&](double bytes) { return std::max<uint64_t>(64 << 10, static_cast<uint64_t>(bytes * scale)); };
  const Published slow = publish(run, "slow", std::vector<uint64_t>(16, scaled(8 << 20)), 31000, false);
  const Published fast = publish(run, "fast", small_sizes(50, 32000), 32000, false);
  const Published large = publish(run, "large", std::vector<uint64_t>(8, scaled(48 << 20)), 33000, false);
  const std::string h1 = direct(run.site.nginx.http1_port()), h2 = direct(run.site.nginx.http2_port());
  const std::vector<std::string> slow_terms = {"--at-once", "16",           "--stall-s",
                                               "5",         "--per-kib-us", std::to_string(kSlowPerKibUs)};
  auto args = [](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };

  const double slow_disk_s = disk_seconds(slow.bytes, kSlowPerKibUs);
  run.figure("slow_disk_files", static_cast<double>(slow.files.size()), 0);
  run.figure("slow_disk_mb", static_cast<double>(slow.bytes) / 1e6, 1);
  run.figure("slow_disk_own_s", slow_disk_s, 1);
  for (const auto& [t, base] : {std::pair<std::string, std::string>{"h1", h1}, {"h2", h2}}) {
    const fs::path dir = work / ("slow-" + t);
    ProcessResult r = case_child(run, "batch",
                                 args({"--base", base, "--list", slow.list.string(), "--dir", dir.string()},
                                      slow_terms));
    remove_quietly(dir);
    tell("slow disk " + t, r);
    run.figure("slow_disk_" + t + "_arrived", value(r, "arrived"), 0);
    run.figure("slow_disk_" + t + "_s", value(r, "elapsed_s"), 1);
    run.figure("slow_disk_" + t + "_vs_own", value(r, "elapsed_s") / slow_disk_s);
    run.figure("slow_disk_" + t + "_peak_rss_mb", value(r, "peak_rss_mb"), 1);
  }

  // The fast batch alone (best of the rounds), then beside the slow batch on the same engine.
  std::vector<double> alone;
  for (int i = 0; i < run.options.rounds; ++i) {
    const fs::path dir = work / "fast-alone";
    ProcessResult r = case_child(run, "batch",
                                 {"--base", h1, "--list", fast.list.string(), "--dir", dir.string(), "--stall-s", "5"});
    remove_quietly(dir);
    if (value(r, "arrived") != static_cast<double>(fast.files.size()))
      throw std::runtime_error("the fast batch alone failed: " + r.values["error"]);
    alone.push_back(value(r, "elapsed_s"));
  }
  const fs::path beside = work / "beside";
  ProcessResult r = case_child(run, "batch",
                               args({"--base", h1, "--list", slow.list.string(), "--dir", (beside / "slow").string(),
                                     "--beside-list", fast.list.string(), "--beside-dir", (beside / "fast").string()},
                                    slow_terms));
  remove_quietly(beside);
  tell("fast batch beside the slow one", r, "beside_");
  const double fast_alone = *std::min_element(alone.begin(), alone.end());
  run.figure("beside_slow_fast_files", static_cast<double>(fast.files.size()), 0);
  run.figure("beside_slow_fast_arrived", value(r, "beside_arrived"), 0);
  run.figure("beside_slow_fast_s", value(r, "beside_elapsed_s"));
  run.figure("fast_alone_s", fast_alone);
  run.figure("beside_slow_vs_alone", value(r, "beside_elapsed_s") / fast_alone, 1);

  // Large files over HTTP/2, and over HTTP/1.1 for comparison.
  run.figure("large_slow_disk_files", static_cast<double>(large.files.size()), 0);
  run.figure("large_slow_disk_mb", static_cast<double>(large.bytes) / 1e6, 1);
  run.figure("large_slow_disk_own_s", disk_seconds(large.bytes, kLargePerKibUs), 1);
  for (const auto& [t, base] : {std::pair<std::string, std::string>{"h2", h2}, {"h1", h1}}) {
    const fs::path dir = work / ("large-" + t);
    ProcessResult l = case_child(run, "batch",
                                 {"--base", base, "--list", large.list.string(), "--dir", dir.string(), "--at-once",
                                  "8", "--stall-s", "5", "--per-kib-us", std::to_string(kLargePerKibUs)});
    remove_quietly(dir);
    tell("large files to a slow disk " + t, l);
    run.figure("large_slow_disk_" + t + "_arrived", value(l, "arrived"), 0);
    run.figure("large_slow_disk_" + t + "_s", value(l, "elapsed_s"), 1);
    run.figure("large_slow_disk_" + t + "_peak_rss_mb", value(l, "peak_rss_mb"), 1);
  }
}

void black_hole(BenchRun& run, const fs::path& work) {
  auto batch = [&](size_t count) {
    const fs::path dir = work / "black-hole";
    ProcessResult r = case_child(run, "black-hole",
                                 {"--count", std::to_string(count), "--dir", dir.string(), "--connect-ms",
                                  std::to_string(kConnectLimitMs)});
    remove_quietly(dir);
    tell("TLS black hole, " + std::to_string(count) + " downloads", r);
    return value(r, "elapsed_s");
  };
  // Eight at once: more than three connect limits means the handshakes went one by one.
  size_t count = 8;
  double s = batch(count);
  if (s <= 3.0 * kConnectLimitMs / 1000.0) {
    count = 40;
    s = batch(count);
  }
  run.figure("tls_black_hole_downloads", static_cast<double>(count), 0);
  run.figure("tls_black_hole_s", s, 1);
}

void resume(BenchRun& run, const fs::path& work) {
  const double scale = run.options.scale;
  const uint64_t partial = std::max<uint64_t>(1 << 20, static_cast<uint64_t>(100e6 * scale));
  const uint64_t size = partial + std::max<uint64_t>(64 << 10, static_cast<uint64_t>(4e6 * scale));
  const uint64_t seed = 34000;
  SyntheticVersion::write_generated(run.site.root / "n/resume.bin", seed, size);
  if (!write_file(run.site.root / "n/small.txt", "0123456789").ok()) throw std::runtime_error("cannot write small.txt");
  const fs::path dir = work / "resume";
  ProcessResult r = case_child(run, "resume",
                               {"--base", direct(run.site.nginx.http1_port()), "--dir", dir.string(), "--path",
                                "/n/resume.bin", "--small", "/n/small.txt", "--size", std::to_string(size), "--partial",
                                std::to_string(partial), "--seed", std::to_string(seed), "--sha1",
                                SyntheticVersion::digest(Hasher::Kind::Sha1, seed, size), "--per-kib-us",
                                std::to_string(kLargePerKibUs)});
  remove_quietly(dir);
  if (value(r, "resumed") != 1 || r.values.count("error"))
    throw std::runtime_error("the resume did not resume: " + r.output);
  std::cerr << "bench: resume of a " << partial / 1000000
            << " MB partial file on a slow disk: " << r.values["elapsed_s"] << " s; " << r.values["requests"]
            << " small requests beside it, the longest " << r.values["longest_wait_ms"] << " ms\n";
  run.figure("resume_partial_mb", static_cast<double>(partial) / 1e6, 1);
  run.figure("resume_s", value(r, "elapsed_s"), 1);
  run.figure("resume_small_requests", value(r, "requests"), 0);
  run.figure("resume_longest_wait_ms", value(r, "longest_wait_ms"), 0);
}

// The tests' HTTP/2 stand-in (tests/support/h2_server.js under node) serving the benchmark's
// files, going away gracefully on each connection after `requests` answers; stopped when this
// goes.
class GoawayServer {
 public:
  GoawayServer(const BenchRun& run, int requests) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the GOAWAY server");
    std::vector<std::string> argv = {"node",
                                     TELVAR_SOURCE_DIR "/tests/support/h2_server.js",
                                     "127.0.0.1",
                                     (run.work_dir / "server.pem").string(),
                                     (run.work_dir / "server.key").string(),
                                     std::to_string(requests),
                                     run.site.root.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Its first line is "listening PORT"; nothing (its end) when it failed. What it says of each
    // stream after that is not read.
    std::string line;
    char c;
    while (rc == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string said = "listening ";
    const std::string port = line.rfind(said, 0) == 0 ? line.substr(said.size()) : std::string();
    if (rc != 0 || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
      if (rc == 0) stop();
      throw std::runtime_error("the GOAWAY server (node tests/support/h2_server.js) did not start");
    }
    port_ = static_cast<uint16_t>(std::stoi(port));
  }
  ~GoawayServer() { stop(); }
  GoawayServer(const GoawayServer&) = delete;
  GoawayServer& operator=(const GoawayServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void stop() {
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

void goaway(BenchRun& run, const fs::path& work) {
  const Published files = publish(run, "goaway", small_sizes(60, 35000), 35000, false);
  const fs::path dir = work / "goaway";
  GoawayServer server(run, kGoawayRequests);
  ProcessResult r = case_child(run, "goaway",
                               {"--base", direct(server.port()), "--list", files.list.string(), "--dir", dir.string(),
                                "--rounds", "10", "--at-once", "5"});
  remove_quietly(dir);
  std::cerr << "bench: GOAWAY after every " << kGoawayRequests
            << " answers, 10 rounds of 60: " << r.values["arrived_per_round"] << " arrived"
            << (r.values.count("error") ? " (first failure: " + r.values["error"] + ")" : "") << "\n";
  run.figure("goaway_arrived_per_round", r.values["arrived_per_round"]);
  run.figure("goaway_complete_rounds", value(r, "complete_rounds"), 0);
}

void small_files(BenchRun& run, const fs::path& work) {
  // As many at every scale: against curl the cost per file is what counts.
  const size_t count = 16000;
  const Published files = publish(run, "small", small_sizes(count, 36000), 36000, true);
  run.figure("small_files", static_cast<double>(count), 0);
  run.figure("small_files_mb", static_cast<double>(files.bytes) / 1e6, 1);
  const fs::path config = work / "small-curl.cfg";
  const fs::path curl_dir = work / "small-curl";
  {
    std::ofstream cfg(config);
    for (const Served& f : files.files)
      cfg << "url = \"" << run.site.base(Site::kAssets) << f.path << "\"\noutput = \""
          << (curl_dir / f.path.substr(3)).string() << "\"\n";
  }
  const fs::path dir = work / "small";
  run.versus_curl("small_files", dir,
                  [&] {
                    ProcessResult r = run.child("small-files", dir, {"--list", files.list.string()});
                    if (r.exit_code != 0 || value(r, "failed") != 0)
                      throw std::runtime_error("small files failed: " + r.output);
                    return value(r, "elapsed_s");
                  },
                  config, curl_dir, 24, {0});
  remove_quietly(dir);
}

}  // namespace

void net_bench(BenchRun& run) {
  const fs::path work = run.work_dir / "net";
  fs::create_directories(work);
  std::cerr << "bench: the network cases (scale " << run.options.scale << ")\n";
  slow_disk_batches(run, work);
  black_hole(run, work);
  resume(run, work);
  goaway(run, work);
  small_files(run, work);
  remove_quietly(work);
}

}  // namespace telvar::bench
