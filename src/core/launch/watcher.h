// Watching a started game: one reader per output stream forwards every line to the page and
// the launch log; when the game ends the launcher is made ready for the next launch.
#pragma once

#include <filesystem>
#include <memory>

#include "core.h"
#include "launch/state.h"
#include "platform/platform.h"

namespace telvar::launch {

// Waits for the game to end (run it on the blocking pool). Starts the two readers first, then:
// flag cleared, window "main" brought back, exit code logged, "close" event, state "idle".
void watch_game_process(Core& core, std::shared_ptr<platform::ChildProcess> game, std::filesystem::path log_path,
                        std::shared_ptr<LaunchManager> manager);

// Read one output pipe (taking ownership of `fd`) to its end through an 8 KiB buffer, one line
// at a time. Each line is logged (stderr lines behind "[STDERR] ") and sent as a "data" event.
// A line that is not valid UTF-8 ends the forwarding of that stream; the rest of it is still
// read and thrown away, so the game never blocks on a full pipe.
void read_game_stdout(std::shared_ptr<AppHandle> app, std::filesystem::path log_path, int fd);
void read_game_stderr(std::shared_ptr<AppHandle> app, std::filesystem::path log_path, int fd);

}  // namespace telvar::launch
