// The step that makes a pack's mods the game's mods.
#pragma once

#include <string_view>

#include "config.h"

namespace telvar::modpack {

// Replaces the game's `mods` by a copy of the pack's `mods` (an empty folder when it has none).
// The copy is built beside the old folder and takes its name by renames, so a process killed
// meanwhile leaves the old set or the new one, never a part; what such a kill left beside it is
// removed by the next apply. One apply at a time in the whole process. Deleting never follows
// a link. Failures are ignored: the install goes on.
void apply_modpack_mods(const Config& c, std::string_view pack_id);

}  // namespace telvar::modpack
