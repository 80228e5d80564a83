/*
 * Small checks and path helpers that turn untyped JSON values and version names into something the
 * game file steps can join to a folder.
 */
#include "gamefiles/paths.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/errors.h"
#include "util/fs.h"

namespace telvar::gamefiles {

Status check_game_version(const std::string& version) {
  if (!is_safe_component(version)) return fail("Некорректная версия игры: " + version);
  return {};
}

fs::path version_dir(const fs::path& game_dir, const std::string& version) { return game_dir / "versions" / version; }

Status create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A folder that already exists is no error, so steps can call this on every launch.
  if (ec) return fail(os_error_text(ec));
  return {};
}

std::optional<std::string> safe_relative_text(const Json& obj, std::string_view key) {
  auto t = json_text(obj, key);
  if (t && !is_safe_relative_path(*t)) return std::nullopt;
  return t;
}

std::optional<uint64_t> json_size(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  // -1, 12.5 and the text "12" all count as no size.
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<uint64_t>();
}

}  // namespace telvar::gamefiles
