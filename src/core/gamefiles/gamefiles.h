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
#include "util/progress.h"
#include "util/result.h"

namespace telvar::gamefiles {

namespace fs = std::filesystem;

// True unless `downloadMirror` is exactly "official" (missing counts as "mirror").
bool use_mirror_for(const std::optional<std::string>& download_mirror);
// "Official (Mojang)" or "Mirror ({mirror label address})".
std::string mirror_label(const Config& c, bool use_mirror);

struct GameDownloads;

// What every step of one batch of game files shares: the core (configuration, runtime, platform
// profile), the game folder, the game version, the download mirror choice, where progress goes
// (stages "assets" and "libraries": done and total objects) and the batch's downloaders (null:
// each step makes downloaders of its own).
struct StepContext {
  Core& core;
  fs::path game_dir;
  std::string version;  // the folder versions/{version} and its files; steps that need it check it
  bool use_mirror = true;
  ProgressSink progress = {};
  GameDownloads* downloads = nullptr;
};

Result<Json> load_version_json(const StepContext& step);
Result<fs::path> ensure_client_jar(const StepContext& step, const Json& version_json);
// Reports "assets" 0 of the queued count first, then every 25th finished object and the last.
Status install_assets(const StepContext& step, const Json& version_json);

// The logging configuration the version names (`logging.client`): its file brought to
// assets/log_configs/{id} and checked like any game file, and its JVM option with "${path}"
// replaced by that file's path. None when the version names no usable one.
Result<std::optional<std::string>> ensure_logging_config(const StepContext& step, const Json& version_json);

struct Libraries {
  std::vector<fs::path> class_path;  // the version's library jars, in order
  fs::path natives_dir;              // natives/{version}
};
// Reports "libraries" after each library that arrived.
Result<Libraries> install_libraries(const StepContext& step, const Json& version_json);

struct FabricProfile {
  std::string main_class;
  std::vector<fs::path> libraries;
};
Result<FabricProfile> install_fabric_profile(const StepContext& step, const std::optional<std::string>& loader_version);

// The main class of the plain game: the version JSON's `mainClass` when text, else the default.
std::string version_main_class(const Json& version_json);
// True when the launch's `loader` (lower-cased, not trimmed) asks for Fabric.
bool is_fabric_loader(const std::string& loader);
// The class path in launch order: the version's libraries, then Fabric's (when given), then the
// client jar. Entries are never merged, also when two name the same library.
std::vector<fs::path> launch_class_path(const Libraries& libraries, const FabricProfile* fabric,
                                        const fs::path& client_jar);

}  // namespace telvar::gamefiles
