/*
 * Obtains the version JSON and the client jar, and assembles what the launch takes from them.
 * load_version_json prefers the copy on disk and otherwise finds the version in the manifest,
 * downloads its JSON and reads it back. The parsed JSON is then what ensure_client_jar and
 * version_main_class work from. Both download steps check the version name before building a path
 * from it.
 */
#include <optional>
#include <string>
#include <vector>

#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "gamefiles/paths.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::gamefiles {

bool use_mirror_for(const std::optional<std::string>& download_mirror) {
  return !(download_mirror && *download_mirror == "official");
}

std::string mirror_label(const Config& c, bool use_mirror) {
  if (!use_mirror) return "Official (Mojang)";
  return "Mirror (" + c.game_files.mirror_label + ")";
}

namespace {

// The version manifest, from the mirror first when it is used. Failure: the last recorded text.
Result<Json> fetch_version_manifest(const Config& c, const net::Client& client, bool use_mirror) {
  const std::string official = c.game_files.version_meta + "/mc/game/version_manifest_v2.json";
  std::vector<std::string> candidates;
  // The official address stays in the list behind the mirror, so a failing mirror costs one
  // attempt and not the launch.
  if (use_mirror) candidates.push_back(mirror_download_url(c, official));
  candidates.push_back(official);

  std::string last_failure;
  for (const std::string& url : candidates) {
    net::Outcome out = client.get(url);
    // An error after the headers is let through to the status check, so a 404 whose body broke off
    // is recorded as HTTP 404 and not as a transport error.
    if (!out.ok() && !out.error->after_headers) {
      last_failure = out.error_text() + " (" + url + ")";
      continue;
    }
    long status = out.response.status;
    if (status < 200 || status > 299) {
      last_failure = "HTTP " + http_status_text(status) + " (" + url + ")";
      continue;
    }
    if (!out.ok()) continue;  // the body could not be read: nothing is recorded
    auto manifest = parse_json(utf8_lossy(out.response.body));
    if (!manifest.ok()) {
      last_failure = "Сервер вернул некорректный JSON";
      continue;
    }
    return std::move(*manifest);
  }
  return fail("Не удалось загрузить список версий: " + last_failure);
}

}  // namespace

Result<Json> load_version_json(const StepContext& step) {
  const std::string& version = step.version;
  const bool use_mirror = step.use_mirror;
  TRY_STATUS(check_game_version(version));
  const fs::path dir = version_dir(step.game_dir, version);
  TRY_STATUS(create_folder(dir));
  const fs::path file = dir / (version + ".json");
  // A stored file that parses is used as it is, with no network request. One that is unreadable or
  // not JSON falls through to the download.
  if (auto stored = read_file(file); stored.ok()) {
    if (auto parsed = parse_json(*stored); parsed.ok()) return std::move(*parsed);
  }

  const Config& c = step.core.config;
  StepDownloads downloads(step);
  TRY(Json manifest, fetch_version_manifest(c, downloads->metadata, use_mirror));
  // Points into `manifest`, which must stay alive and unchanged until the entry's url, sha1 and
  // size have been read.
  const Json* entry = nullptr;
  if (const Json* versions = json_array(manifest, "versions")) {
    for (const Json& e : *versions) {
      if (json_text(e, "id") == version) {
        entry = &e;
        break;
      }
    }
  }
  // Also reached when the manifest has no `versions` array.
  if (!entry) return fail("Версия Minecraft " + version + " не найдена");
  auto url = json_text(*entry, "url");
  if (!url) return fail("Не найдена ссылка на версию");
  TRY_STATUS(
      download_file(c, downloads->files, *url, file, json_text(*entry, "sha1"), use_mirror, json_size(*entry, "size")));

  // download_file answers only a status, so the text comes from the file, the same one the next
  // launch will read.
  TRY(std::string text, read_file(file));
  auto parsed = parse_json(text);
  if (!parsed.ok()) return fail("Ошибка чтения данных версии: " + parsed.error());
  return std::move(*parsed);
}

Result<fs::path> ensure_client_jar(const StepContext& step, const Json& version_json) {
  const std::string& version = step.version;
  TRY_STATUS(check_game_version(version));
  const Json* client = nullptr;
  if (const Json* downloads = json_object(version_json, "downloads")) client = json_object(*downloads, "client");
  // `url` can hold a value only when `client` is not null, so the check below also covers the
  // later uses of `*client`.
  std::optional<std::string> url = client ? json_text(*client, "url") : std::nullopt;
  if (!url) return fail("Отсутствует ссылка на client.jar");
  std::optional<std::string> sha1 = json_text(*client, "sha1");
  // Version "1.20.1" gives versions/1.20.1/1.20.1.jar, beside the version JSON.
  fs::path jar = version_dir(step.game_dir, version) / (version + ".jar");
  StepDownloads downloads(step);
  TRY_STATUS(
      download_file(step.core.config, downloads->files, *url, jar, sha1, step.use_mirror, json_size(*client, "size")));
  return jar;
}

std::string version_main_class(const Json& version_json) {
  return json_text(version_json, "mainClass").value_or("net.minecraft.client.main.Main");
}

bool is_fabric_loader(const std::string& loader) { return to_lower_unicode(loader) == "fabric"; }

std::vector<fs::path> launch_class_path(const Libraries& libraries, const FabricProfile* fabric,
                                        const fs::path& client_jar) {
  // Copied so that the caller's Libraries stays unchanged. Two version libraries and three from
  // Fabric give six entries, the client jar being the sixth.
  std::vector<fs::path> out = libraries.class_path;
  if (fabric) out.insert(out.end(), fabric->libraries.begin(), fabric->libraries.end());
  out.push_back(client_jar);
  return out;
}

}  // namespace telvar::gamefiles
