/*
 * Checks how starting together with the user's session is switched on, switched off and queried,
 * through reg.exe in the Windows form and through a .desktop file in the Linux form. The functions
 * that build paths, arguments and text are compared with literal results, then get_autostart and
 * set_autostart are called through TestCore. For the Windows form a fixture swaps the core's
 * platform and profile and puts a shell script in the place of reg.exe, so these tests need a
 * POSIX machine. The script's log is emptied on each reading, so it has to be taken between calls
 * that are checked separately.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/autostart.h"
#include "support/settings_fixtures.h"
#include "support/test_core.h"
#include "util/text.h"

namespace telvar::test {
namespace {

// The key lies under the current user's hive, so the entry belongs to one user and not to the
// machine.
const std::string kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(AutostartWindowsForm, RegFromTheSystemFolderWithTheThreeArgumentLists) {
  // A trailing backslash is not doubled, and an unset or empty system root falls back to
  // C:\Windows.
  EXPECT_EQ(desktop::reg_program_path("C:\\Windows"), "C:\\Windows\\System32\\reg.exe");
  EXPECT_EQ(desktop::reg_program_path("D:\\WINNT\\"), "D:\\WINNT\\System32\\reg.exe");
  EXPECT_EQ(desktop::reg_program_path(std::nullopt), "C:\\Windows\\System32\\reg.exe");
  EXPECT_EQ(desktop::reg_program_path(""), "C:\\Windows\\System32\\reg.exe");

  using Args = std::vector<std::string>;
  EXPECT_EQ(desktop::reg_query_args(), (Args{"query", kKey, "/v", "TELVARLauncher"}));
  // The /f switch keeps reg.exe from asking for confirmation, which would leave it waiting for an
  // answer.
  EXPECT_EQ(desktop::reg_delete_args(), (Args{"delete", kKey, "/v", "TELVARLauncher", "/f"}));
  // The quotes are part of the stored value: without them the path could be cut at its first
  // space, after "C:\Program".
  const std::string quoted = desktop::quoted_exe_path("C:\\Program Files\\TELVAR\\TELVAR Launcher.exe");
  EXPECT_EQ(quoted, "\"C:\\Program Files\\TELVAR\\TELVAR Launcher.exe\"");
  EXPECT_EQ(desktop::reg_add_args(quoted),
            (Args{"add", kKey, "/v", "TELVARLauncher", "/t", "REG_SZ", "/d", quoted, "/f"}));
}

// The Windows form run on this machine: the core's profile is Windows and SystemRoot names a
// folder whose "\System32\reg.exe" is a script that logs its arguments and ends with the code
// given for its verb.
struct AutostartThroughReg : ::testing::Test {
  TestCore tc;
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  fs::path log = tc.dir / "reg.log";
  // Set in SetUp because it follows from SystemRoot; a test can remove this file to make the start
  // itself fail.
  fs::path reg;

  void SetUp() override {
    // Backslashes are ordinary characters in a POSIX file name, so the path built from this root
    // is a single file called "SystemRoot\System32\reg.exe" directly in the test's folder.
    std::string root = (tc.dir / "SystemRoot").string();
    platform->env_vars["SystemRoot"] = root;
    tc.core->platform = platform;
    tc.core->profile = &platform::windows_profile();
    reg = desktop::reg_program_path(root);
    // Each run appends "--" and then one argument per line, so an argument with spaces stays
    // whole. The exit code is read from the file "code-" plus the verb, and is 0 when there is no
    // such file: after exit_code("query", 1), a query ends with 1 while add still ends with 0.
    write_bytes(reg, "#!/bin/sh\n{ echo '--'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + log.string() +
                         "'\nexit $(cat '" + tc.dir.path().string() + "/code-'\"$1\" 2>/dev/null || echo 0)\n");
    fs::permissions(reg, fs::perms::owner_all);
  }
  // The code stays in force for later runs of the same verb until it is written again.
  void exit_code(const std::string& verb, int code) { write_bytes(tc.dir / ("code-" + verb), std::to_string(code)); }
  std::vector<std::string> take_log() {
    auto lines = split(read_bytes(log), '\n');
    // The log ends with a newline, so splitting can leave one empty piece at the end, which is no
    // argument.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    fs::remove(log);
    return lines;
  }
};

TEST_F(AutostartThroughReg, AddQueryDeleteAndTheirOutcomes) {
  auto exe = platform->current_exe();
  ASSERT_TRUE(exe.ok());
  const std::string quoted = "\"" + exe->string() + "\"";
  using Lines = std::vector<std::string>;

  commands::Answer a = tc.call("set_autostart", {{"enabled", true}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(take_log(), (Lines{"--", "add", kKey, "/v", "TELVARLauncher", "/t", "REG_SZ", "/d", quoted, "/f"}));

  // The script prints nothing to its output, so the answer can only follow from the exit code: 0
  // means on, 1 means off.
  EXPECT_EQ(tc.call("get_autostart").value, true);
  EXPECT_EQ(take_log(), (Lines{"--", "query", kKey, "/v", "TELVARLauncher"}));
  exit_code("query", 1);
  EXPECT_EQ(tc.call("get_autostart").value, false);
  // Drops the query's lines, so that the next reading holds the delete alone.
  take_log();

  exit_code("delete", 1);  // no such value: not reported
  a = tc.call("set_autostart", {{"enabled", false}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(take_log(), (Lines{"--", "delete", kKey, "/v", "TELVARLauncher", "/f"}));

  // Unlike a failed delete, a failed add is reported, with a fixed text.
  exit_code("add", 1);
  a = tc.call("set_autostart", {{"enabled", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Не удалось добавить запись в автозагрузку Windows");
}

// When the program cannot start, a query answers off and switching off still succeeds. Only
// switching on fails, and it passes on the system's own error text instead of the fixed one used
// when reg.exe ran and failed.
TEST_F(AutostartThroughReg, RegThatCannotStart) {
  fs::remove(reg);
  EXPECT_EQ(tc.call("get_autostart").value, false);
  EXPECT_TRUE(tc.call("set_autostart", {{"enabled", false}}).ok);
  commands::Answer a = tc.call("set_autostart", {{"enabled", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "No such file or directory (os error 2)");
}

// Two escapings are stacked: quotes, dollars, backticks and backslashes get a backslash for the
// quoted argument, then each backslash is doubled for the entry file. So a quote becomes \\" and
// one backslash becomes four. A percent sign is doubled because a single one starts a field code,
// and a newline becomes the two characters \n, so a path cannot begin a new line of the entry.
TEST(AutostartLinuxForm, ExecArgumentQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/telvar/launcher", R"("/opt/telvar/launcher")"},
      {"/opt/TELVAR Launcher/run", R"("/opt/TELVAR Launcher/run")"},
      {"/a/\"q\"", R"("/a/\\"q\\"")"},
      {"/a/$HOME`x`", R"("/a/\\$HOME\\`x\\`")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/%f", R"("/100%%/%%f")"},
      {"/a\nExec=evil", R"("/a\nExec=evil")"},
      {"/tab\there", R"("/tab\there")"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(desktop::desktop_exec_argument(path), exec) << path;

  EXPECT_EQ(desktop::autostart_desktop_entry("/opt/TELVAR Launcher/run"),
            "[Desktop Entry]\nType=Application\nName=TELVAR Launcher\nExec=\"/opt/TELVAR Launcher/run\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartLinuxForm, EntryWrittenQueriedAndRemoved) {
  TestCore tc;
  const fs::path entry = tc.dir / "config" / "autostart" / "TELVARLauncher.desktop";
  auto exe = tc.core->platform->current_exe();
  ASSERT_TRUE(exe.ok());

  EXPECT_EQ(tc.call("get_autostart").value, false);
  EXPECT_TRUE(tc.call("set_autostart", {{"enabled", false}}).ok);  // nothing there yet

  // A link where the entry goes is replaced, never written through.
  write_bytes(tc.dir / "victim", "keep");
  fs::create_directories(entry.parent_path());
  fs::create_symlink(tc.dir / "victim", entry);

  // The first round replaces the link, the second the regular file left by the first; both must
  // end in the same state.
  for (int round = 0; round < 2; ++round) {
    commands::Answer a = tc.call("set_autostart", {{"enabled", true}});
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(read_bytes(entry), desktop::autostart_desktop_entry(*exe));
    // The expected mode is 0644, and the mask leaves only the nine permission bits to compare.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(tc.call("get_autostart").value, true);
  }
  EXPECT_EQ(read_bytes(tc.dir / "victim"), "keep");

  EXPECT_TRUE(tc.call("set_autostart", {{"enabled", false}}).ok);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(tc.call("get_autostart").value, false);

  // The configuration folder cannot hold the entry.
  write_bytes(tc.dir / "not-a-folder", "x");
  // A plain file as the parent makes creating the entry fail even for root, which permission bits
  // would not.
  tc.core->config.folders.config_home = tc.dir / "not-a-folder";
  commands::Answer a = tc.call("set_autostart", {{"enabled", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Не удалось добавить запись в автозагрузку Windows");
  EXPECT_EQ(tc.call("get_autostart").value, false);
}

}  // namespace
}  // namespace telvar::test
