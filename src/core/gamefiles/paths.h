// Paths and value rules shared by the game file steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace telvar::gamefiles {

namespace fs = std::filesystem;

// The game version names a folder and files: it must be one safe path component.
Status check_game_version(const std::string& version);

// versions/{v}
fs::path version_dir(const fs::path& game_dir, const std::string& version);

// Creates `dir` with its missing parents; failure: the system's error text alone.
Status create_folder(const fs::path& dir);

// The text at `key` when it is a relative path that stays below the folder it is joined to;
// anything else (not text, a root, a drive, "..") counts as missing.
std::optional<std::string> safe_relative_text(const Json& obj, std::string_view key);

// The size at `key` when it is a non-negative integer.
std::optional<uint64_t> json_size(const Json& obj, std::string_view key);

}  // namespace telvar::gamefiles
