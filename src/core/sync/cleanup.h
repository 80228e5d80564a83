// After a successful synchronisation the five content folders hold exactly the listed files:
// every other file below them is deleted. Nothing elsewhere in the game folder is touched.
#pragma once

#include <filesystem>
#include <string_view>

#include "sync/plan.h"

namespace telvar::sync {

// "mods", "resourcepacks", "shaderpacks", "datapacks", "kubejs", in the order they are cleaned.
inline constexpr std::string_view kCleanedFolders[] = {"mods", "resourcepacks", "shaderpacks", "datapacks", "kubejs"};

// Walks each cleaned folder below `game_dir` to any depth (a link at the start is followed,
// links below it are not descended into) and deletes every regular file (links followed for the
// test) whose path is not in `expected`. Folders are never removed; unreadable entries and
// failed deletions are passed over. A plain file standing at a folder's name is a candidate too.
void clean_up(const fs::path& game_dir, const ExpectedSet& expected);

}  // namespace telvar::sync
