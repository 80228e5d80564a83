// Installing one file (release) of a CurseForge modpack: the archive, its `manifest.json`, the
// file numbers turned into download addresses by the proxy (50 to a request), the files five at
// a time into the pack folder, the override folder, the record, the pack's mods made the game's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::modpack {

// Answers {success: true, name}; reports through `modpack-status`.
Result<Json> install_curseforge_pack(Core& core, const std::string& pack_id, const Json& file_data,
                                     const std::string& proxy_base_url, const std::optional<Json>& meta);

// The file numbers of the manifest's `files`: each `fileID` that is a whole number fitting a
// signed 64-bit integer (nothing else of an element is read). `skipped` counts the elements
// left out.
std::vector<int64_t> collect_file_ids(const Json* files, uint64_t* skipped = nullptr);
// The `id` texts of the manifest's `modLoaders`.
Json collect_loader_ids(const Json* loaders);

// The record written for a pack.
Json curseforge_record(const std::string& pack_id, const Json& file_data, const std::optional<Json>& meta,
                       const Json& manifest, uint64_t file_count);

}  // namespace telvar::modpack
