// The installed modpacks: the folder `lumo-modpacks` in the game folder with one folder per pack,
// and the record file `installed_modpacks.json`.
//
// No operation here reports a failure: each one ignores what it cannot do, and the calling
// install goes on. Nothing is kept in memory; every call reads the disk anew.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "config.h"
#include "util/json.h"

namespace telvar::modpack {

namespace fs = std::filesystem;

// The modpack folder below the game folder, created on every call (failures ignored).
fs::path modpacks_dir(const Config& c);
// The pack folder's name made from a pack id: full lower-casing; letters (Alphabetic), numbers
// (Nd, Nl, No) and "_" kept, every other character one "-"; "-" trimmed at both ends; "pack"
// when nothing is left.
std::string modpack_folder_name(std::string_view pack_id);
// The pack folder of a pack id (not created).
fs::path pack_folder(const Config& c, std::string_view pack_id);

// The record file's JSON value, whatever its kind; an empty object when the file is missing,
// unreadable or not JSON.
Json load_installed_modpacks(const Config& c);
// Stores `record` under `pack_id` (when the file holds an object) and rewrites the file through
// a temporary file and a rename. Saves of the whole process never overlap.
void save_installed_modpack(const Config& c, const std::string& pack_id, const Json& record);
// The record file's text for a value: pretty, two spaces, keys in byte order, no final newline.
std::string record_file_text(const Json& v);

}  // namespace telvar::modpack
