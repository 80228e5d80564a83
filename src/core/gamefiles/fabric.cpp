/*
 * Prepares the Fabric loader for a game version: it settles on a loader version, obtains that
 * loader's profile and downloads the libraries the profile lists. The profile is read from the
 * version folder when a copy exists there and is otherwise fetched and stored. The result carries
 * the main class and the library paths in the order of the profile.
 */
#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "gamefiles/libraries.h"
#include "gamefiles/paths.h"
#include "loaders/loaders.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::gamefiles {

namespace {

// The loader version given by the launch when it holds more than white space, else the greatest
// listed one.
Result<std::string> fabric_loader_version(const Config& c, const std::string& version,
                                          const std::optional<std::string>& given) {
  // Trimming serves only the test; the given text itself is returned unchanged.
  if (given && !trim_unicode(*given).empty()) return *given;
  TRY(auto listed, loaders::fetch_fabric_loader_versions(c, version));
  if (listed.empty()) return fail("Версия Fabric не найдена");
  // Relies on the list arriving with the greatest version first.
  return listed.front();
}

Result<Json> fetch_fabric_profile(const Config& c, const net::Client& client, const std::string& version,
                                  const std::string& loader_version) {
  net::Outcome out = client.get(c.loaders.fabric_meta + "/v2/versions/loader/" + version + "/" + loader_version +
                                "/profile/json");
  // Only a failure before the headers is reported here. Once a status has arrived it is judged
  // first, so an HTTP error is named as such even if its body broke off.
  if (!out.ok() && !out.error->after_headers) return fail("Ошибка запроса профиля Fabric: " + out.error_text());
  long status = out.response.status;
  if (status < 200 || status > 299) return fail("Сервер Fabric вернул ошибку HTTP " + http_status_text(status));
  if (!out.ok()) return fail("Ошибка чтения профиля Fabric: " + out.error_text());
  auto profile = parse_json(out.response.body);
  if (!profile.ok()) return fail("Ошибка чтения профиля Fabric: " + profile.error());
  return std::move(*profile);
}

}  // namespace

Result<FabricProfile> install_fabric_profile(const StepContext& step,
                                             const std::optional<std::string>& loader_version) {
  const Config& c = step.core.config;
  const std::string& version = step.version;
  const fs::path& game_dir = step.game_dir;
  StepDownloads downloads(step);
  TRY_STATUS(check_game_version(version));
  TRY(std::string lv, fabric_loader_version(c, version, loader_version));
  // The version may come from the launch or from the server, and it becomes part of a file name
  // and an address below, so it is checked before both.
  if (!is_safe_component(lv)) return fail("Некорректная версия Fabric: " + lv);

  // Both versions are in the name, so each pair keeps its own profile and switching loaders does
  // not reuse the wrong one.
  const fs::path file = version_dir(game_dir, version) / ("fabric-profile-" + version + "-" + lv + ".json");
  Json profile;
  if (path_exists(file)) {
    TRY(std::string text, read_file(file));
    TRY(profile, parse_json(text));
  } else {
    TRY(profile, fetch_fabric_profile(c, downloads->metadata, version, lv));
    (void)write_via_tmp(file, dump_sorted(profile, 2));  // a profile that cannot be kept is fetched again
  }

  FabricProfile out;
  out.main_class = json_text(profile, "mainClass").value_or("net.fabricmc.loader.impl.launch.knot.KnotClient");
  const fs::path libraries_dir = game_dir / "libraries";
  if (const Json* libraries = json_array(profile, "libraries")) {
    for (const Json& lib : *libraries) {
      auto name = json_text(lib, "name");
      std::optional<std::string> mp = name ? maven_path(*name) : std::nullopt;
      // An entry without a name that maven_path can turn into a path has no target, so it is
      // passed over and is missing from the result.
      if (!mp) continue;
      const fs::path target = libraries_dir / *mp;
      const std::string repo = json_text(lib, "url").value_or(c.loaders.fabric_maven);
      // The repository and path are joined without a separator, so the repository address has to
      // end in a slash. The first library that fails ends the installation; those already
      // downloaded are found present next time.
      TRY_STATUS(download_file(c, downloads->files, repo + *mp, target, json_text(lib, "sha1"), step.use_mirror,
                               json_size(lib, "size")));
      out.libraries.push_back(target);
    }
  }
  return out;
}

}  // namespace telvar::gamefiles
