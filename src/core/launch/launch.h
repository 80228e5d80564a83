// The `launch` command's body: one launch at a time, the launch log, the account, Java, the game
// files, the command line, the game process, and the hand-over to the watcher.
#pragma once

#include <optional>
#include <string>

#include "core.h"
#include "launch/options.h"
#include "util/result.h"

namespace telvar::launch {

// Runs the whole launch. Success once the game process has started (the watcher takes over, or
// the application is asked to exit on close-on-launch); otherwise the failure text.
Status launch(Core& core, const LaunchOptions& options);

// `Some("...")` with double quotes and backslashes escaped, or `None`.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace telvar::launch
