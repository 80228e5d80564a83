// The installed modpacks: the folder `lumo-modpacks` in the game folder with one folder per pack,
// the record file `installed_modpacks.json`, the step that makes a pack's mods the game's mods,
// and the shapes every install shares (the `modpack-status` event, the install answer).
//
// No operation here reports a failure: each one ignores what it cannot do, and the calling
// install goes on. Nothing is kept in memory; every call reads the disk anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle/app_handle.h"
#include "config.h"
#include "util/json.h"
#include "util/result.h"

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

// Replaces the game's `mods` by a copy of the pack's `mods` (an empty folder when it has none).
// The copy is built beside the old folder and takes its name by renames, so a process killed
// meanwhile leaves the old set or the new one, never a part; what such a kill left beside it is
// removed by the next apply. One apply at a time in the whole process. Deleting never follows
// a link.
void apply_modpack_mods(const Config& c, std::string_view pack_id);
// Copies the tree below `source` into `target`; links are skipped, never followed. `on_file`
// is called after each file copied.
void copy_dir_contents(const fs::path& source, const fs::path& target, const std::function<void()>& on_file = {});
// A new folder "{stem}{six random letters or digits}" in `parent`, made only by an exclusive
// create (a name that stands is never taken; another is drawn). Failure: the system's text.
Result<fs::path> make_fresh_folder(const fs::path& parent, const std::string& stem, unsigned mode);
// Deletes `p` with everything below it, going on past what cannot be deleted; a link is
// removed itself, never followed.
void remove_tree(const fs::path& p);
// What the extractions of one install may write together.
struct ExtractBudget {
  uint64_t limit = 0;
  uint64_t used = 0;  // bytes of the files written so far
};
// Writes the file entries of the ZIP archive found below `prefix` into `target`. Entry paths
// that would leave the target are skipped, and so is an entry whose way leads through a link
// below `target` (the folders on the way are created as real folders), one the reader cannot
// open, one that brings more bytes than its header declares, and one whose bytes break off:
// each file is written under a temporary name and renamed over the target only when whole, so a
// skipped entry keeps what stood at its target. With a `budget`, an entry that does not fit in
// what is left ends the extraction before anything of it is written, with
// "ek dosyalar acilamadi: {} bayt siniri asildi" (the limit). Nothing else fails.
Status extract_zip_folder(const fs::path& archive, std::string_view prefix, const fs::path& target,
                          ExtractBudget* budget = nullptr);

// `modpack-status` {message, progress?: {completed, total}, state}; a failed send is ignored.
struct ProgressCount {
  uint64_t completed = 0;
  uint64_t total = 0;
};
Json modpack_status_payload(const std::string& state, const std::string& message,
                            const std::optional<ProgressCount>& progress = std::nullopt);
void send_modpack_status(AppHandle* app, const std::string& state, const std::string& message,
                         const std::optional<ProgressCount>& progress = std::nullopt);
// "Modlar indiriliyor ({}/{})..." with its progress.
void send_mods_progress(AppHandle* app, uint64_t completed, uint64_t total);

// The answer of a successful install: {success: true, name} (name only when given).
Json install_result(const std::optional<std::string>& name);

}  // namespace telvar::modpack
