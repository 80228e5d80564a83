/*
 * Checks the state behind launching, the server list and the installed modpacks file. The launch
 * tests follow one running flag: try_accept sets it for a single caller, and it drops again
 * through LaunchGuard's destructor or game_ended. The modpack tests put a file on disk, then read
 * it through the get_installed_modpacks command.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "launch/state.h"
#include "modpack/store.h"
#include "servers/manager.h"
#include "settings/settings.h"
#include "support/test_core.h"

namespace telvar {
namespace {

using test::TestCore;

TEST(LaunchState, ExactlyOneOfManyConcurrentStartsWins) {
  // One run could miss a race, so fifty rounds each use a new manager.
  for (int round = 0; round < 50; ++round) {
    auto m = std::make_shared<launch::LaunchManager>();
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&] {
        // Threads spin here until all eight exist, so their try_accept calls fall close together;
        // otherwise the first could finish before the last starts.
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

  ASSERT_TRUE(m->try_accept());
  {
    launch::LaunchGuard g(m);
    // From here the flag belongs to the running game: the guard's destructor leaves it set until
    // game_ended clears it.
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
  // Comparing dumped text also fixes the key order, state before message.
  EXPECT_EQ(ev[0].payload.dump(), R"({"state":"preparing","message":"Проверка Java..."})");
  EXPECT_EQ(ev[1].name, "launch-event");
  EXPECT_EQ(ev[1].payload.dump(), R"({"type":"close","data":1})");
}

TEST(ServerManagerState, StartsEmptyAndCountsPages) {
  servers::ServerManager m;
  EXPECT_FALSE(m.cache.has_value());
  EXPECT_EQ(m.current_generation(), 0u);
  // Returns the number after the step, so the first call gives 1.
  EXPECT_EQ(m.next_generation(), 1u);
  EXPECT_EQ(m.next_generation(), 2u);
  EXPECT_EQ(m.current_generation(), 2u);
  servers::ServerItem it;
  it.ip = "play.example:25565";
  it.name = "A";
  it.extra["discord"] = "x";
  // Unset fields are written as null, while the entries of extra land at the top level, after the
  // named ones.
  EXPECT_EQ(servers::server_item_to_json(it).dump(),
            R"({"name":"A","ip":"play.example:25565","description":null,"banner":null,"version":null,)"
            R"("players":null,"online":null,"live":null,"discord":"x"})");
}

struct InstalledModpacks : ::testing::Test {
  TestCore tc;
  std::filesystem::path file() { return tc.default_game_dir / "lumo-modpacks" / "installed_modpacks.json"; }
  void write(const std::string& text) {
    // An ofstream creates no folders, so the parent must exist before the file is opened.
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  Json get() {
    commands::Answer a = tc.call("get_installed_modpacks");
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(a.ok);
    return a.value;
  }
};

TEST_F(InstalledModpacks, NoFileCreatesTheFoldersAndAnswersAnEmptyObject) {
  EXPECT_FALSE(std::filesystem::exists(tc.default_game_dir));
  EXPECT_EQ(get(), Json::object());
  EXPECT_TRUE(std::filesystem::is_directory(tc.default_game_dir / "lumo-modpacks"));
}

TEST_F(InstalledModpacks, AnyJsonValueIsAnsweredAndBrokenFilesAreEmpty) {
  write(R"({"b":{"version":"2","folder":"b"},"a":{"z":1,"name":"A"}})");
  // Keys come back sorted at both levels: b was written first but follows a, and z follows name.
  EXPECT_EQ(get().dump(), R"({"a":{"name":"A","z":1},"b":{"folder":"b","version":"2"}})");
  write("[1, 2]");
  EXPECT_EQ(get(), Json::parse("[1,2]"));
  write("\"text\"");
  EXPECT_EQ(get(), "text");
  // In turn: an empty file, a cut-off object, a byte order mark before valid JSON, two values in a
  // row, and plain text.
  for (const char* broken : {"", "{\"a\":", "\xEF\xBB\xBF{}", "{} {}", "not json"}) {
    write(broken);
    EXPECT_EQ(get(), Json::object()) << broken;
  }
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());  // a folder where the file should be
  EXPECT_EQ(get(), Json::object());
}

}  // namespace
}  // namespace telvar
