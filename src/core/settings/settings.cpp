/*
 * Reads, checks and writes the launcher's settings record and derives the game folder from it.
 * load_settings passes the file's text to parse_settings and replaces any failure by the defaults,
 * so its callers get a usable record in every case. Nothing is cached: game_dir reads the file
 * again on each call. Saving takes a JSON value directly, without going through LauncherSettings,
 * so known keys are not type-checked until the next load.
 */
#include "settings/settings.h"

#include <set>

#include "core.h"
#include "data_folder.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::settings {

namespace {

// Keep this list in step with the branches of parse_settings. It decides which repeated keys are
// refused, so a key handled there but absent here could appear twice without an error.
const char* const kKnownKeys[] = {
    "gameDir", "modpackUrls",     "javaArgs",  "password", "openConsole",   "serverListUrl", "curseforgeProxyUrl",
    "memory",  "activeModpackId", "mcVersion", "loader",   "loaderVersion", "freePanorama",  "panoramaDim"};

bool is_known_key(const std::string& k) {
  for (const char* kk : kKnownKeys)
    if (k == kk) return true;
  return false;
}

}  // namespace

std::vector<std::string> default_modpack_urls(const Config& c) { return {c.community.default_server_list}; }

// Fields not set here keep their initial state: empty strings, false, or no value.
LauncherSettings default_settings(const Config& c) {
  LauncherSettings s;
  s.gameDir = path_to_string_lossy(c.folders.default_game_dir);
  s.modpackUrls = default_modpack_urls(c);
  s.serverListUrl = c.community.default_server_list;
  s.curseforgeProxyUrl = c.community.default_curseforge_proxy;
  return s;
}

Result<LauncherSettings> parse_settings(std::string_view text, const Config& c) {
  StrictJsonOptions o;
  o.refuse_bom = true;
  o.top_must_be_object = true;
  o.max_depth = 127;
  // A second "memory" at depth 1 fails the read, while a repeated unknown key, or "memory"
  // repeated inside a nested object, does not.
  o.duplicate_refused = [](int depth, const std::string& key) { return depth == 1 && is_known_key(key); };
  TRY(Json j, parse_json_strict(text, o));

  // Unlike in default_settings, gameDir is not filled in beforehand. A missing key leaves it
  // without a value, and game_dir then uses the default folder.
  LauncherSettings s;
  // Members whose keys are missing.
  s.modpackUrls = default_modpack_urls(c);
  s.serverListUrl = c.community.default_server_list;
  s.curseforgeProxyUrl = c.community.default_curseforge_proxy;

  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    if (k == "gameDir") {
      TRY(s.gameDir, json_to_opt_string(v));
    } else if (k == "modpackUrls") {
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      // The file's list replaces the default one instead of extending it, so an empty array gives
      // an empty list.
      s.modpackUrls.clear();
      for (const auto& e : v) {
        TRY(std::string t, json_to_string(e));
        s.modpackUrls.push_back(std::move(t));
      }
    } else if (k == "javaArgs") {
      TRY(s.javaArgs, json_to_string(v));
    } else if (k == "password") {
      TRY(s.password, json_to_string(v));
    } else if (k == "openConsole") {
      TRY(s.openConsole, json_to_bool(v));
    } else if (k == "serverListUrl") {
      TRY(s.serverListUrl, json_to_string(v));
    } else if (k == "curseforgeProxyUrl") {
      // The default set above survives only when the key is missing. A key that is present
      // replaces it, even when the conversion yields no value.
      TRY(s.curseforgeProxyUrl, json_to_opt_string(v));
    } else if (k == "memory") {
      TRY(s.memory, json_to_opt_u32(v));
    } else if (k == "activeModpackId") {
      TRY(s.activeModpackId, json_to_opt_string(v));
    } else if (k == "mcVersion") {
      TRY(s.mcVersion, json_to_opt_string(v));
    } else if (k == "loader") {
      TRY(s.loader, json_to_opt_string(v));
    } else if (k == "loaderVersion") {
      TRY(s.loaderVersion, json_to_opt_string(v));
    } else if (k == "freePanorama") {
      TRY(s.freePanorama, json_to_opt_bool(v));
    } else if (k == "panoramaDim") {
      TRY(s.panoramaDim, json_to_opt_u32(v));
    } else {
      // Unknown keys are kept with their values, so settings_to_json can hand them back and a load
      // followed by a save does not drop them.
      s.extra[k] = v;
    }
  }
  return s;
}

Json settings_to_json(const LauncherSettings& s) {
  auto opt = [](const auto& o) -> Json { return o ? Json(*o) : Json(nullptr); };
  Json j = Json::object();
  j["gameDir"] = opt(s.gameDir);
  j["modpackUrls"] = s.modpackUrls;
  j["javaArgs"] = s.javaArgs;
  j["password"] = s.password;
  j["openConsole"] = s.openConsole;
  j["serverListUrl"] = s.serverListUrl;
  j["curseforgeProxyUrl"] = opt(s.curseforgeProxyUrl);
  j["memory"] = opt(s.memory);
  j["activeModpackId"] = opt(s.activeModpackId);
  j["mcVersion"] = opt(s.mcVersion);
  j["loader"] = opt(s.loader);
  j["loaderVersion"] = opt(s.loaderVersion);
  j["freePanorama"] = opt(s.freePanorama);
  j["panoramaDim"] = opt(s.panoramaDim);
  // For a parsed record this cannot overwrite the fields above, because parse_settings puts only
  // keys it does not know into `extra`.
  for (const auto& [k, v] : s.extra) j[k] = v;
  return j;
}

std::filesystem::path settings_path(const Config& c) { return data_dir(c) / "settings.json"; }

LauncherSettings load_settings(const Config& c) {
  auto p = settings_path(c);
  std::error_code ec;
  // A failed existence check also returns false, so it ends in the defaults just like a missing
  // file.
  if (!std::filesystem::exists(p, ec)) return default_settings(c);
  auto text = read_file(p);
  // An unreadable or malformed file is left as it is on disk; only the returned record falls back
  // to defaults.
  if (!text || !is_valid_utf8(*text)) return default_settings(c);
  auto s = parse_settings(*text, c);
  if (!s) return default_settings(c);
  return std::move(*s);
}

std::filesystem::path game_dir(const Config& c) {
  LauncherSettings s = load_settings(c);
  std::filesystem::path p = c.folders.default_game_dir;
  if (s.gameDir) {
    std::string t = trim_unicode(*s.gameDir);
    // A gameDir of spaces only trims to nothing and keeps the default folder.
    if (!t.empty()) p = std::filesystem::path(t);
  }
  std::error_code ec;
  // The error is not passed on: the path is returned even if the folder could not be created, so
  // callers must expect their first access to fail.
  std::filesystem::create_directories(p, ec);
  return p;
}

Status save_settings(const Config& c, const Json& value) {
  std::string text;
  try {
    // Serialising may throw. It happens before the file is touched, so a value that cannot be
    // written leaves the previous settings in place.
    text = dump_sorted(value, 2);
  } catch (const std::exception& e) {
    return fail(std::string("ayarlar json yapilamadi: ") + e.what());
  }
  // The settings carry a `password` field for the page: keep the file private to the user.
  auto st = write_file_atomic(settings_path(c), text, 0600);
  if (!st) return fail("ayarlar kaydedilemedi: " + st.error());
  return {};
}

}  // namespace telvar::settings
