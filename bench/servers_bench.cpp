// A page of 30 status servers on loopback, each answering after its own delay and some never
// answering, swept as a page request sweeps it. The bound: ceil(30 / 6) times the slowest
// answer (a silent server "answers" when the read limit ends its query). The ideal: the same
// queries laid out six at a time in list order with no cost of their own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "app_handle/app_handle.h"
#include "servers/status_sweep.h"
#include "servers_bench.h"
#include "support/status_server.h"

namespace telvar::bench {
namespace {

using namespace std::chrono_literals;

class CountingApp : public AppHandle {
 public:
  std::shared_ptr<Window> window(const std::string&) override { return nullptr; }
  void emit(const std::string& name, const Json&) override {
    if (name == servers::kPlayersUpdateEvent) ++events;
  }
  void exit(int) override {}
  std::optional<std::string> pick_folder(const std::optional<std::string>&) override { return std::nullopt; }
  std::atomic<int> events{0};
};

// The makespan of `durations` taken in order by `slots` parallel slots.
double list_schedule(const std::vector<double>& durations, size_t slots) {
  std::vector<double> free_at(slots, 0.0);
  for (double d : durations) {
    auto slot = std::min_element(free_at.begin(), free_at.end());
    *slot += d;
  }
  return *std::max_element(free_at.begin(), free_at.end());
}

}  // namespace

void status_sweep(BenchRun& run) {
  constexpr int kServers = 30;
  const Limits limits;  // the shipped limits
  const double read_limit_s = std::chrono::duration<double>(limits.status_read).count();

  std::vector<std::unique_ptr<test::StatusServer>> stand_ins;
  std::vector<servers::ServerItem> items;
  std::vector<double> durations;
  int silent = 0;
  for (int i = 0; i < kServers; ++i) {
    const bool never = i % 7 == 3;
    auto s = std::make_unique<test::StatusServer>(never ? test::StatusBehaviour::Silent : test::StatusBehaviour::Slow);
    const int delay_ms = 40 + (i * 53) % 260;
    s->set_delay(std::chrono::milliseconds(delay_ms));
    durations.push_back(never ? read_limit_s : delay_ms / 1000.0);
    silent += never;
    servers::ServerItem item;
    item.ip = s->address();
    items.push_back(item);
    stand_ins.push_back(std::move(s));
  }
  const double slowest = *std::max_element(durations.begin(), durations.end());
  const size_t waves = (kServers + servers::kQueriesPerSweep - 1) / servers::kQueriesPerSweep;
  const double bound = static_cast<double>(waves) * slowest;
  const double ideal = list_schedule(durations, servers::kQueriesPerSweep);

  auto runtime = std::make_shared<runtime::Runtime>();
  double best = 1e9;
  for (int r = 0; r < std::max(1, run.options.rounds); ++r) {
    auto app = std::make_shared<CountingApp>();
    auto manager = std::make_shared<servers::ServerManager>();
    const uint64_t generation = manager->next_generation();
    auto start = std::chrono::steady_clock::now();
    servers::ping_all_servers(*runtime, limits, servers::SweepInput{app, items, manager, generation, 1});
    if (!manager->wait_for_sweeps(10min)) throw std::runtime_error("status sweep did not end");
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (app->events != kServers)
      throw std::runtime_error("status sweep sent " + std::to_string(app->events) + " events");
  }
  runtime->wait_idle();

  run.figure("status_sweep_servers", kServers, 0);
  run.figure("status_sweep_silent", silent, 0);
  run.figure("status_sweep_slowest_s", slowest);
  run.figure("status_sweep_bound_s", bound);
  run.figure("status_sweep_ideal_s", ideal);
  run.figure("status_sweep_s", best);
  run.figure("status_sweep_vs_bound", best / bound);
  run.figure("status_sweep_vs_ideal", best / ideal);
}

}  // namespace telvar::bench
