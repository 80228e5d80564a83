#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "launch/launch_log.h"
#include "launch/state.h"
#include "launch/watcher.h"
#include "settings/settings.h"
#include "support/fake_platform.h"
#include "support/test_core.h"
#include "support/wait.h"
#include "util/fs.h"

namespace telvar::launch {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestCore;
using namespace std::chrono_literals;

// Splits at line feeds only, so a carriage return stays visible in its line. A last line that was
// not closed gets a marker: "a\nb" gives "a" and "b<no line feed>", which makes a comparison fail
// when the final line feed is missing. A file that cannot be read gives no lines.
std::vector<std::string> file_lines(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return {};
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text->substr(start, nl - start));
  if (start < text->size()) lines.push_back(text->substr(start) + "<no line feed>");
  return lines;
}

// std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
std::tm local_tm(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applies on that date. A
  // fixed 0 or 1 could shift the hour in some time zones.
  tm.tm_isdst = -1;
  return tm;
}

TEST(LaunchLog, FileNameAndHeader) {
  const std::tm tm = local_tm(2024, 5, 1, 18, 30, 5);
  // The time is written with dashes here but with colons in the header, since Windows does not
  // allow colons in file names.
  EXPECT_EQ(launch::launch_log_file_name(tm), "launcher-2024-05-01_18-30-05.log");
  const auto header = launch::launch_log_header(tm, "/g/logs/launcher-2024-05-01_18-30-05.log");
  const std::vector<std::string> expected = {
      std::string(54, '='),
      "TELVAR Launcher console | 2024-05-01 18:30:05",
      "Java output and errors show up here when the game starts.",
      "Type exit to close the window.",
      "Log file: /g/logs/launcher-2024-05-01_18-30-05.log",
      std::string(54, '='),
  };
  EXPECT_EQ(header, expected);
}

TEST(LaunchLog, StartCreatesLogsFolderAndWritesTheHeader) {
  TestCore tc;
  std::tm tm = local_tm(2024, 5, 1, 18, 30, 5);
  // mktime reads the fields as local time, so the expected name holds in whatever time zone the
  // test runs, provided the log converts the instant back to local time.
  const auto instant = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  tc.core->clock = [instant] { return instant; };
  // Only the game folder is made here. The logs folder below it has to be created by the call
  // under test.
  const fs::path game = tc.dir / "deep" / "game";
  fs::create_directories(game);

  const fs::path log = launch::start_launch_log(*tc.core, game);
  EXPECT_EQ(log, game / "logs" / "launcher-2024-05-01_18-30-05.log");
  launch::append_log_line(log, "[JAVA] line");
  launch::append_log_line(log, "");
  auto lines = file_lines(log);
  // Six header lines and the two appended ones. The empty text counts too: it is written as an
  // empty line, not skipped.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "TELVAR Launcher console | 2024-05-01 18:30:05");
  EXPECT_EQ(lines[4], "Log file: " + log.string());
  EXPECT_EQ(lines[6], "[JAVA] line");
  EXPECT_EQ(lines[7], "");
  // Plain UTF-8, LF only.
  EXPECT_EQ(read_file(log)->find('\r'), std::string::npos);

  // Two launches in the same second share the file; nothing is truncated.
  launch::start_launch_log(*tc.core, game);
  // The fixed clock gives the second start the same file name, so its six header lines land behind
  // the eight already there.
  EXPECT_EQ(file_lines(log).size(), 14u);
}

TEST(LaunchLog, UnwritableLogIsSilent) {
  TestCore tc;
  const fs::path game = tc.dir / "game";
  fs::create_directories(game);
  // A plain file named "logs" makes it impossible to create the folder or open a log in it. The
  // start must still return the path it would have used, so that later appends have a target and
  // fail quietly.
  ASSERT_TRUE(write_file(game / "logs", "a file where the folder should be").ok());
  const fs::path log = launch::start_launch_log(*tc.core, game);
  EXPECT_EQ(log.parent_path(), game / "logs");
  launch::append_log_line(log, "dropped");
  // Appending must not create missing parent folders.
  launch::append_log_line(tc.dir / "missing" / "x.log", "dropped");
  EXPECT_FALSE(fs::exists(tc.dir / "missing"));
}

// Each thread writes lines of one letter. Two appends that mixed would show as a line with a
// second letter or a wrong length, and a lost one as a total below 8 * 300 = 2400.
TEST(LaunchLog, ConcurrentAppendsKeepWholeLines) {
  TempDir dir;
  const fs::path log = dir / "l.log";
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The log path is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) launch::append_log_line(log, body);
    });
  }
  for (auto& t : threads) t.join();
  auto lines = file_lines(log);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& l : lines) EXPECT_EQ(l, std::string(200, l[0]));
}

// In a single-quoted PowerShell string a quote is written twice, so O'Neil's becomes O''Neil''s.
// -LiteralPath keeps brackets in a folder name from being read as wildcards, and -Wait goes on
// showing lines as the log grows.
TEST(GameConsole, WindowsStarterText) {
  EXPECT_EQ(launch::console_starter_bat("C:\\Games\\O'Neil's\\logs\\launcher-2024-05-01_18-30-05.log"),
            "@echo off\r\n"
            "mode con: cols=130 lines=55\r\n"
            "title Lumo Launcher - Game Console\r\n"
            "powershell -NoExit -NoProfile -ExecutionPolicy Bypass -Command \"Get-Content -LiteralPath "
            "'C:\\Games\\O''Neil''s\\logs\\launcher-2024-05-01_18-30-05.log' -Encoding UTF8 -Wait -Tail 300\"\r\n");
  // The empty argument is the window title for start, which takes a first quoted argument as the
  // title. Without it, a quoted path could be used as the title and the batch file would not run.
  EXPECT_EQ(launch::console_starter_bat_command("C:\\Users\\p\\AppData\\Roaming\\telvar-launcher\\console-starter.bat"),
            (std::vector<std::string>{"/c", "start", "",
                                      "C:\\Users\\p\\AppData\\Roaming\\telvar-launcher\\console-starter.bat"}));
}

// Each text goes through a real shell and must come back byte for byte. "printf %s" adds no line
// feed, so the output can be compared directly, including texts with a line feed, a dollar sign,
// backticks or only quotes.
TEST(GameConsole, ShellQuotingSurvivesTheShell) {
  TestCore tc;
  const std::string tricky[] = {"/g/O'Neil's game/logs/x.log", "/g/$HOME `id` \"q\" \\n/x.log", "/g/a\nb", "''", ""};
  for (const auto& s : tricky) {
    auto r = tc.core->platform->run_captured("sh", {"-c", "printf %s " + launch::sh_single_quote(s)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, s);
  }
  // A quote inside the path closes the quoted part, adds an escaped quote and opens a new part,
  // giving '\''. tail -F follows the file by name and keeps trying if it is not there yet, and the
  // -- keeps a path that begins with a dash from being read as an option.
  EXPECT_EQ(launch::console_starter_sh("/g/O'Neil/logs/l.log"),
            "#!/bin/sh\n"
            "printf '\\033]0;%s\\007' 'Lumo Launcher - Game Console'\n"
            "exec tail -n 300 -F -- '/g/O'\\''Neil/logs/l.log'\n");
}

// The option that introduces the command differs between emulators: gnome-terminal takes --,
// xfce4-terminal -x, the others listed here -e. The script path is one argument of its own and
// needs no shell quoting.
TEST(GameConsole, TerminalArguments) {
  const fs::path script = "/d/console-starter.sh";
  EXPECT_EQ(launch::terminal_run_args("x-terminal-emulator", script), (std::vector<std::string>{"-e", script}));
  EXPECT_EQ(launch::terminal_run_args("gnome-terminal", script), (std::vector<std::string>{"--", script}));
  EXPECT_EQ(launch::terminal_run_args("konsole", script), (std::vector<std::string>{"-e", script}));
  EXPECT_EQ(launch::terminal_run_args("xfce4-terminal", script), (std::vector<std::string>{"-x", script}));
  EXPECT_EQ(launch::terminal_run_args("xterm", script), (std::vector<std::string>{"-e", script}));
}

// A platform whose terminal emulators are small recording scripts made by the test (none is
// installed until the test says so).
std::shared_ptr<test::FakePlatform> terminal_platform() {
  auto p = std::make_shared<test::FakePlatform>();
  p->real_programs = false;
  return p;
}

fs::path recording_program(const fs::path& dir, const std::string& name, const fs::path& record) {
  const fs::path p = dir / name;
  // The arguments are written to a .part file, one per line, which is then renamed. Whoever waits
  // for the record therefore finds it complete, not half written. The record path stands in single
  // quotes, so it must not contain one itself.
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                       ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n";
  EXPECT_TRUE(write_file_atomic(p, script, 0755).ok());
  return p;
}

TEST(GameConsole, OpensTheFirstInstalledTerminalWithTheScript) {
  TestCore tc;
  auto plat = terminal_platform();
  const fs::path record = tc.dir / "terminal-args.txt";
  plat->programs["gnome-terminal"] = recording_program(tc.dir.path(), "gnome-terminal", record);
  plat->programs["xterm"] = recording_program(tc.dir.path(), "xterm", tc.dir / "xterm-args.txt");
  tc.core->platform = plat;

  // The folder name has a space and a quote, so the path only survives in the script if it is
  // quoted. The log itself does not exist, and opening the console does not depend on it.
  const fs::path log = tc.dir / "it's here" / "logs" / "launcher-x.log";
  launch::open_game_console(*tc.core, log);

  const fs::path script = tc.data_dir() / "console-starter.sh";
  ASSERT_TRUE(fs::exists(script));
  EXPECT_EQ(*read_file(script), launch::console_starter_sh(log));
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  // The mask leaves only the permission bits: the owner may read, write and run the script, and no
  // one else has access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The terminal is a separate process and may still be running when the call returns, so the test
  // waits for its record.
  ASSERT_TRUE(test::wait_for_file(record));
  EXPECT_EQ(file_lines(record), (std::vector<std::string>{"--", script.string()}));
  // The first name is not installed and the second is, so the search ends there. xterm is
  // installed as well but is not even looked up.
  EXPECT_EQ(plat->looked_up(), (std::vector<std::string>{"x-terminal-emulator", "gnome-terminal"}));
  EXPECT_FALSE(fs::exists(tc.dir / "xterm-args.txt"));
}

TEST(GameConsole, NoTerminalStillWritesTheScript) {
  TestCore tc;
  auto plat = terminal_platform();
  tc.core->platform = plat;
  const fs::path script = tc.data_dir() / "console-starter.sh";
  fs::create_directories(tc.data_dir());
  // Left as if by an earlier launch. The script must be replaced on each opening, or the window
  // would follow an old log.
  ASSERT_TRUE(write_file(script, "old").ok());
  launch::open_game_console(*tc.core, "/g/logs/l.log");
  EXPECT_EQ(*read_file(script), launch::console_starter_sh("/g/logs/l.log"));
  // With no terminal installed, the search has to run through the full list once and then end
  // without an error.
  EXPECT_EQ(plat->looked_up().size(), launch::console_terminals().size());
}

// The Windows profile writes the batch starter and hands it to the command interpreter; no
// terminal emulator is looked for.
TEST(GameConsole, WindowsProfileStartsTheBatchFileThroughCmd) {
  TestCore tc;
  auto plat = terminal_platform();
  // The spawn is answered with a failure, so nothing is started on the test machine, yet the
  // request is still recorded and can be checked below.
  plat->on_spawn = [](const platform::SpawnSpec&) -> test::FakePlatform::SpawnResult {
    return fail("not started in this test");
  };
  tc.core->platform = plat;
  // The profile alone selects the Windows behaviour, which lets this test run on another system.
  tc.core->profile = &platform::windows_profile();
  const fs::path log = tc.dir / "it's" / "l.log";
  open_game_console(*tc.core, log);

  const fs::path bat = tc.data_dir() / "console-starter.bat";
  ASSERT_TRUE(fs::exists(bat));
  EXPECT_EQ(*read_file(bat), console_starter_bat(log.string()));
  EXPECT_FALSE(fs::exists(tc.data_dir() / "console-starter.sh"));
  EXPECT_TRUE(plat->looked_up().empty());
  const auto spawned = plat->spawned();
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].program, "cmd.exe");
  EXPECT_EQ(spawned[0].args, (std::vector<std::string>{"/c", "start", "", bat.string()}));
}

// Reads one stream the way the watcher does, from a pipe fed by `bytes`.
struct PipeRun {
  std::vector<std::string> data_events;
  std::vector<std::string> log_lines;
  bool writer_finished = false;  // every byte was taken by the reader
};

// Writing happens on a second thread because the reader runs here until the stream ends. With
// input larger than the socket buffer, writing everything first would block for ever.
PipeRun read_through_pipe(const std::string& bytes, bool is_stderr) {
  TempDir dir;
  const fs::path log = dir / "l.log";
  auto app = std::make_shared<test::FakeApp>();
  // A stream socket pair stands in for the pipe, so that a reader that gives up early shows as
  // a failed send instead of a signal.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  size_t written = 0;
  std::thread writer([&] {
    while (written < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return. Without it, SIGPIPE
      // would end the whole test program. The loop goes on from what was really taken, as a send
      // may accept fewer bytes than offered.
      ssize_t w = ::send(fds[1], bytes.data() + written, std::min<size_t>(bytes.size() - written, 3000), MSG_NOSIGNAL);
      if (w <= 0) break;
      written += static_cast<size_t>(w);
    }
    ::close(fds[1]);
  });
  if (is_stderr) {
    launch::read_game_stderr(app, log, fds[0]);
  } else {
    launch::read_game_stdout(app, log, fds[0]);
  }
  // The join comes before written is read: the counter is a plain variable that the writer thread
  // changes.
  writer.join();
  PipeRun run;
  run.writer_finished = written == bytes.size();
  for (const auto& e : app->events()) {
    EXPECT_EQ(e.name, "launch-event");
    EXPECT_EQ(e.payload["type"], "data");
    run.data_events.push_back(e.payload["data"].get<std::string>());
  }
  run.log_lines = file_lines(log);
  return run;
}

// A line ends at the line feed, and one carriage return directly before it is removed, so "\r\r\n"
// leaves "\r". A carriage return elsewhere stays, as in "tail\r", which has no line feed. Text
// after the last line feed still counts as a line, but an empty rest does not.
TEST(GameOutputReader, LineRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string long_line(20000, 'x');  // spans several reads
  const Case cases[] = {
      {"a\r\nb\rc\n\nlast", {"a", "b\rc", "", "last"}},
      {"one\n", {"one"}},
      {"\n\n", {"", ""}},
      {"tail\r", {"tail\r"}},
      {"\r\r\n", {"\r"}},
      {"", {}},
      {"Привет, мир\n", {"Привет, мир"}},
      {long_line + "\r\n" + long_line, {long_line, long_line}},
  };
  for (const auto& c : cases) {
    auto out = read_through_pipe(c.bytes, false);
    EXPECT_EQ(out.data_events, c.lines);
    EXPECT_EQ(out.log_lines, c.lines);
    auto err = read_through_pipe(c.bytes, true);
    EXPECT_EQ(err.data_events, c.lines);
    std::vector<std::string> prefixed;
    // Only the log tells the streams apart. The app gets the error lines without the prefix.
    for (const auto& l : c.lines) prefixed.push_back("[STDERR] " + l);
    EXPECT_EQ(err.log_lines, prefixed);
  }
}

TEST(GameOutputReader, InvalidUtf8StopsForwardingButDrainsTheStream) {
  // 1 MiB after the bad line: far more than a pipe holds, so the writer only finishes when the
  // reader keeps reading.
  const std::string rest = std::string(1 << 20, 'z') + "\nafter\n";
  // The line "after" is valid text but must not appear either: one bad line ends forwarding for
  // the rest of that stream. Reading has to go on, because a game whose pipe is full would block
  // in its next write.
  auto out = read_through_pipe("fine\nbad \xff\xfe line\n" + rest, false);
  EXPECT_TRUE(out.writer_finished);
  EXPECT_EQ(out.data_events, (std::vector<std::string>{"fine"}));
  EXPECT_EQ(out.log_lines, (std::vector<std::string>{"fine"}));
  // Here the last line has no line feed and breaks off inside a two-byte character. It is dropped
  // like a bad line in the middle.
  auto unfinished = read_through_pipe("ok\nbroken \xc3", true);
  EXPECT_EQ(unfinished.data_events, (std::vector<std::string>{"ok"}));
}

// A window that notes whether the launch flag was already cleared when it was shown.
class FlagWindow : public test::FakeWindow {
 public:
  explicit FlagWindow(std::shared_ptr<launch::LaunchManager> m) : manager(std::move(m)) {}
  Status show() override {
    running_when_shown = manager->running.load();
    return FakeWindow::show();
  }
  std::shared_ptr<launch::LaunchManager> manager;
  // Stays empty until show() is called, so comparing it with false proves two things: the window
  // was shown, and the flag had been cleared before that.
  std::optional<bool> running_when_shown;
};

// Both streams are piped because the watcher reads both. The child is handed out as a shared
// pointer so that the test and the watcher's job can each hold it.
std::shared_ptr<platform::ChildProcess> start_shell(TestCore& tc, const std::string& script) {
  platform::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.pipe_stdout = true;
  spec.pipe_stderr = true;
  auto child = tc.core->platform->spawn(spec);
  EXPECT_TRUE(child.ok());
  return std::shared_ptr<platform::ChildProcess>(std::move(*child));
}

bool is_idle(const test::EmittedEvent& e) { return e.name == "launch-status" && e.payload["state"] == "idle"; }

// Gathers the lines of both streams in order of arrival. The events do not say which stream a line
// came from, so tests tell them apart by their text.
std::vector<std::string> data_of(const test::FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events_named("launch-event"))
    if (e.payload["type"] == "data") out.push_back(e.payload["data"].get<std::string>());
  return out;
}

TEST(GameWatcher, EndSequence) {
  TestCore tc;
  auto manager = tc.core->launch_manager;
  ASSERT_TRUE(manager->try_accept());
  auto window = std::make_shared<FlagWindow>(manager);
  window->visible = false;
  window->minimized = true;
  tc.app->main_window = window;
  const fs::path log = tc.dir / "l.log";

  // The game's output: stdout, a bad stdout line that stops that stream, then stderr that goes on.
  auto game = start_shell(tc,
                          "printf 'out one\\r\\nout two\\n'; printf '\\377\\n'; head -c 1048576 /dev/zero && "
                          "echo drained >&2; printf 'err last' >&2; exit 3");
  tc.core->runtime->spawn_blocking([&tc, game, log, manager] { watch_game_process(*tc.core, game, log, manager); });
  // The command prints "drained" only after head has written its full 1 MiB to the standard
  // output. If the reader stopped at the bad line, the shell would hang there and this wait would
  // run out.
  ASSERT_TRUE(tc.app->wait_for_event(is_idle, 30s));
  tc.core->runtime->wait_idle();  // the readers drain after the watcher

  EXPECT_FALSE(manager->running.load());
  EXPECT_EQ(window->running_when_shown, false);
  // The window starts hidden and minimized, and the order of the three calls is checked as well.
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));

  // "close" with the exit code, then "idle", as the last two events of the watcher.
  std::vector<test::EmittedEvent> tail;
  // Data events are left out because the readers run beside the watcher, so their place among the
  // other events depends on timing. Only close and idle have a fixed order.
  for (const auto& e : tc.app->events())
    if (!(e.name == "launch-event" && e.payload["type"] == "data")) tail.push_back(e);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].payload, Json::parse(R"({"type": "close", "data": 3})"));
  EXPECT_EQ(tail[1].name, "launch-status");
  EXPECT_EQ(tail[1].payload, Json::parse(R"({"state": "idle", "message": "Minecraft закрыт."})"));

  auto data = data_of(*tc.app);
  std::vector<std::string> out_lines, err_lines;
  for (const auto& d : data) (d.rfind("out", 0) == 0 ? out_lines : err_lines).push_back(d);
  EXPECT_EQ(out_lines, (std::vector<std::string>{"out one", "out two"}));
  EXPECT_EQ(err_lines, (std::vector<std::string>{"drained", "err last"}));

  auto lines = file_lines(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ИНФО] Игра закрыта. Код выхода: 3"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[STDERR] drained"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[STDERR] err last"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "out two"), lines.end());
  // Two output lines, two error lines and the exit line. The bad line and the zero bytes behind it
  // leave nothing in the log. The order is not checked, since separate threads write the lines.
  EXPECT_EQ(lines.size(), 5u);
}

// The watcher and its two readers all come from the pool for blocking work. With threads already
// waiting in that pool, each reader still gets a thread of its own: a game that fills its error
// pipe before it ends must not wait for the output reader to finish.
TEST(GameWatcher, ReadersStartWithIdleThreadsInThePool) {
  // Whether a thread woken for one job takes the lock before the next job is posted is up to
  // the scheduler: several rounds give the fault many chances to show.
  for (int round = 0; round < 8; ++round)
    for (size_t idle : {1u, 2u, 3u}) {
      TestCore tc;
      auto manager = tc.core->launch_manager;
      ASSERT_TRUE(manager->try_accept());
      runtime::ThreadPool& pool = tc.core->runtime->blocking();
      {
        std::mutex mu;
        std::condition_variable cv;
        size_t arrived = 0;
        for (size_t i = 0; i < idle; ++i) {
          // Each job stays until all of them have arrived, so no thread can take two and the pool
          // has to grow to that many threads. The time limit turns a pool that does not grow into
          // a failed check below instead of a hang.
          pool.post([&] {
            std::unique_lock lk(mu);
            ++arrived;
            cv.notify_all();
            cv.wait_for(lk, 60s, [&] { return arrived == idle; });
          });
        }
        // The jobs use the mutex, the condition and the counter by reference, so they must be
        // finished before this block ends.
        pool.wait_idle();
        ASSERT_EQ(arrived, idle);
      }
      // Confirms the starting condition: without waiting threads the round would test nothing.
      ASSERT_GE(pool.idle_count(), idle);

      const fs::path log = tc.dir / "l.log";
      // 64 KiB on the error stream (more than a pipe holds) before the standard output ends.
      auto game = start_shell(tc, "head -c 65536 /dev/zero | tr '\\0' x >&2; echo done");
      tc.core->runtime->spawn_blocking([&tc, game, log, manager] { watch_game_process(*tc.core, game, log, manager); });
      const bool ended = tc.app->wait_for_event(is_idle, 60s);
      if (!ended) game->kill_now();  // a stuck game would hold the pool's threads for ever
      ASSERT_TRUE(ended) << idle << " idle threads, round " << round;
      tc.core->runtime->wait_idle();
      auto data = data_of(*tc.app);
      // The 65536 letters have no line feed and arrive as one line when the stream ends, "done" is
      // the other.
      EXPECT_EQ(data.size(), 2u);
      EXPECT_NE(std::find(data.begin(), data.end(), "done"), data.end());
      EXPECT_NE(std::find(data.begin(), data.end(), std::string(65536, 'x')), data.end());
    }
}

TEST(GameWatcher, NoWindowAndAFailedWait) {
  TestCore tc;
  // Without a main window the watcher must skip the window calls and still clear the flag and send
  // both closing events.
  tc.app->main_window = nullptr;
  auto manager = tc.core->launch_manager;
  ASSERT_TRUE(manager->try_accept());
  const fs::path log = tc.dir / "l.log";
  // Not a child of this process: waiting for it fails, which counts as exit code 0.
  auto not_ours = std::make_shared<platform::ChildProcess>(1, -1, -1);
  // Called directly on the test's thread, not through the pool. The checks follow at once, so the
  // flag, the exit line and both events must be in place when it returns.
  watch_game_process(*tc.core, not_ours, log, manager);
  EXPECT_FALSE(manager->running.load());
  EXPECT_EQ(file_lines(log), (std::vector<std::string>{"[ИНФО] Игра закрыта. Код выхода: 0"}));
  auto events = tc.app->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, Json::parse(R"({"type": "close", "data": 0})"));
  EXPECT_TRUE(is_idle(events[1]));
}

}  // namespace
}  // namespace telvar::launch
