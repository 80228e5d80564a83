/*
 * Turns pack ids into folders below the game folder and keeps the records of installed packs in
 * one JSON file. Paths are all built on `modpacks_dir`, so even a lookup or a load creates the
 * modpack folder. A save loads the whole file, sets one key and writes everything back under one
 * lock, while a load takes no lock.
 */
#include "modpack/store.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <mutex>

#include "settings/settings.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::modpack {

namespace {

// One save at a time in the whole process: each save is a read-modify-write of the whole file.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

bool folder_name_keeps(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

fs::path modpacks_dir(const Config& c) {
  auto p = settings::game_dir(c) / "lumo-modpacks";
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

std::string modpack_folder_name(std::string_view pack_id) {
  const std::string lower = to_lower_unicode(pack_id);
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const auto n = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    // `c` is negative for malformed UTF-8, which thus becomes "-" like a space, a dot or a slash,
    // so the name stays a single path part. Runs are not merged: "My  Pack!" becomes "my--pack-"
    // and, once trimmed, "my--pack".
    if (c >= 0 && folder_name_keeps(c)) {
      out.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else {
      out += '-';
    }
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "pack";
  const size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

fs::path pack_folder(const Config& c, std::string_view pack_id) {
  return modpacks_dir(c) / modpack_folder_name(pack_id);
}

Json load_installed_modpacks(const Config& c) {
  auto p = modpacks_dir(c) / "installed_modpacks.json";
  std::error_code ec;
  if (!fs::exists(p, ec)) return Json::object();
  auto text = read_file(p);
  if (!text) return Json::object();
  auto v = parse_json(*text);
  if (!v) return Json::object();
  return sort_keys(*v);
}

std::string record_file_text(const Json& v) { return dump_sorted(v, 2); }

void save_installed_modpack(const Config& c, const std::string& pack_id, const Json& record) {
  // Held from the load to the write: two saves starting from the same old file would otherwise
  // lose one of the records.
  std::lock_guard<std::mutex> lock(save_mutex());
  Json all = load_installed_modpacks(c);
  if (all.is_object()) all[pack_id] = record;
  (void)write_file_atomic(modpacks_dir(c) / "installed_modpacks.json", record_file_text(all));
}

}  // namespace telvar::modpack
