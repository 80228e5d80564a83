// The record of installed modpacks (`lumo-modpacks/installed_modpacks.json` in the game folder).
#pragma once

#include <filesystem>

#include "config.h"
#include "util/json.h"

namespace telvar::modpack {

// The modpack folder below the game folder, created on demand (failures ignored).
std::filesystem::path modpacks_dir(const Config& c);
// The record file's JSON value, whatever its kind; an empty object when the file is missing,
// unreadable or not JSON. Never fails.
Json load_installed_modpacks(const Config& c);

// Free JSON values come out with the keys of every object in byte order.
Json sort_keys(const Json& v);

}  // namespace telvar::modpack
