// The benchmark driver: flags, the files' web site (nginx behind the distance proxy), the
// synthetic version, a temporary work folder, child processes measured from outside (wall time,
// peak memory), and the closing "name: value" lines.
// A benchmark program is a list of steps plus the child entries its steps start.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core.h"
#include "synthetic_version.h"
#include "web_server.h"

namespace telvar::bench {

namespace fs = std::filesystem;

struct BenchOptions {
  double scale = 1.0;  // --scale: size of the synthetic version
  // --rtt-ms: the round trips (comma-separated) the transfers are timed at, near and far.
  std::vector<int> rtts = {0, 40};
  int rounds = 3;     // --rounds: repetitions of each timed run; the best one counts
  bool keep = false;  // --keep: leave the work folder in place
  // --second-java: the launch also finds a second Java installation (this machine's JDK once
  // more, through a JAVA_HOME folder of its own), as on a machine with two installed.
  bool second_java = false;
};

struct ProcessResult {
  int exit_code = -1;
  double wall_s = 0;
  // From wait4(); spawning shares the parent's memory until exec, so this counts the parent's
  // size at that moment too. A child reports its own figure with own_peak_rss_mb().
  double max_rss_mb = 0;
  std::string output;                         // standard output
  std::string errors;                         // standard error, when asked to keep it
  std::map<std::string, std::string> values;  // its "name=value" lines
};

// Runs a program (argv[0] is looked up on PATH) and waits for it. Its standard error goes to
// this one's, or into `errors` with `keep_errors`.
ProcessResult run_process(const std::vector<std::string>& argv, bool keep_errors = false);

enum class Protocol { Http1, Http2 };

// Where the files are served: nginx over a folder, reached through the distance proxy. Two hosts
// (two proxy ports, one nginx): the game's asset host, and one for everything else.
class Site {
 public:
  Site(const fs::path& work, const fs::path& cert, const fs::path& key)
      : root(work / "www"), nginx(work / "nginx", root, cert, key), proxy(2) {}

  static constexpr size_t kAssets = 0, kOther = 1;
  std::string base(size_t host = kOther) const { return "https://127.0.0.1:" + std::to_string(proxy.port(host)); }
  // Connections accepted from now on go to the port of `protocol`, `rtt_ms` away.
  void use(Protocol protocol, int rtt_ms);

  const fs::path root;  // the document root
  Nginx nginx;
  DelayProxy proxy;
};

// One transfer run as measured at the site: seconds, new connections by host, requests.
struct Transfer {
  double seconds = 0;
  uint64_t connections[2] = {0, 0};
  uint64_t requests = 0;
  uint64_t http2_requests = 0;
  uint64_t all_connections() const { return connections[0] + connections[1]; }
};

// "h1_rtt0", "h2_rtt40": the figure names' part for one protocol and distance.
std::string terms(Protocol protocol, int rtt_ms);

class BenchRun {
 public:
  BenchRun(BenchOptions options, Site& site, const SyntheticVersion& version, fs::path work_dir, std::string self)
      : options(options), site(site), version(version), work_dir(std::move(work_dir)), self(std::move(self)) {}

  BenchOptions options;
  Site& site;
  const SyntheticVersion& version;
  fs::path work_dir;
  std::string self;
  fs::path ca_bundle;  // the system's CA bundle with the benchmark's CA appended

  // Runs this program's child entry `name` with the site's addresses and `dir`.
  ProcessResult child(const std::string& name, const fs::path& dir, const std::vector<std::string>& extra = {}) const;
  // Runs `body` (which answers its seconds), counts what it cost at the site and tells it under
  // `label` on the standard error.
  Transfer measure(const std::string& label, const std::function<double()>& body);
  // Cold runs against curl over each protocol at each round trip, `options.rounds` of each: `ours`
  // (which answers its seconds) into an emptied `dir`, then `curl --parallel --parallel-max
  // {parallel}` over `config` (url/output pairs below `curl_dir`). The figures of the best round of
  // each under `prefix` and the terms: seconds, connections, requests, and the ratio. Answers the
  // core's best round by terms. `rtts`: the round trips, when not those of the options.
  std::map<std::string, Transfer> versus_curl(const std::string& prefix, const fs::path& dir,
                                              const std::function<double()>& ours, const fs::path& config,
                                              const fs::path& curl_dir, int parallel,
                                              const std::vector<int>& rtts = {});

  void figure(const std::string& name, double value, int decimals = 3);
  void figure(const std::string& name, const std::string& value);
  std::optional<double> figure_value(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& figures() const { return figures_; }

 private:
  std::vector<std::pair<std::string, std::string>> figures_;
  std::map<std::string, double> numbers_;
};

using Step = std::function<void(BenchRun&)>;
// A child entry gets the "--key value" flags it was started with and answers the exit code;
// it reports by printing "name=value" lines.
using ChildEntry = std::function<int(const std::map<std::string, std::string>& flags)>;

// Either runs the child entry named by "--child", or starts the server and runs the steps in
// order, then prints the figures. A step that throws ends the run with exit code 1.
int bench_main(int argc, char** argv, const std::vector<Step>& steps,
               const std::map<std::string, ChildEntry>& children);

void remove_quietly(const fs::path& p);

// The calling process's own peak resident memory (VmHWM), in MB.
double own_peak_rss_mb();

// A core for the "--base" (every game file and loader base address but the assets') and
// "--assets" addresses of a child entry's flags, with a runtime and an application handle that
// drops its events. Its game file downloads trust the "--ca" bundle (the benchmark serves HTTPS).
std::unique_ptr<Core> bench_core(const std::map<std::string, std::string>& flags);
// The "--ca" flag of a child entry, or empty.
std::string child_ca(const std::map<std::string, std::string>& flags);

}  // namespace telvar::bench
