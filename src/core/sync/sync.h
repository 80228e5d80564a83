// Client mod-set synchronisation: brings a game folder in line with the community's client
// manifest (missing or changed files downloaded, at most 16 at a time, each verified), then
// leaves in the five content folders only the listed files. Progress goes to the page as
// `mods-sync-progress` events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace telvar {
struct Core;
}

namespace telvar::sync {

inline constexpr const char* kProgressEvent = "mods-sync-progress";

// The event payload, compact, keys in this order: stage, current, total, file.
Json sync_progress(const std::string& stage, uint64_t current, uint64_t total, const std::string& file);
// "Загрузка клиента: {percent}% ({done}/{total})", percent = done * 100 / total, at most 100.
std::string download_stage(uint64_t done, uint64_t total);

// The whole synchronisation. `game_dir` is used as sent. A second call for the same folder
// waits until the first has ended; other folders run side by side. Failures: the system's text
// when the folder cannot be created, the manifest texts (sync/manifest.h), an unsafe entry path
// (sync/plan.h), or the text of the download that failed first (sync/download.h); after a
// failed download nothing is deleted.
Status sync_mods(Core& core, const std::string& game_dir, const std::string& manifest_url);

// How many synchronisations are waiting for `game_dir` to be released (for tests).
size_t waiting_for_folder(const std::filesystem::path& game_dir);

}  // namespace telvar::sync
