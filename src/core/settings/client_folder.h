// Client-folder tools: measure, clear and move the game client's own entries below a folder.
// The file digest the mod synchronisation compares with its manifest is `file_sha256_hex` of
// util/digest.h (streams the file).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/profile.h"
#include "util/digest.h"
#include "util/result.h"

namespace telvar::settings {

// The client's entries directly below a game folder, in the order every tool visits them.
inline constexpr std::array<std::string_view, 17> CLIENT_ENTRIES = {"mods",        "versions",      "libraries",
                                                                    "assets",      "natives",       "runtime",
                                                                    "config",      "resourcepacks", "shaderpacks",
                                                                    "datapacks",   "kubejs",        "saves",
                                                                    "screenshots", "logs",          "crash-reports",
                                                                    "options.txt", "servers.dat"};

// Total length in bytes of the entries; what cannot be read adds nothing, links inside the
// trees are neither followed nor counted.
uint64_t client_disk_usage_blocking(std::string path);
// Deletes the entries; stops at the first failure with "Не удалось удалить папку {}: {}" or
// "Не удалось удалить файл {}: {}".
Status clear_client_files_blocking(std::string path);
// Copies every entry into the new folder, then deletes it from the old one. True when at least
// one entry was moved. An entry (through a link) inside the new folder, or around it, is refused
// with "Нельзя переносить папку саму в себя." before anything moves. A failing copy names the
// item: "Не удалось перенести {path below the old folder}: {}"; a file entry that cannot be
// deleted after its copy: "Не удалось удалить файл {}: {}".
Result<bool> move_client_files_blocking(std::string old_path, std::string new_path);
// The command's body: trims both texts; blank or the same folder name (same_folder_name on this
// system) answers false at once.
Result<bool> move_client_files(std::string old_path, std::string new_path);
// Two folder texts name the same folder as the system compares names: ASCII letter case aside on
// Windows, byte for byte on Linux, where letter case makes another folder.
bool same_folder_name(std::string_view a, std::string_view b, platform::Os os);

// Copies the tree below `source` into `target` (created with its parents), replacing files and
// links of the same name. Links are copied as links with the same target, never followed.
// Failure: the system's text.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// The spelled test: one path lies inside the other (or both name the same folder), compared
// component by component as `os` splits paths; ".." is not resolved.
bool paths_nest(std::string_view a, std::string_view b, platform::Os os);
// The test on disk: canonical forms nest, or one folder is an existing ancestor of the other
// (also where canonical forms keep another spelling, as on case-insensitive file systems).
bool folders_nest_on_disk(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace telvar::settings
