// The launcher's settings (`settings.json` in the data folder of data_folder.h) and the game
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::settings {

struct LauncherSettings {
  std::optional<std::string> gameDir;
  std::vector<std::string> modpackUrls;
  std::string javaArgs;
  std::string password;
  bool openConsole = false;
  std::string serverListUrl;
  std::optional<std::string> curseforgeProxyUrl;
  std::optional<uint32_t> memory;
  std::optional<std::string> activeModpackId;
  std::optional<std::string> mcVersion;
  std::optional<std::string> loader;
  std::optional<std::string> loaderVersion;
  std::optional<bool> freePanorama;
  std::optional<uint32_t> panoramaDim;
  std::map<std::string, Json> extra;  // every other key of the file, with its value
};

std::vector<std::string> default_modpack_urls(const Config& c);
LauncherSettings default_settings(const Config& c);

// The strict read of a settings text: one bad value fails the whole record.
Result<LauncherSettings> parse_settings(std::string_view text, const Config& c);
// The fourteen keys in their order (absent values as null), then the other keys.
Json settings_to_json(const LauncherSettings& s);

std::filesystem::path settings_path(const Config& c);
LauncherSettings load_settings(const Config& c);
// The trimmed `gameDir` when it is not empty, else the default game folder; created on demand.
std::filesystem::path game_dir(const Config& c);

// save_settings' body: writes any JSON value, pretty, keys in byte order, through a temporary
// file and a rename.
Status save_settings(const Config& c, const Json& value);

}  // namespace telvar::settings
