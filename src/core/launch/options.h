// The argument of the `launch` command: which game version to start, with which loader and how
// much memory, and how the launcher behaves around the game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace telvar::launch {

struct LaunchOptions {
  std::string loader;
  std::string mcVersion;
  std::optional<uint32_t> memory;           // gigabytes; none: 4
  std::optional<std::string> forgeVersion;  // accepted, not used
  std::optional<std::string> fabricLoaderVersion;
  std::optional<std::string> javaArgs;
  std::optional<bool> openConsole;            // none: false
  std::optional<bool> closeOnLaunch;          // none: false
  std::optional<std::string> downloadMirror;  // none: "mirror"

  uint32_t memory_or_default() const { return memory.value_or(4); }
  bool open_console() const { return openConsole.value_or(false); }
  bool close_on_launch() const { return closeOnLaunch.value_or(false); }
  std::string download_mirror_text() const { return downloadMirror.value_or("mirror"); }
};

// Reads a `LaunchOptions` from an object (keys in byte order, unknown keys skipped) or from an
// array of exactly nine values in field order. The failure is the reader's cause text, e.g.
// "missing field `loader`" or "invalid type: string \"x\", expected struct LaunchOptions".
Result<LaunchOptions> parse_launch_options(const Json& value);

}  // namespace telvar::launch
