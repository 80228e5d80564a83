// The step that makes a pack's mods the game's mods.
#pragma once

#include <filesystem>
#include <string_view>

#include "config.h"

namespace telvar::modpack {

// Replaces the game's `mods` by a copy of the pack's `mods` (an empty folder when it has none).
// The copy is built beside the old folder, in a marked folder of the apply's own
// (`OwnFolder`, "mods.new-XXXXXX"), and takes its name by renames, so a process killed
// meanwhile leaves the old set or the new one, never a part; the own folder such a kill left is
// removed by the next apply, while the player's entries beside `mods` (a backup "mods.old-1.19",
// a note "mods.new-ideas.txt") are never touched, whatever they are called. One apply at a time
// in the whole process. Deleting never follows a link. Failures are ignored: the install goes
// on.
void apply_modpack_mods(const Config& c, std::string_view pack_id);

// Makes `target` hold what the folder `fresh` holds, by renames where it can, so that a process
// killed meanwhile leaves the old content or the new, never a part: one exchange where the system
// swaps two names at once (the old content then stands at `fresh`), else `target` renamed to
// `aside` and `fresh` to `target`; where `fresh` cannot be renamed (another file system),
// `target` is emptied and `fresh` copied into it. What stood at `target` (a link is moved,
// never followed) ends at `fresh` or `aside`, or is deleted: the caller removes both.
void replace_folder(const std::filesystem::path& fresh, const std::filesystem::path& target,
                    const std::filesystem::path& aside);

}  // namespace telvar::modpack
