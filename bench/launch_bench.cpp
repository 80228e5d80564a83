// The launch of a complete game folder against the warm check of the same folder: the launch
// runs that check too, and adds the account, the Java search, the command line and the start of
// the game process. Timed from the `launch` call to the "running" status; each launch follows a
// warm check of its own, and the ratios (best and median) compare those pairs.
#include "launch_bench.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "launch/launch.h"
#include "launch/state.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "util/fs.h"

namespace telvar::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Notes when "running" and "idle" arrive; drops everything else.
class TimingApp : public AppHandle {
 public:
  std::shared_ptr<Window> window(const std::string&) override { return nullptr; }
  void emit(const std::string& event, const Json& payload) override {
    if (event != "launch-status") return;
    std::lock_guard lk(mu_);
    if (payload["message"] == "Проверка Java...") java_check_at = Clock::now();
    if (payload["message"] == "Подготовка клиента...") java_known_at = Clock::now();
    if (payload["state"] == "running") running_at = Clock::now();
    if (payload["state"] == "idle") idle = true;
    cv_.notify_all();
  }
  void exit(int) override {}
  std::optional<std::string> pick_folder(const std::optional<std::string>&) override { return std::nullopt; }

  bool wait_idle(std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return idle; });
  }

  std::optional<Clock::time_point> java_check_at, java_known_at, running_at;
  bool idle = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int launch_child(const std::map<std::string, std::string>& flags) {
  if (auto home = flags.find("java-home"); home != flags.end()) ::setenv("JAVA_HOME", home->second.c_str(), 1);
  std::unique_ptr<Core> core = bench_core(flags);
  const fs::path game = flags.at("dir");
  const fs::path roaming = game.parent_path() / "launch-roaming";
  core->platform = platform::make_native_platform();
  core->config.folders.roaming = roaming;
  core->config.folders.default_game_dir = game;
  core->config.folders.temp_dir = core->platform->temp_dir();
  core->launch_manager = std::make_shared<launch::LaunchManager>();
  auto app = std::make_shared<TimingApp>();
  core->app = app;
  fs::create_directories(roaming / "telvar-launcher");
  Json account = {{"access_token", "bench-token"},
                  {"meta", {{"type", "mojang"}}},
                  {"name", "Bench"},
                  {"uuid", "00000000-0000-0000-0000-00000000b0b0"}};
  if (!write_file(roaming / "telvar-launcher" / "auth.json", account.dump()).ok()) return 1;

  launch::LaunchOptions options;
  options.loader = "vanilla";
  options.mcVersion = flags.at("version");
  options.downloadMirror = "official";
  const auto start = Clock::now();
  Status st = launch::launch(*core, options);
  if (!st.ok()) {
    std::cout << "error=" << st.error() << "\n";
    return 1;
  }
  if (!app->running_at || !app->java_check_at || !app->java_known_at) {
    std::cout << "error=a status is missing\n";
    return 1;
  }
  std::cout << "elapsed_s=" << std::chrono::duration<double>(*app->running_at - start).count() << "\n";
  // The account and the search for an installed Java, which the warm check does not do.
  std::cout << "java_s=" << std::chrono::duration<double>(*app->java_known_at - *app->java_check_at).count() << "\n";
  // The synthetic client jar is no real game: Java ends at once, and the watcher with it.
  if (!app->wait_idle(std::chrono::seconds(120))) {
    std::cout << "error=the game did not end\n";
    return 1;
  }
  core->runtime->wait_idle();
  return 0;
}

// A JAVA_HOME-style folder that leads to the JDK of this machine's `java`.
fs::path second_java_home(const fs::path& work_dir) {
  const fs::path java = fs::canonical("/usr/bin/java");  // {home}/bin/java
  const fs::path home = work_dir / "second-jdk";
  std::error_code ec;
  fs::remove(home, ec);
  fs::create_directory_symlink(java.parent_path().parent_path(), home);
  return home;
}

void launch_warm(BenchRun& run) {
  const fs::path dir = run.work_dir / "game-0";
  std::vector<std::string> extra;
  if (run.options.second_java) extra = {"--java-home", second_java_home(run.work_dir).string()};
  std::vector<double> times, java, checks;
  for (int r = 0; r < run.options.rounds + 1; ++r) {
    // The warm check once more right before each launch: on a shared machine the load changes
    // from minute to minute, and the two figures are compared only when taken side by side.
    ProcessResult check = run.child("install", dir);
    if (check.exit_code != 0 || !check.values.count("elapsed_s")) throw std::runtime_error("warm check failed");
    checks.push_back(std::stod(check.values["elapsed_s"]));
    const size_t requests = run.site.nginx.requests();
    ProcessResult res = run.child("launch", dir, extra);
    if (res.exit_code != 0 || !res.values.count("elapsed_s")) {
      throw std::runtime_error("warm launch failed: " + (res.values.count("error") ? res.values["error"] : res.output));
    }
    if (run.site.nginx.requests() != requests) throw std::runtime_error("the warm launch made requests");
    times.push_back(std::stod(res.values["elapsed_s"]));
    java.push_back(std::stod(res.values["java_s"]));
  }
  const double best = *std::min_element(times.begin(), times.end());
  run.figure("launch_warm_s", best);
  run.figure("launch_java_search_s", *std::min_element(java.begin(), java.end()));
  run.figure("launch_vs_warm_check", best / *std::min_element(checks.begin(), checks.end()));
  run.figure("launch_vs_warm_check_median", median(times) / median(checks));
}

}  // namespace telvar::bench
