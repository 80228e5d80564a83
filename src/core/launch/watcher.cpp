/*
 * Follows a started game from its first output to its exit. watch_game_process hands each pipe to
 * a reader task on the blocking pool and then blocks in wait(). The readers share one loop and
 * append to the same log, so lines of the two streams can interleave. They are not joined, so
 * "data" events may still follow the "close" event.
 */
#include "launch/watcher.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "launch/launch_log.h"
#include "runtime/runtime.h"
#include "util/text.h"

namespace telvar::launch {

namespace {

void read_game_output(const std::shared_ptr<AppHandle>& app, const std::filesystem::path& log_path, int fd,
                      bool is_stderr) {
  bool forwarding = true;
  auto forward = [&](std::string_view line) {
    if (!is_valid_utf8(line)) {
      forwarding = false;
      return;
    }
    // The "[STDERR] " mark goes into the log only; the page receives the bare line from either
    // stream.
    append_log_line(log_path, is_stderr ? "[STDERR] " + std::string(line) : std::string(line));
    if (app) send_launch_event(*app, "data", Json(std::string(line)));
  };

  std::string pending;
  size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  char buf[8192];
  while (true) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) {
      // A last line without a line feed is still a line.
      if (forwarding && !pending.empty()) forward(pending);
      break;
    }
    if (!forwarding) continue;  // drained: the game must never block on a full pipe
    pending.append(buf, static_cast<size_t>(r));
    size_t start = 0;
    // Reads of "ab\ncd" and then "e\n": the first forwards "ab" and keeps "cd" with `scanned` at
    // 2; the second finds the line feed at index 3 and forwards "cde". Starting at `scanned`
    // avoids searching a long unfinished line again on each read.
    for (size_t nl; forwarding && (nl = pending.find('\n', scanned)) != std::string::npos;) {
      size_t end = nl;
      // One carriage return before the line feed is dropped. The guard keeps an empty line from
      // looking at the byte before its start.
      if (end > start && pending[end - 1] == '\r') --end;
      forward(std::string_view(pending).substr(start, end - start));
      start = scanned = nl + 1;
    }
    if (!forwarding) {
      // Nothing is appended after this point, so the buffer's memory is given back.
      pending.clear();
      pending.shrink_to_fit();
    } else {
      pending.erase(0, start);
    }
    scanned = pending.size();
  }
  ::close(fd);
}

}  // namespace

void read_game_stdout(std::shared_ptr<AppHandle> app, std::filesystem::path log_path, int fd) {
  read_game_output(app, log_path, fd, false);
}

void read_game_stderr(std::shared_ptr<AppHandle> app, std::filesystem::path log_path, int fd) {
  read_game_output(app, log_path, fd, true);
}

void watch_game_process(Core& core, std::shared_ptr<platform::ChildProcess> game, std::filesystem::path log_path,
                        std::shared_ptr<LaunchManager> manager) {
  std::shared_ptr<AppHandle> app = core.app;
  // A negative descriptor means there is no pipe to read, so no reader is started.
  if (int out = game->take_stdout(); out >= 0) {
    core.runtime->spawn_blocking([app, log_path, out] { read_game_stdout(app, log_path, out); });
  }
  if (int err = game->take_stderr(); err >= 0) {
    core.runtime->spawn_blocking([app, log_path, err] { read_game_stderr(app, log_path, err); });
  }

  const platform::ChildProcess::Exit exit = game->wait();
  // Cleared before "close" is sent, so a page that answers that event with a new launch finds the
  // flag free.
  if (manager) manager->game_ended();
  if (app) bring_back_window(*app);
  const int code = exit.ok ? exit.code : 0;
  append_log_line(log_path, "[ИНФО] Игра закрыта. Код выхода: " + std::to_string(code));
  if (app) {
    send_launch_event(*app, "close", Json(code));
    send_launch_status(*app, "idle", "Minecraft закрыт.");
  }
}

}  // namespace telvar::launch
