// The runtime's pools: the pool for blocking work grows for every job that finds no idle thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/runtime.h"

namespace telvar::commands {
namespace {

using namespace std::chrono_literals;

// Jobs that can only end together: each waits until all of them run at once.
TEST(RuntimePools, BlockingPoolRunsWaitingJobsSideBySide) {
  ThreadPool pool("test-blocking", 0, 64);
  for (int round = 0; round < 20; ++round) {
    // Leave one thread idle first: a burst of jobs must not all queue behind it.
    pool.post([] {});
    pool.wait_idle();
    constexpr int kJobs = 6;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool all_met = true;  // false once a job gave up waiting (then the others stop too)
    for (int i = 0; i < kJobs; ++i) {
      pool.post([&] {
        std::unique_lock lk(mu);
        ++arrived;
        cv.notify_all();
        if (!cv.wait_for(lk, 60s, [&] { return arrived == kJobs || !all_met; })) {
          all_met = false;
          cv.notify_all();
        }
      });
    }
    pool.wait_idle();
    ASSERT_TRUE(all_met) << "round " << round;
  }
}

}  // namespace
}  // namespace telvar::commands
