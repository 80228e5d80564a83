#include "gamefiles/assets.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <unordered_set>

#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "gamefiles/paths.h"
#include "runtime/batch.h"
#include "runtime/runtime.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::gamefiles {

namespace {

// The first two characters of a hash (UTF-8), or none when it has fewer.
std::optional<std::string> first_two_chars(const std::string& s) {
  // Counts the bytes that begin a character and cuts where the third one begins. "abcdef" reaches
  // 3 at i = 2 and gives "ab"; a two-character string never reaches 3 and is returned whole.
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (++chars == 3) return s.substr(0, i);
  }
  if (chars == 2) return s;
  return std::nullopt;
}

}  // namespace

bool asset_key_wanted(std::string_view key) {
  static constexpr std::string_view kLang = "minecraft/lang/";
  if (key.size() < kLang.size() || !starts_with(key, kLang)) return true;
  return key == "minecraft/lang/ru_ru.json" || key == "minecraft/lang/en_us.json";
}

std::vector<AssetObject> asset_objects(const SortedJson& index) {
  std::vector<AssetObject> out;
  auto objects = index.find("objects");
  if (!index.is_object() || objects == index.end() || !objects->is_object()) return out;
  std::unordered_set<std::string_view> queued;
  for (auto it = objects->begin(); it != objects->end(); ++it) {
    if (!asset_key_wanted(it.key())) continue;
    const SortedJson& value = it.value();
    if (!value.is_object()) continue;
    auto h = value.find("hash");
    if (h == value.end() || !h->is_string()) continue;
    const std::string& hash = h->get_ref<const std::string&>();
    auto two = first_two_chars(hash);
    if (!two) continue;
    if (!is_safe_component(hash) || !is_safe_component(*two)) continue;
    if (!queued.insert(hash).second) continue;
    AssetObject o;
    o.hash = hash;
    o.prefix_bytes = static_cast<uint8_t>(two->size());
    if (auto sz = value.find("size"); sz != value.end() && sz->is_number_unsigned()) o.size = sz->get<uint64_t>();
    out.push_back(std::move(o));
  }
  return out;
}

fs::path asset_target(const fs::path& objects_dir, const AssetObject& o) {
  return objects_dir / std::string(o.prefix()) / o.hash;
}

std::string asset_official_url(const Config& c, const AssetObject& o) {
  return c.game_files.assets + "/" + std::string(o.prefix()) + "/" + o.hash;
}

std::string asset_mirror_url(const Config& c, const AssetObject& o) {
  return c.game_files.mirror + "/assets/" + std::string(o.prefix()) + "/" + o.hash;
}

Result<SortedJson> parse_asset_index(std::string_view text) { return parse_json_sorted(text); }

Status install_assets(const StepContext& step, const Json& version_json) {
  const Config& c = step.core.config;
  const bool use_mirror = step.use_mirror;
  const ProgressSink& progress = step.progress;
  StepDownloads downloads(step);
  const fs::path indexes_dir = step.game_dir / "assets" / "indexes";
  const fs::path objects_dir = step.game_dir / "assets" / "objects";
  TRY_STATUS(create_folder(indexes_dir));
  TRY_STATUS(create_folder(objects_dir));

  const Json* asset_index = json_object(version_json, "assetIndex");
  if (!asset_index) return fail("В version.json отсутствует assetIndex");
  std::string id = json_text(*asset_index, "id").value_or("5");
  if (!is_safe_component(id + ".json")) id = "5";
  auto url = json_text(*asset_index, "url");
  if (!url) return fail("Отсутствует ссылка на assetIndex");
  const fs::path index_path = indexes_dir / (id + ".json");
  TRY_STATUS(download_file(c, downloads->files, *url, index_path, json_text(*asset_index, "sha1"), use_mirror,
                           json_size(*asset_index, "size")));
  // The index and its text go once the objects are listed; the paths and addresses of an
  // object are made only while it is checked or fetched.
  std::vector<AssetObject> wanted;
  {
    TRY(std::string text, read_file(index_path));
    auto index = parse_asset_index(text);
    if (!index.ok()) return fail("Ошибка чтения индекса ассетов: " + index.error());
    wanted = asset_objects(*index);
  }
  const std::vector<bool> needed = files_needing_download(step.core.runtime.get(), wanted.size(), [&](size_t i) {
    return std::pair(asset_target(objects_dir, wanted[i]), std::optional<std::string>(wanted[i].hash));
  });
  std::vector<AssetObject> missing;
  missing.reserve(static_cast<size_t>(std::count(needed.begin(), needed.end(), true)));
  for (size_t i = 0; i < wanted.size(); ++i)
    if (needed[i]) missing.push_back(std::move(wanted[i]));
  wanted = {};
  if (missing.empty()) return {};

  const uint64_t total = missing.size();
  if (progress) progress(Progress{"assets", 0, total, {}});
  ProgressCounter counter("assets", total, progress);
  std::atomic<uint64_t> failed{0};
  download_assets(downloads->assets, missing.size(), [&](size_t i) {
    const AssetObject& o = missing[i];
    AssetDownload job;
    job.target = asset_target(objects_dir, o);
    job.official_url = asset_official_url(c, o);
    job.mirror_url = asset_mirror_url(c, o);
    job.size = o.size;
    job.use_mirror = use_mirror;
    job.counter = &counter;
    job.failed = &failed;
    return job;
  });

  if (uint64_t n = failed.load(); n > 0)
    return fail("Не удалось загрузить " + std::to_string(n) + " файлов ресурсов игры");
  return {};
}

}  // namespace telvar::gamefiles
