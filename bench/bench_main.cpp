#include "bench_main.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app_handle/app_handle.h"
#include "runtime/runtime.h"
#include "util/fs.h"

extern char** environ;

namespace telvar::bench {

namespace {

// For a child process without windows: events are dropped, and callers must cope with a null
// window and an absent folder.
class NullApp : public AppHandle {
 public:
  std::shared_ptr<Window> window(const std::string&) override { return nullptr; }
  void emit(const std::string&, const Json&) override {}
  void exit(int) override {}
  std::optional<std::string> pick_folder(const std::optional<std::string>&) override { return std::nullopt; }
};

std::string format_number(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A CA of the benchmark's own, a certificate for 127.0.0.1 from it (nginx's), and a copy of the
// system's CA bundle with that CA appended: HTTPS costs what it costs against real hosts (the
// whole system bundle is read and parsed), yet the loopback server is trusted.
fs::path make_tls_files(const fs::path& work) {
  // OpenSSL tells its progress on the standard error: shown only when it fails.
  auto run = [](const std::vector<std::string>& argv) {
    ProcessResult r = run_process(argv, true);
    if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + argv[1] + "\n" + r.errors);
  };
  const std::string d = work.string();
  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
       "-days", "2", "-subj", "/CN=telvar bench CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"});
  run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr",
       "-subj", "/CN=127.0.0.1"});
  {
    std::ofstream ext(work / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  }
  run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/server.ext"});
  const fs::path bundle = work / "ca-bundle.crt";
  auto system = read_file("/etc/ssl/certs/ca-certificates.crt");
  if (!system.ok()) throw std::runtime_error("cannot read the system CA bundle: " + system.error());
  auto ca = read_file(work / "ca.pem");
  if (!ca.ok()) throw std::runtime_error("cannot read the benchmark CA");
  if (!write_file(bundle, *system + "\n" + *ca).ok()) throw std::runtime_error("cannot write the CA bundle");
  return bundle;
}

}  // namespace

namespace {

// An unnamed temporary file for a child's output.
int output_file() {
  char name[] = "/tmp/telvar-bench-out-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("cannot create an output file");
  ::unlink(name);
  return fd;
}

std::string read_back(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, bool keep_errors) {
  ProcessResult r;
  int out_fd = output_file();
  int err_fd = keep_errors ? output_file() : -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.max_rss_mb = usage.ru_maxrss / 1024.0;

  r.output = read_back(out_fd);
  if (err_fd >= 0) r.errors = read_back(err_fd);
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) r.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

// Only the proxy is redirected; the addresses from base() stay the same for clients.
void Site::use(Protocol protocol, int rtt_ms) {
  proxy.set_target(protocol == Protocol::Http2 ? nginx.http2_port() : nginx.http1_port());
  proxy.set_rtt_ms(rtt_ms);
}

std::string terms(Protocol protocol, int rtt_ms) {
  return std::string(protocol == Protocol::Http2 ? "h2" : "h1") + "_rtt" + std::to_string(rtt_ms);
}

// `extra` goes last, and the flag parser in bench_main lets a later value replace an earlier one,
// so it can override the flags set here.
ProcessResult BenchRun::child(const std::string& name, const fs::path& dir,
                              const std::vector<std::string>& extra) const {
  std::vector<std::string> argv = {
      self,    "--child",    name,        "--base",     site.base(), "--assets",        site.base(Site::kAssets),
      "--dir", dir.string(), "--version", version.id(), "--ca",      ca_bundle.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_process(argv);
}

// The nginx count is a running total, so the run's share is a difference: 120 before and 150 after
// make 30. The proxy's counters are reset instead.
Transfer BenchRun::measure(const std::string& label, const std::function<double()>& body) {
  const size_t before = site.nginx.requests();
  site.proxy.reset_counters();
  Transfer t;
  // The time is what `body` answers, so a child's start-up counts only if the body includes it.
  t.seconds = body();
  t.connections[Site::kAssets] = site.proxy.connections(Site::kAssets);
  t.connections[Site::kOther] = site.proxy.connections(Site::kOther);
  t.requests = site.nginx.requests() - before;
  t.http2_requests = site.nginx.http2_since(before);
  std::cerr << "bench: " << label << ": " << format_number(t.seconds, 3) << " s, " << t.all_connections()
            << " new connections (" << t.connections[Site::kAssets] << " to the asset host), " << t.requests
            << " requests (" << t.http2_requests << " over HTTP/2)\n";
  return t;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::map<std::string, Transfer> BenchRun::versus_curl(const std::string& prefix, const fs::path& dir,
                                                      const std::function<double()>& ours, const fs::path& config,
                                                      const fs::path& curl_dir, int parallel,
                                                      const std::vector<int>& rtts) {
  auto best = [](const std::vector<Transfer>& v) {
    return *std::min_element(v.begin(), v.end(),
                             [](const Transfer& a, const Transfer& b) { return a.seconds < b.seconds; });
  };
  std::map<std::string, Transfer> answer;
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    for (int rtt : rtts.empty() ? options.rtts : rtts) {
      site.use(protocol, rtt);
      const std::string t = terms(protocol, rtt);
      std::vector<Transfer> core_runs, curl_runs;
      for (int r = 0; r < options.rounds; ++r) {
        const std::string round = prefix + " " + t + " round " + std::to_string(r + 1);
        remove_quietly(dir);
        core_runs.push_back(measure(round + " core", ours));
        remove_quietly(curl_dir);
        curl_runs.push_back(measure(round + " curl", [&] {
          ProcessResult c = run_process({"curl", protocol == Protocol::Http2 ? "--http2" : "--http1.1", "--parallel",
                                         "--parallel-max", std::to_string(parallel), "--create-dirs", "--fail",
                                         "--no-progress-meter", "--silent", "--show-error", "--cacert",
                                         ca_bundle.string(), "--config", config.string()});
          if (c.exit_code != 0) throw std::runtime_error("curl failed with exit code " + std::to_string(c.exit_code));
          return c.wall_s;
        }));
      }
      remove_quietly(curl_dir);
      const Transfer a = best(core_runs), b = best(curl_runs);
      for (const auto& [who, x] : {std::pair<std::string, Transfer>{prefix, a}, {"curl_" + prefix, b}}) {
        figure(who + "_" + t + "_s", x.seconds);
        figure(who + "_" + t + "_connections", static_cast<double>(x.all_connections()), 0);
        figure(who + "_" + t + "_requests", static_cast<double>(x.requests), 0);
      }
      figure(prefix + "_vs_curl_" + t, a.seconds / b.seconds);
      answer[t] = a;
    }
  }
  site.use(Protocol::Http1, 0);
  return answer;
}

// The unrounded number is kept beside the text, so figure_value() does not lose digits to
// `decimals`.
void BenchRun::figure(const std::string& name, double value, int decimals) {
  numbers_[name] = value;
  figure(name, format_number(value, decimals));
}

// A known name is overwritten in place and keeps its position, so figures print in the order they
// were first recorded.
void BenchRun::figure(const std::string& name, const std::string& value) {
  for (auto& [k, v] : figures_) {
    if (k == name) {
      v = value;
      return;
    }
  }
  figures_.emplace_back(name, value);
}

// Figures recorded only as text are not found here.
std::optional<double> BenchRun::figure_value(const std::string& name) const {
  auto it = numbers_.find(name);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

double own_peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives this in kB, and stod skips the blanks and stops at the unit: "VmHWM: 51200
    // kB" gives 50. Without such a line the answer is 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::string child_ca(const std::map<std::string, std::string>& flags) {
  auto it = flags.find("ca");
  return it == flags.end() ? std::string() : it->second;
}

// "base" is required: at() throws without it, and bench_main turns an exception from a child entry
// into exit code 2.
std::unique_ptr<Core> bench_core(const std::map<std::string, std::string>& flags) {
  const std::string& base = flags.at("base");
  auto core = std::make_unique<Core>();
  GameFileEndpoints& g = core->config.game_files;
  g.ca_file = child_ca(flags);
  g.version_meta = g.old_version_meta = g.launcher = g.libraries = g.mirror = base;
  g.assets = flags.count("assets") ? flags.at("assets") : base;
  core->config.loaders.fabric_meta = core->config.loaders.forge_maven = base;
  core->config.loaders.fabric_maven = base + "/";
  core->runtime = std::make_shared<runtime::Runtime>();
  core->app = std::make_shared<NullApp>();
  return core;
}

int bench_main(int argc, char** argv, const std::vector<Step>& steps,
               const std::map<std::string, ChildEntry>& children) {
  std::map<std::string, std::string> flags;
  BenchOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      std::cerr << "unexpected argument: " << a << "\n";
      return 2;
    }
    std::string key = a.substr(2);
    if (key == "keep") {
      options.keep = true;
      continue;
    }
    if (key == "second-java") {
      options.second_java = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "missing value for " << a << "\n";
      return 2;
    }
    flags[key] = argv[++i];
  }
  try {
    if (auto it = flags.find("child"); it != flags.end()) {
      auto entry = children.find(it->second);
      if (entry == children.end()) throw std::runtime_error("no child entry " + it->second);
      return entry->second(flags);
    }
    if (flags.count("scale")) options.scale = std::stod(flags["scale"]);
    if (flags.count("rtt-ms")) {
      options.rtts.clear();
      std::istringstream list(flags["rtt-ms"]);
      for (std::string item; std::getline(list, item, ',');) options.rtts.push_back(std::max(0, std::stoi(item)));
      if (options.rtts.empty()) throw std::runtime_error("--rtt-ms names no round trip");
    }
    if (flags.count("rounds")) options.rounds = std::max(1, std::stoi(flags["rounds"]));
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << "\n";
    return 2;
  }

  // As many open files as the hard limit allows, for this process and what it starts (nginx's
  // workers size their cache of open files from it).
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
      files.rlim_cur = 1 << 20;  // an unlimited hard limit: the kernel's own ceiling is at least this
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  const char* tmp_root = std::getenv("TMPDIR");
  std::string templ = std::string(tmp_root && *tmp_root ? tmp_root : "/tmp") + "/telvar-bench-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    std::cerr << "bench: cannot create a work folder\n";
    return 1;
  }
  const fs::path work = buf.data();
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  int code = 0;
  {
    fs::path bundle;
    try {
      bundle = make_tls_files(work);
    } catch (const std::exception& e) {
      std::cerr << "bench: " << e.what() << "\n";
      return 1;
    }
    std::vector<std::pair<std::string, std::string>> figures;
    try {
      Site site(work, work / "server.pem", work / "server.key");
      std::cerr << "bench: nginx on 127.0.0.1:" << site.nginx.http1_port()
                << " (HTTP/1.1) and :" << site.nginx.http2_port()
                << " (HTTP/2), reached through the proxy at :" << site.proxy.port(Site::kOther)
                << " and :" << site.proxy.port(Site::kAssets) << " (assets)\n";
      std::cerr << "bench: building the synthetic version (scale " << options.scale << ")\n";
      SyntheticVersion version(SyntheticShape{options.scale}, site.base());
      version.write_files(site.root);
      BenchRun run(options, site, version, work, self);
      run.ca_bundle = bundle;
      try {
        for (const Step& step : steps) step(run);
      } catch (const std::exception& e) {
        std::cerr << "bench: " << e.what() << "\n";
        code = 1;
      }
      figures = run.figures();
    } catch (const std::exception& e) {
      std::cerr << "bench: " << e.what() << "\n";
      code = 1;
    }
    for (const auto& [k, v] : figures) std::cout << k << ": " << v << "\n";
  }
  if (!options.keep) {
    std::error_code ec;
    fs::remove_all(work, ec);
  } else {
    std::cerr << "bench: work folder kept at " << work << "\n";
  }
  return code;
}

}  // namespace telvar::bench
