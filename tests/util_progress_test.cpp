// The progress counters of concurrent batches: every report leaves with the count it was made
// for, in rising order, however the jobs finish; the ordered one reports in start order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "util/progress.h"

namespace telvar {
namespace {

TEST(ProgressCounter, AReportIsNeverOvertakenByALaterCount) {
  // The first report is held up until a second job has finished counting (or a generous while
  // has passed). A counter that reports outside its lock lets the second report overtake the
  // first; this one makes the second job wait, so the order stays 1, 2.
  std::mutex mu;
  std::condition_variable cv;
  bool second_done = false;
  std::vector<uint64_t> seen;
  ProgressCounter counter("libraries", 2, [&](const Progress& p) {
    std::unique_lock lock(mu);
    if (p.done == 1) cv.wait_for(lock, std::chrono::seconds(3), [&] { return second_done; });
    seen.push_back(p.done);
  });
  std::atomic<bool> first_in{false};
  std::thread first([&] {
    first_in = true;
    counter.step("a");
  });
  EXPECT_TRUE(test::wait_until([&] { return first_in.load(); }));
  std::thread second([&] {
    // Start after the first job has begun its step; the step order itself is free.
    counter.step("b");
    std::lock_guard lock(mu);
    second_done = true;
    cv.notify_all();
  });
  first.join();
  second.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_LT(seen[0], seen[1]);
}

TEST(ProgressCounter, ReportFilterAndTotals) {
  std::vector<Progress> seen;
  ProgressCounter counter("assets", 60, [&](const Progress& p) { seen.push_back(p); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        counter.step("x", [](uint64_t done, uint64_t total) { return done % 25 == 0 || done == total; });
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].done, 25u);
  EXPECT_EQ(seen[1].done, 50u);
  EXPECT_EQ(seen[2].done, 60u);
  EXPECT_EQ(seen[2].total, 60u);
  EXPECT_EQ(seen[2].stage, "assets");
  EXPECT_EQ(counter.done(), 60u);
  EXPECT_EQ(progress_percent(25, 60), 41u);
  EXPECT_EQ(progress_percent(0, 0), 100u);
}

// Jobs end in any order; each is reported only once every job started before it has ended, and
// a job passed over takes its turn without a report. `after` is what has been reported after each
// end, as "job:done" in report order.
TEST(OrderedProgressCounter, ReportsInStartOrderWhateverOrderJobsEnd) {
  struct End {
    size_t job;
    bool passed_over = false;
  };
  struct Case {
    std::string name;
    size_t count;
    std::vector<End> ends;
    std::vector<std::vector<uint64_t>> after;  // the done values reported after each end
  };
  const std::vector<Case> cases = {
      {"in order", 3, {{0}, {1}, {2}}, {{1}, {2}, {3}}},
      {"last first", 3, {{2}, {1}, {0}}, {{}, {}, {1, 2, 3}}},
      {"middle waits for the first", 3, {{1}, {0}, {2}}, {{}, {1, 2}, {3}}},
      {"a passed-over job releases those after it", 3, {{1}, {2}, {0, true}}, {{}, {}, {1, 2}}},
      {"a passed-over job is not counted", 3, {{0}, {1, true}, {2}}, {{1}, {}, {2}}},
      {"a second end of one job is ignored", 2, {{0}, {0}, {1}}, {{1}, {}, {2}}},
  };
  for (const auto& k : cases) {
    std::vector<Progress> seen;
    OrderedProgressCounter counter("download", k.count, 7, [&](const Progress& p) { seen.push_back(p); });
    for (size_t e = 0; e < k.ends.size(); ++e) {
      const size_t before = seen.size();
      if (k.ends[e].passed_over) {
        counter.passed_over(k.ends[e].job);
      } else {
        counter.ended(k.ends[e].job);
      }
      std::vector<uint64_t> reported;
      for (size_t i = before; i < seen.size(); ++i) {
        reported.push_back(seen[i].done);
        EXPECT_EQ(seen[i].total, 7u) << k.name;
        EXPECT_EQ(seen[i].stage, "download") << k.name;
      }
      EXPECT_EQ(reported, k.after[e]) << k.name << ", end " << e;
    }
    EXPECT_EQ(counter.done(), seen.size()) << k.name;
  }
}

}  // namespace
}  // namespace telvar
