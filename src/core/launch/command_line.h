// The argument list the game's Java process is started with, and its masked copy for the page
// and the launch log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace telvar::launch {

struct LaunchArgumentsInput {
  std::optional<uint32_t> memory;        // gigabytes; none: 4
  std::optional<std::string> java_args;  // extra JVM options, cut at Unicode white space
  std::string game_version;
  std::filesystem::path game_dir;
  std::filesystem::path natives_dir;
  std::vector<std::filesystem::path> jars;  // libraries, loader jars, then the client jar
  char classpath_separator = ':';
  std::optional<std::string> logging_argument;  // the version's logging option, last before the main class
  std::string main_class;
  const Json* version_json = nullptr;  // only its assetIndex.id is read
  std::string player_name;
  std::string uuid;
  std::string access_token;
  std::string user_type;
};

// The full list: heap sizes, natives folder, class path, the extra JVM options, the main class
// and the nine game argument pairs. Touches no file and cannot fail.
std::vector<std::string> build_launch_arguments(const LaunchArgumentsInput& in);

// Paths as text, lossy: anything that is not valid Unicode becomes U+FFFD.
std::vector<std::string> path_list_to_strings(const std::vector<std::filesystem::path>& paths);

// "[REDACTED]" for an argument that is exactly the token or exactly the UUID; else a copy.
std::string redact_launch_arg(const std::string& arg, const std::string& access_token, const std::string& uuid);
std::vector<std::string> redact_launch_args(const std::vector<std::string>& args, const std::string& access_token,
                                            const std::string& uuid);

}  // namespace telvar::launch
