// The runtime's pools: the pool for blocking work starts a thread for every job that finds no
// waiting thread, so jobs that wait for each other never wait for a running job to end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "runtime/runtime.h"
#include "support/fixture_server.h"
#include "support/test_core.h"

namespace telvar::runtime {
namespace {

using commands::Answer;
using namespace std::chrono_literals;

// Jobs that each wait (at most `limit`) until all `expected` of them have arrived.
class Meeting {
 public:
  explicit Meeting(size_t expected) : expected_(expected) {}
  // Answers true when everyone arrived in time.
  bool arrive_and_wait(std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lk, limit, [&] { return arrived_ >= expected_; });
  }
  size_t arrived() const {
    std::lock_guard lk(mu_);
    return arrived_;
  }

 private:
  size_t expected_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t arrived_ = 0;
};

// Brings the pool to exactly `k` threads, all of them waiting for work.
void make_idle_threads(ThreadPool& pool, size_t k) {
  Meeting warmup(k);
  for (size_t i = 0; i < k; ++i) pool.post([&warmup] { warmup.arrive_and_wait(60s); });
  pool.wait_idle();
  ASSERT_EQ(warmup.arrived(), k);
  ASSERT_EQ(pool.thread_count(), k);
  ASSERT_EQ(pool.idle_count(), k);
}

TEST(BlockingPool, JobsPostedAtOnceAllRunTogetherWhateverIsIdle) {
  for (size_t k : {1u, 2u, 3u, 5u}) {
    for (size_t extra : {1u, 2u, 3u}) {
      // Idle threads that live far longer than the test: none may leave in between.
      ThreadPool pool("test-blocking", 0, 512, 600000);
      make_idle_threads(pool, k);
      const size_t jobs = k + extra;
      Meeting meeting(jobs);
      std::mutex mu;
      size_t met = 0;
      for (size_t i = 0; i < jobs; ++i) {
        pool.post([&] {
          bool all = meeting.arrive_and_wait(60s);
          std::lock_guard lk(mu);
          if (all) ++met;
        });
      }
      pool.wait_idle();
      EXPECT_EQ(met, jobs) << k << " idle threads, " << jobs << " jobs";
      EXPECT_GE(pool.thread_count(), jobs);
    }
  }
}

TEST(BlockingPool, FixedPoolKeepsItsSize) {
  ThreadPool pool("test-fixed", 2);
  Meeting meeting(2);
  for (int i = 0; i < 2; ++i) pool.post([&] { meeting.arrive_and_wait(60s); });
  pool.wait_idle();
  EXPECT_EQ(meeting.arrived(), 2u);
  EXPECT_EQ(pool.thread_count(), 2u);
}

// A host that holds every request until the test lets it go.
class HeldHost {
 public:
  HeldHost() {
    server.fallback([this](const httplib::Request&, httplib::Response& res) {
      {
        std::unique_lock lk(mu_);
        ++held_;
        cv_.notify_all();
        cv_.wait_for(lk, 120s, [&] { return released_; });
      }
      res.set_content("[]", "application/json");
    });
  }
  ~HeldHost() {
    release();
    // The handlers wait on this host's lock: they must all have returned before it goes.
    server.stop();
  }
  bool wait_held(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 60s, [&] { return held_ >= n; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

  test::FixtureServer server{"127.0.0.7"};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t held_ = 0;
  bool released_ = false;
};

// As many waiting commands as the runtime has workers leave a command that waits for nothing
// free to answer at once.
TEST(CommandRuntime, WaitingCommandsHoldNoWorker) {
  struct Slow {
    const char* command;
    Json args;
  };
  const std::vector<Slow> kinds = {
      {"fetch_image_base64", Json{{"url", "<host>/skin.png"}}},
      {"get_versions", Json::object()},
      {"get_loader_versions", Json{{"mcVersion", "1.20.1"}, {"loader", "fabric"}}},
      {"preview_version", Json{{"options", {{"loader", "fabric"}, {"mcVersion", "1.20.1"}}}}},
  };
  for (const auto& kind : kinds) {
    test::TestCore tc;
    tc.core->runtime = std::make_shared<Runtime>(2);
    HeldHost host;
    Config& c = tc.core->config;
    c.game_files.version_meta = host.server.base();
    c.loaders.fabric_meta = host.server.base();
    c.limits.image_total = c.limits.lists_total = 300s;

    Json args = kind.args;
    if (args.contains("url")) args["url"] = host.server.base() + "/skin.png";
    std::mutex mu;
    std::condition_variable cv;
    size_t slow_answers = 0;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(tc.dispatcher->invoke(kind.command, args, nullptr, [&](Answer) {
        std::lock_guard lk(mu);
        ++slow_answers;
        cv.notify_all();
      }));
    }
    ASSERT_TRUE(host.wait_held(2)) << kind.command;

    auto fast = std::make_shared<std::promise<Answer>>();
    auto fast_answer = fast->get_future();
    ASSERT_TRUE(tc.dispatcher->invoke("preview_version",
                                      Json{{"options", {{"loader", "vanilla"}, {"mcVersion", "1.20.1"}}}}, nullptr,
                                      [fast](Answer a) { fast->set_value(std::move(a)); }));
    const bool answered = fast_answer.wait_for(60s) == std::future_status::ready;
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(slow_answers, 0u) << kind.command;  // still held: the fast one did not wait for them
    }
    host.release();
    ASSERT_TRUE(answered) << kind.command;
    EXPECT_EQ(fast_answer.get().value["label"], "Vanilla 1.20.1");
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 60s, [&] { return slow_answers == 2; }));
  }
}

}  // namespace
}  // namespace telvar::runtime
