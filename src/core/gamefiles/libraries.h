// The libraries and native libraries of a game version: rules, Maven paths, what to download and
// which archive entries are native libraries. The functions here are pure, so that both
// platform profiles can be checked on any system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::gamefiles {

namespace fs = std::filesystem;

// Whether a library's `rules` (the array, or null when there is none) let it be used on the
// profile's system.
bool library_rules_allow(const Json* rules, const platform::Profile& profile);

// "group:artifact:version" -> "group/as/folders/artifact/version/artifact-version.jar"; parts
// after the third are ignored. None for fewer than three parts, or when the path would leave
// the libraries folder.
std::optional<std::string> maven_path(std::string_view name);

struct PlannedDownload {
  std::string url;
  fs::path target;
  std::optional<std::string> sha1;
  std::optional<uint64_t> size;
};

struct LibraryPlan {
  std::vector<fs::path> class_path;        // in the version's order
  std::vector<fs::path> native_archives;   // in the version's order
  std::vector<PlannedDownload> downloads;  // each target once, first mention wins
};

// Reads the version JSON's `libraries` for the profile's system.
LibraryPlan plan_libraries(const Json& version_json, const fs::path& libraries_dir, const platform::Profile& profile);

// Whether an entry of a native archive is extracted: a file (not a folder) whose name ends in
// the profile's native extension (letter case counts) and stays below the natives folder.
bool native_entry_wanted(std::string_view name, bool is_folder, const platform::Profile& profile);

// Extracts the native libraries of one archive into `natives_dir`; files already there are
// left untouched.
Status extract_natives(const fs::path& archive, const fs::path& natives_dir, const platform::Profile& profile);

}  // namespace telvar::gamefiles
