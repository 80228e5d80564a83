/*
 * Checks the gate that lets one launch run at a time and the shape of two launch events. A launch
 * takes the flag with try_accept; LaunchGuard gives it back at scope exit unless disarmed, and
 * after that game_ended clears it. The event test sends through the test app and reads the
 * recorded events back in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "launch/state.h"
#include "support/test_core.h"

namespace telvar {
namespace {

using test::TestCore;

TEST(LaunchState, ExactlyOneOfManyConcurrentStartsWins) {
  for (int round = 0; round < 50; ++round) {
    auto m = std::make_shared<launch::LaunchManager>();
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&] {
        // Spinning here holds the threads until all eight exist, so their try_accept calls overlap
        // instead of running one after another.
        while (!go) {
        }
        if (m->try_accept()) ++winners;
      });
    go = true;
    for (auto& t : ts) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(m->running.load());
  }
}

TEST(LaunchState, GuardClearsTheFlagUnlessDisarmed) {
  auto m = std::make_shared<launch::LaunchManager>();
  ASSERT_TRUE(m->try_accept());
  { launch::LaunchGuard g(m); }  // the launch failed before the game started
  EXPECT_FALSE(m->running.load());

  // Succeeds because the guard above released the flag; the same call is refused further down
  // while a disarmed launch holds it.
  ASSERT_TRUE(m->try_accept());
  {
    launch::LaunchGuard g(m);
    g.disarm();  // the game has started
  }
  EXPECT_TRUE(m->running.load());
  EXPECT_FALSE(m->try_accept());  // a second launch is refused while the game runs
  m->game_ended();
  EXPECT_TRUE(m->try_accept());

  // A launch whose body throws still clears the flag through the guard.
  m->running = false;
  ASSERT_TRUE(m->try_accept());
  try {
    launch::LaunchGuard g(m);
    throw std::runtime_error("crash");
  } catch (...) {
  }
  EXPECT_FALSE(m->running.load());
}

TEST(LaunchState, EventPayloads) {
  TestCore tc;
  launch::send_launch_status(*tc.app, "preparing", "Проверка Java...");
  launch::send_launch_event(*tc.app, "close", Json(1));
  auto ev = tc.app->events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "launch-status");
  EXPECT_EQ(ev[0].payload.dump(), R"({"state":"preparing","message":"Проверка Java..."})");
  EXPECT_EQ(ev[1].name, "launch-event");
  EXPECT_EQ(ev[1].payload.dump(), R"({"type":"close","data":1})");
}

}  // namespace
}  // namespace telvar
