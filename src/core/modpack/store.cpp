#include "modpack/store.h"

#include "settings/settings.h"
#include "util/fs.h"

namespace telvar::modpack {

std::filesystem::path modpacks_dir(const Config& c) {
  auto p = settings::game_dir(c) / "lumo-modpacks";
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  return p;
}

Json sort_keys(const Json& v) { return Json(SortedJson(v)); }

Json load_installed_modpacks(const Config& c) {
  auto p = modpacks_dir(c) / "installed_modpacks.json";
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return Json::object();
  auto text = read_file(p);
  if (!text) return Json::object();
  auto v = parse_json(*text);
  if (!v) return Json::object();
  return sort_keys(*v);
}

}  // namespace telvar::modpack
