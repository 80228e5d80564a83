/*
 * Checks the commands that move the window, open folders and links, pick a folder and report
 * memory: which steps each one takes, in what order, and which failures reach the caller. Most
 * tests run on a fixture whose fake platform and windows record calls and can be told to fail; the
 * opener test uses the real platform with shell scripts. Records grow for as long as their fake
 * lives, so the tests replace the fake, clear the record or compare its size between cases.
 */
#include <gtest/gtest.h>

#include "desktop/window_commands.h"
#include "support/settings_fixtures.h"
#include "support/test_core.h"

namespace telvar::test {
namespace {

using Calls = std::vector<std::string>;

struct WindowCommands : ::testing::Test {
  TestCore tc;
  // Shared with the core, so a test can set a failure or read the opened targets after SetUp.
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  void SetUp() override { tc.core->platform = platform; }
};

// Restoring treats its steps differently: a failed unminimize or set_focus is ignored, while a
// failed show ends the sequence before set_focus and is reported. Hiding has a single step, whose
// failure is reported.
TEST_F(WindowCommands, HideAndRestoreFollowTheirStepOrders) {
  struct Case {
    std::string command;
    std::string failing_op;  // empty: nothing fails
    bool rejected;
    Calls calls;
    // The default lets a row leave this out; only the rows without a notification area spell out
    // false.
    bool notification_area = true;
  };
  const Case cases[] = {
      {"hide_to_tray", "", false, {"hide"}},
      {"hide_to_tray", "hide", true, {"hide"}},
      // Without a notification area nothing could show a hidden window again: minimised instead.
      {"hide_to_tray", "", false, {"minimize"}, false},
      {"hide_to_tray", "minimize", true, {"minimize"}, false},
      {"restore_from_tray", "", false, {"unminimize", "show", "set_focus"}},
      {"restore_from_tray", "unminimize", false, {"unminimize", "show", "set_focus"}},
      {"restore_from_tray", "show", true, {"unminimize", "show"}},
      {"restore_from_tray", "set_focus", false, {"unminimize", "show", "set_focus"}},
      {"restore_from_tray", "", false, {"unminimize", "show", "set_focus"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " failing " + c.failing_op + (c.notification_area ? "" : " without a notification area"));
    tc.app->notification_area = c.notification_area;
    // A new window for each case starts with an empty call list and without the failure set for
    // the case before.
    tc.app->main_window = std::make_shared<FakeWindow>("main");
    if (!c.failing_op.empty()) tc.app->main_window->fail_on(c.failing_op, c.failing_op + " went wrong");
    commands::Answer a = tc.call(c.command);
    EXPECT_EQ(a.ok, !c.rejected);
    EXPECT_EQ(a.value, c.rejected ? Json(c.failing_op + " went wrong") : Json(nullptr));
    EXPECT_EQ(tc.app->main_window->calls(), c.calls);
  }
  // With no main window there is nothing to act on, and both commands still succeed with null.
  tc.app->main_window = nullptr;
  for (const char* command : {"hide_to_tray", "restore_from_tray"}) {
    commands::Answer a = tc.call(command);
    EXPECT_TRUE(a.ok) << command;
    EXPECT_EQ(a.value, Json(nullptr)) << command;
  }
}

TEST_F(WindowCommands, ShowWindowActsOnTheCallingWindowAndLeavesItMinimised) {
  auto caller = std::make_shared<FakeWindow>("other");
  caller->visible = false;
  caller->minimized = true;
  // The dispatcher is called directly here because the third argument names the calling window,
  // which differs from the app's main window.
  commands::Answer a = tc.dispatcher->call("show_window", Json::object(), caller);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(caller->calls(), (Calls{"show", "set_focus"}));
  EXPECT_TRUE(caller->visible);
  EXPECT_TRUE(caller->minimized);
  EXPECT_TRUE(tc.app->main_window->calls().empty());

  // Both failures are swallowed, and set_focus is still tried after show has failed, unlike in
  // restore_from_tray.
  auto failing = std::make_shared<FakeWindow>("main");
  failing->fail_on("show", "no");
  failing->fail_on("set_focus", "no");
  a = tc.dispatcher->call("show_window", Json::object(), failing);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json(nullptr));
  EXPECT_EQ(failing->calls(), (Calls{"show", "set_focus"}));

  EXPECT_TRUE(tc.call("show_window").ok);  // no calling window (the icon, say)
}

TEST_F(WindowCommands, OpenGameFolderCreatesTheChainThenOpensIt) {
  // Three levels are missing, and the last name ends in a space that must survive both creating
  // and opening.
  std::string nested = (tc.dir / "a" / "b" / "Game ").string();  // used as given, not trimmed
  commands::Answer a = tc.call("open_game_folder", {{"path", nested}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(platform->opened(), (Calls{nested}));

  write_bytes(tc.dir / "plain-file", "x");
  // A plain file stands where a parent folder is needed, so creating fails with the system's text
  // and the opener is not reached: the count below stays at one.
  a = tc.call("open_game_folder", {{"path", (tc.dir / "plain-file" / "sub").string()}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Not a directory (os error 20)");
  EXPECT_EQ(platform->opened().size(), 1u);

  // The folder exists by now, which is no error for the creating step, so the answer is the
  // opener's failure.
  platform->opener_failure = "no handler for it";
  a = tc.call("open_game_folder", {{"path", nested}});
  EXPECT_EQ(a.value, "no handler for it");
}

TEST_F(WindowCommands, OpenExternalUrlTakesOnlyHttpAndHttpsAsWritten) {
  for (std::string url : {"https://telvar.ru/news?id=1", "http://"}) {
    commands::Answer a = tc.call("open_external_url", {{"url", url}});
    EXPECT_TRUE(a.ok) << url;
    EXPECT_EQ(platform->opened().back(), url);
  }
  // Taken before the refused links, so that an unchanged count proves that none of them reached
  // the opener.
  size_t opened = platform->opened().size();
  // The comparison is exact: capitals, a leading space and a single slash after the colon are all
  // refused, as are other schemes and an empty text.
  for (std::string url : {"HTTPS://telvar.ru", "Http://telvar.ru", " https://telvar.ru", "ftp://telvar.ru/x",
                          "file:///etc/passwd", "mailto:admin@telvar.ru", "javascript:alert(1)", "", "https:/x"}) {
    commands::Answer a = tc.call("open_external_url", {{"url", url}});
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.value, "Некорректная ссылка") << url;
  }
  EXPECT_EQ(platform->opened().size(), opened);

  platform->opener_failure = "browser missing";
  EXPECT_EQ(tc.call("open_external_url", {{"url", "https://telvar.ru"}}).value, "browser missing");
}

// Creating the folder does not stop an empty path; it is handed on unchanged, and the failure
// comes from the opener.
TEST_F(WindowCommands, OpenGameFolderWithAnEmptyPathFailsAtTheOpener) {
  platform->opener_failure = "nothing to open";
  commands::Answer a = tc.call("open_game_folder", {{"path", ""}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "nothing to open");
  EXPECT_EQ(platform->opened(), (Calls{""}));
}

// The real opener step with a stand-in opener program: it waits only a moment for the opener
// to fail, and an opener still running after that moment counts as started.
TEST(Opener, WaitsOnlyForAnEarlyFailure) {
  TestCore tc;
  auto native = std::make_shared<platform::Platform>();
  tc.core->platform = native;
  const fs::path record = tc.dir / "opened.txt";
  const fs::path release = tc.dir / "release";
  const fs::path failing = tc.dir / "failing-opener";
  const fs::path staying = tc.dir / "staying-opener";
  // The target is written without a newline, so the record can be compared with the link byte for
  // byte. The exit code 4 comes back in the answer's text.
  write_bytes(failing, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\necho 'no handler' >&2\nexit 4\n");
  // Stays in the foreground until the test lets it end, and then fails: too late to count.
  write_bytes(staying, "#!/bin/sh\ni=0\nwhile [ ! -e '" + release.string() +
                           "' ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i+1)); done\nexit 5\n");
  fs::permissions(failing, fs::perms::owner_all);
  fs::permissions(staying, fs::perms::owner_all);

  // A failure within the moment is answered with the opener's text (the moment is generous
  // here: the stand-in fails at once).
  native->opener_program = failing.string();
  // This is an upper limit and not a delay: the script ends at once, and the long limit keeps a
  // slow machine from counting it as started.
  native->opener_wait = std::chrono::seconds(60);
  commands::Answer a = tc.call("open_external_url", {{"url", "https://telvar.ru/a"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, failing.string() + ": no handler could be started for https://telvar.ru/a (exit code 4)");
  EXPECT_EQ(read_bytes(record), "https://telvar.ru/a");
  a = tc.call("open_game_folder", {{"path", (tc.dir / "game").string()}});
  EXPECT_EQ(a.value,
            failing.string() + ": no handler could be started for " + (tc.dir / "game").string() + " (exit code 4)");

  // An empty target starts nothing.
  fs::remove(record);
  a = tc.call("open_game_folder", {{"path", ""}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, failing.string() + ": nothing to open (empty target)");
  EXPECT_FALSE(fs::exists(record));

  // Still running after the moment: started, and the main thread is free again at once.
  native->opener_program = staying.string();
  // Far shorter than the script's 300 seconds, so the limit runs out while the script is still in
  // its loop.
  native->opener_wait = std::chrono::milliseconds(100);
  a = tc.call("open_external_url", {{"url", "https://telvar.ru/b"}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_FALSE(fs::exists(release));  // it cannot have ended yet
  // This command runs on the main thread, so an answer shows that the opener no longer holds it.
  EXPECT_TRUE(tc.call("get_system_memory").ok);
  // Lets the script's loop end now instead of running on to its own limit.
  write_bytes(release, "");
}

// The start path only has to exist: a file is passed on just like a folder. A missing path, an
// empty one, null and an absent argument all open the dialog without a start, and the choice is
// returned all the same.
TEST_F(WindowCommands, PickGameFolderStartsOnlyWhereSomethingExists) {
  write_bytes(tc.dir / "file.txt", "x");
  const std::string folder = tc.dir.path().string();
  const std::string file = (tc.dir / "file.txt").string();
  struct Case {
    Json args;
    std::optional<std::string> start;
  };
  const Case cases[] = {
      {{{"defaultPath", folder}}, folder},
      {{{"defaultPath", file}}, file},
      {{{"defaultPath", (tc.dir / "missing").string()}}, std::nullopt},
      {{{"defaultPath", ""}}, std::nullopt},
      {{{"defaultPath", nullptr}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  tc.app->picked_folder = "/home/player/Игры/TELVAR";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Cleared so that the single request counted below belongs to this case.
    tc.app->pick_requests.clear();
    commands::Answer a = tc.call("pick_game_folder", c.args);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, "/home/player/Игры/TELVAR");
    ASSERT_EQ(tc.app->pick_requests.size(), 1u);
    EXPECT_EQ(tc.app->pick_requests[0], c.start);
  }
  // Cancelling is a success with null, not an error.
  tc.app->picked_folder = std::nullopt;  // cancelled
  commands::Answer a = tc.call("pick_game_folder", {{"defaultPath", folder}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json(nullptr));
}

// One GiB is 2^30 bytes. The 2.5 GiB row tells the rounding apart from rounding half to even,
// which would give 2 instead of 3. One byte short of 1.5 GiB gives 1, and one byte short of half a
// GiB gives 0.
TEST_F(WindowCommands, SystemMemoryInWholeGibRoundedHalfAway) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {17066622976ull, 16},  // 15.89 GiB
      {8053063680ull, 8},    // 7.5 GiB
      {(1ull << 30) + (1ull << 29) - 1, 1},
      {(5ull << 29), 3},  // 2.5 GiB
      {1ull << 30, 1},
      {(1ull << 29) - 1, 0},
      {0, 0},  // failed query
  };
  for (auto [bytes, gib] : cases) {
    // The same number is checked in the helper and then through the command, with the fake
    // platform reporting it as the machine's memory.
    EXPECT_EQ(desktop::whole_gib(bytes), gib) << bytes;
    platform->memory = bytes;
    commands::Answer a = tc.call("get_system_memory");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, (Json{{"totalGb", gib}}));
  }
}

}  // namespace
}  // namespace telvar::test
