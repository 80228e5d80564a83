/*
 * Writes the per-launch log and opens a terminal that follows it. The two sides share nothing but
 * the file: writers append whole lines by path, and the console runs a generated script that tails
 * that path. start_launch_log() creates the file, so it belongs before open_game_console().
 * Logging and the console are both optional to a launch, so their write and start failures are not
 * reported.
 */
#include "launch/launch_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "data_folder.h"
#include "platform/platform.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::launch {

namespace {

// Parentheses matter here: with braces the 54 would be taken as a character, giving the
// two-character text "6=".
const std::string kRule(54, '=');

std::tm to_local(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Fills the caller's own struct, unlike `localtime`, whose shared buffer another thread could
  // overwrite.
  localtime_r(&tt, &tm);
  return tm;
}

std::string format_time(const std::tm& tm, const char* pattern) {
  char buf[64];
  // strftime returns 0 when the text does not fit, which gives an empty string. The patterns used
  // here need 19 characters.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string launch_log_file_name(const std::tm& local) {
  return "launcher-" + format_time(local, "%Y-%m-%d_%H-%M-%S") + ".log";
}

std::vector<std::string> launch_log_header(const std::tm& local, const fs::path& log_path) {
  return {
      kRule,
      "TELVAR Launcher console | " + format_time(local, "%Y-%m-%d %H:%M:%S"),
      "Java output and errors show up here when the game starts.",
      "Type exit to close the window.",
      "Log file: " + path_to_string_lossy(log_path),
      kRule,
  };
}

fs::path start_launch_log(Core& core, const fs::path& game_dir) {
  const fs::path logs = game_dir / "logs";
  std::error_code ec;
  // The error code overload keeps a failure from throwing; the appends that follow then simply
  // fail to open the file.
  fs::create_directories(logs, ec);
  const fs::path log_path = logs / launch_log_file_name(to_local(core.clock()));
  // The header's time is a second reading of the clock.
  for (const auto& line : launch_log_header(to_local(core.clock()), log_path)) append_log_line(log_path, line);
  return log_path;
}

void append_log_line(const fs::path& log_path, const std::string& line) {
  // O_APPEND moves each write to the current end of the file, whoever wrote last. O_CLOEXEC keeps
  // a process started meanwhile from inheriting the descriptor.
  int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines of the readers, the launch and the watcher never interleave.
  std::string data = line;
  data += '\n';
  size_t off = 0;
  while (off < data.size()) {
    // A short write continues from `off` and an interrupted one is retried; any other error drops
    // the rest of the line.
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    off += static_cast<size_t>(w);
  }
  ::close(fd);
}

std::string console_starter_bat(const std::string& log_path_text) {
  // `-LiteralPath` stops brackets in a folder name from acting as wildcards. The last 300 lines
  // are shown first, then new ones as they arrive.
  const std::string tail = "Get-Content -LiteralPath '" + replace_all(log_path_text, "'", "''") +
                           "' -Encoding UTF8 -Wait -Tail 300";
  return "@echo off\r\n"
         "mode con: cols=130 lines=55\r\n"
         "title Lumo Launcher - Game Console\r\n"
         "powershell -NoExit -NoProfile -ExecutionPolicy Bypass -Command \"" +
         tail + "\"\r\n";
}

std::vector<std::string> console_starter_bat_command(const std::string& bat_path_text) {
  return {"/c", "start", "", bat_path_text};
}

// A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
// added and the word reopened: it's becomes 'it'\''s'.
std::string sh_single_quote(const std::string& text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

std::string console_starter_sh(const fs::path& log_path) {
  // `-F` follows the path by name and keeps retrying if the file is absent. `exec` replaces the
  // shell, so the terminal is left running `tail` itself.
  return "#!/bin/sh\n"
         "printf '\\033]0;%s\\007' 'Lumo Launcher - Game Console'\n"
         "exec tail -n 300 -F -- " +
         sh_single_quote(log_path.native()) + "\n";
}

const std::vector<std::string>& console_terminals() {
  static const std::vector<std::string> names = {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal",
                                                 "xterm"};
  return names;
}

std::vector<std::string> terminal_run_args(const std::string& terminal, const fs::path& script) {
  if (terminal == "gnome-terminal") return {"--", script.native()};
  if (terminal == "xfce4-terminal") return {"-x", script.native()};
  return {"-e", script.native()};
}

void open_game_console(Core& core, const fs::path& log_path) {
  if (core.profile->os == platform::Os::Windows) {
    // A batch file that the command interpreter opens in a console window of its own.
    const fs::path bat = data_dir(core.config) / "console-starter.bat";
    if (!write_file_atomic(bat, console_starter_bat(path_to_string_lossy(log_path))).ok()) return;
    platform::SpawnSpec spec;
    spec.program = "cmd.exe";
    spec.args = console_starter_bat_command(path_to_string_lossy(bat));
    spec.detached = true;
    (void)core.platform->spawn(spec);
    return;
  }
  const fs::path script = data_dir(core.config) / "console-starter.sh";
  // The terminal runs the script directly through its `#!` line, so the owner needs the execute
  // bit.
  if (!write_file_atomic(script, console_starter_sh(log_path), 0700).ok()) return;
  for (const auto& name : console_terminals()) {
    auto program = core.platform->find_program(name);
    if (!program) continue;
    platform::SpawnSpec spec;
    spec.program = *program;
    spec.args = terminal_run_args(name, script);
    spec.null_output = true;
    spec.detached = true;
    (void)core.platform->spawn(spec);
    // The first terminal found is the only one tried, even if starting it fails.
    return;
  }
}

}  // namespace telvar::launch
