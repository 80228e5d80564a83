// The launcher's data folder ("telvar-launcher" in the roaming folder of `Config`): settings,
// sign-in record, token key and caches live there.
#pragma once

#include <filesystem>

#include "config.h"

namespace telvar {

// The folder, created on demand; "./data" when the configuration names no roaming folder.
std::filesystem::path data_dir(const Config& c);

}  // namespace telvar
