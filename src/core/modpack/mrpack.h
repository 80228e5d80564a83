// Installing one version of a Modrinth modpack (a ".mrpack" archive): the archive, its
// `modrinth.index.json`, the listed files five at a time into the pack folder, the override
// folders, the record, and the pack's mods made the game's mods.
#pragma once

#include <optional>
#include <string>

#include "core.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::modpack {

// Answers {success: true, name}; reports through `modpack-status`.
Result<Json> install_mrpack(Core& core, const std::string& pack_id, const Json& version_data,
                            const std::optional<Json>& meta);

// The record written for a pack (an `InstalledModpack`) from the version, the display data and
// the archive's index.
Json mrpack_record(const std::string& pack_id, const Json& version_data, const std::optional<Json>& meta,
                   const Json& index);

}  // namespace telvar::modpack
