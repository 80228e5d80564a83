// Java runtimes: the major version a game needs, the installations on this computer, and the
// launcher's own runtime installed below the game folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "util/result.h"

namespace telvar::java {

uint32_t required_java_major(std::string_view game_version);

struct JavaInstallation {
  std::string path;
  uint32_t major;
};

struct FoundJava {
  std::optional<std::string> path;  // an installed Java new enough, or none
  uint32_t required_major;
};

// Searches the computer (and the game folder's runtime folder) for a Java new enough.
FoundJava find_installed_java(Core& core, const std::string& game_version);
// Installs the launcher's own runtime of `major` below the game folder (or finds it there);
// sends its "preparing" statuses. Answers the Java executable's path.
Result<std::string> install_java(Core& core, uint32_t major);

}  // namespace telvar::java
