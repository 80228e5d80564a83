/*
 * Builds the Java argument list from values the caller has already gathered, and makes a masked
 * copy of such a list. JVM options come first, then the main class, then the game's own arguments,
 * an order the `java` command depends on. Masking works on the finished list, so the real one
 * stays intact for starting the process.
 */
#include "launch/command_line.h"

#include <algorithm>

#include "util/text.h"

namespace telvar::launch {

std::vector<std::string> path_list_to_strings(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(path_to_string_lossy(p));
  return out;
}

std::vector<std::string> build_launch_arguments(const LaunchArgumentsInput& in) {
  const uint32_t max_heap = in.memory.value_or(4);
  // Half the maximum in whole gigabytes, at least 1: a maximum of 5 gives 2, and 1 gives 0, raised
  // to 1.
  const uint32_t min_heap = std::max<uint32_t>(max_heap / 2, 1);

  std::string class_path;
  const std::vector<std::string> jars = path_list_to_strings(in.jars);
  for (size_t i = 0; i < jars.size(); ++i) {
    if (i > 0) class_path += in.classpath_separator;
    class_path += jars[i];
  }

  // The game version stands in when there is no version JSON or it has no `assetIndex.id` text.
  std::string asset_index = in.game_version;
  if (in.version_json) {
    if (const Json* index = json_object(*in.version_json, "assetIndex")) {
      if (auto id = json_text(*index, "id")) asset_index = *id;
    }
  }

  std::vector<std::string> args = {
      "-Xmx" + std::to_string(max_heap) + "G",
      "-Xms" + std::to_string(min_heap) + "G",
      "-Djava.library.path=" + path_to_string_lossy(in.natives_dir),
      "-cp",
      class_path,
  };
  // Placed after the heap sizes, so a repeated `-Xmx` here wins on HotSpot, which takes the last
  // one.
  if (in.java_args) {
    for (auto& piece : split_unicode_whitespace(*in.java_args)) args.push_back(std::move(piece));
  }
  if (in.logging_argument) args.push_back(*in.logging_argument);
  const std::string game_dir = path_to_string_lossy(in.game_dir);
  const std::vector<std::string> game_args = {
      in.main_class,  "--username",    in.player_name,
      "--version",    in.game_version, "--gameDir",
      game_dir,       "--assetsDir",   path_to_string_lossy(in.game_dir / "assets"),
      "--assetIndex", asset_index,     "--uuid",
      in.uuid,        "--accessToken", in.access_token,
      "--userType",   in.user_type,    "--versionType",
      "release",
  };
  args.insert(args.end(), game_args.begin(), game_args.end());
  return args;
}

// Comparing whole arguments is enough for the list built above, where token and UUID are elements
// of their own.
std::string redact_launch_arg(const std::string& arg, const std::string& access_token, const std::string& uuid) {
  if (arg == access_token || arg == uuid) return "[REDACTED]";
  return arg;
}

std::vector<std::string> redact_launch_args(const std::vector<std::string>& args, const std::string& access_token,
                                            const std::string& uuid) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) out.push_back(redact_launch_arg(a, access_token, uuid));
  return out;
}

}  // namespace telvar::launch
