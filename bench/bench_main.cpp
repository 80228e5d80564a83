#include "bench_main.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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


// A CA of the benchmark's own, a certificate for 127.0.0.1 from it, and a copy of the system's
// CA bundle with that CA appended: HTTPS costs what it costs against real hosts (the whole
// system bundle is read and parsed), yet the loopback server is trusted.
fs::path make_tls_files(const fs::path& work) {
  auto run = [](const std::vector<std::string>& argv) {
    if (run_process(argv).exit_code != 0) throw std::runtime_error("openssl failed: " + argv[1]);
  };
  const std::string d = work.string();
  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
       "-days", "2", "-subj", "/CN=telvar bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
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

ProcessResult run_process(const std::vector<std::string>& argv) {
  ProcessResult r;
  char out_template[] = "/tmp/telvar-bench-out-XXXXXX";
  int out_fd = ::mkstemp(out_template);
  if (out_fd < 0) throw std::runtime_error("cannot create an output file");
  ::unlink(out_template);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(out_fd);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.max_rss_mb = usage.ru_maxrss / 1024.0;

  ::lseek(out_fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_fd, buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(out_fd);
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) r.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

ProcessResult BenchRun::child(const std::string& name, const fs::path& dir, const std::vector<std::string>& extra) const {
  std::vector<std::string> argv = {self, "--child", name, "--base", server.base(), "--dir", dir.string(),
                                   "--version", server.version().id(), "--ca", ca_bundle.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_process(argv);
}

void BenchRun::figure(const std::string& name, double value, int decimals) {
  numbers_[name] = value;
  figure(name, format_number(value, decimals));
}

void BenchRun::figure(const std::string& name, const std::string& value) {
  for (auto& [k, v] : figures_) {
    if (k == name) {
      v = value;
      return;
    }
  }
  figures_.emplace_back(name, value);
}

std::optional<double> BenchRun::figure_value(const std::string& name) const {
  auto it = numbers_.find(name);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

double own_peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::string child_ca(const std::map<std::string, std::string>& flags) {
  auto it = flags.find("ca");
  return it == flags.end() ? std::string() : it->second;
}

std::unique_ptr<Core> bench_core(const std::string& base, const std::string& ca_bundle) {
  auto core = std::make_unique<Core>();
  GameFileEndpoints& g = core->config.game_files;
  g.ca_file = ca_bundle;
  g.version_meta = g.old_version_meta = g.launcher = g.libraries = g.assets = g.mirror = base;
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
    if (flags.count("delay-ms")) options.delay_ms = std::stoi(flags["delay-ms"]);
    if (flags.count("rounds")) options.rounds = std::max(1, std::stoi(flags["rounds"]));
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << "\n";
    return 2;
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
    std::cerr << "bench: building the synthetic version (scale " << options.scale << ")\n";
    SyntheticServer server(SyntheticShape{options.scale}, 96, (work / "server.pem").string(),
                           (work / "server.key").string());
    server.set_delay_ms(options.delay_ms);
    BenchRun run(options, server, work, self);
    run.ca_bundle = bundle;
    try {
      for (const Step& step : steps) step(run);
    } catch (const std::exception& e) {
      std::cerr << "bench: " << e.what() << "\n";
      code = 1;
    }
    for (const auto& [k, v] : run.figures()) std::cout << k << ": " << v << "\n";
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
