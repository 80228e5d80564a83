// Game files of one version in the game folder: the version JSON, the client jar, assets,
// libraries, native libraries and the Fabric profile. Every step answers its value or a failure
// text that ends the launch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::gamefiles {

namespace fs = std::filesystem;

// True unless `downloadMirror` is exactly "official" (missing counts as "mirror").
bool use_mirror_for(const std::optional<std::string>& download_mirror);
// "Official (Mojang)" or "Mirror ({mirror label address})".
std::string mirror_label(const Config& c, bool use_mirror);

Result<Json> load_version_json(Core& core, const fs::path& game_dir, const std::string& version, bool use_mirror);
Result<fs::path> ensure_client_jar(Core& core, const fs::path& game_dir, const std::string& version,
                                   const Json& version_json, bool use_mirror);
Status install_assets(Core& core, const fs::path& game_dir, const Json& version_json, bool use_mirror);

struct Libraries {
  std::vector<fs::path> class_path;  // the version's library jars, in order
  fs::path natives_dir;              // natives/{version}
};
Result<Libraries> install_libraries(Core& core, const fs::path& game_dir, const std::string& version,
                                    const Json& version_json, bool use_mirror);

struct FabricProfile {
  std::string main_class;
  std::vector<fs::path> libraries;
};
Result<FabricProfile> install_fabric_profile(Core& core, const fs::path& game_dir, const std::string& version,
                                             const std::optional<std::string>& loader_version, bool use_mirror);

}  // namespace telvar::gamefiles
