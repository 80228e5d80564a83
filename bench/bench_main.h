// The benchmark driver: flags, the synthetic-version server, a temporary work folder, child
// processes measured from outside (wall time, peak memory), and the closing "name: value" lines.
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

namespace telvar::bench {

namespace fs = std::filesystem;

struct BenchOptions {
  double scale = 1.0;  // --scale: size of the synthetic version
  int delay_ms = 0;    // --delay-ms: wait before each answer (a distant server)
  int rounds = 2;      // --rounds: repetitions of each timed run; the best one counts
  bool keep = false;   // --keep: leave the work folder in place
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
  std::string output;                          // standard output
  std::map<std::string, std::string> values;   // its "name=value" lines
};

// Runs a program (argv[0] is looked up on PATH) and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv);

class BenchRun {
 public:
  BenchRun(BenchOptions options, SyntheticServer& server, fs::path work_dir, std::string self)
      : options(options), server(server), work_dir(std::move(work_dir)), self(std::move(self)) {}

  BenchOptions options;
  SyntheticServer& server;
  fs::path work_dir;
  std::string self;
  fs::path ca_bundle;  // the system's CA bundle with the benchmark's CA appended

  // Runs this program's child entry `name` with the server's address and `dir`.
  ProcessResult child(const std::string& name, const fs::path& dir,
                      const std::vector<std::string>& extra = {}) const;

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

// The calling process's own peak resident memory (VmHWM), in MB.
double own_peak_rss_mb();

// A core whose every game file and loader base address is `base`, with a runtime and an
// application handle that drops its events.
// `ca_bundle`: the CA bundle the downloads trust (the benchmark serves HTTPS).
std::unique_ptr<Core> bench_core(const std::string& base, const std::string& ca_bundle = {});
// The "--ca" flag of a child entry, or empty.
std::string child_ca(const std::map<std::string, std::string>& flags);

}  // namespace telvar::bench
