#include "settings/client_folder.h"

#include <system_error>
#include <vector>

#include "util/errors.h"
#include "util/text.h"

namespace telvar::settings {

namespace fs = std::filesystem;

namespace {

enum class Kind { None, Folder, File };

// What stands at `p`, links followed; unreadable metadata is neither.
Kind kind_of(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (ec) return Kind::None;
  if (fs::is_directory(st)) return Kind::Folder;
  if (fs::is_regular_file(st)) return Kind::File;
  return Kind::None;
}

bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// Lengths of everything below `root` that is neither a folder nor a link. The root is entered
// through a link; nothing inside is. Unreadable folders are skipped.
uint64_t tree_size(const fs::path& root) {
  uint64_t total = 0;
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code item_ec;
      fs::file_status st = it->symlink_status(item_ec);
      if (item_ec || fs::is_symlink(st)) continue;
      if (fs::is_directory(st)) {
        pending.push_back(it->path());
        continue;
      }
      uint64_t n = fs::file_size(it->path(), item_ec);
      if (!item_ec) total += n;
    }
  }
  return total;
}

struct Components {
  std::vector<std::string> parts;
};

Components split_components(std::string_view p, platform::Os os) {
  bool windows = os == platform::Os::Windows;
  auto is_sep = [&](char c) { return c == '/' || (windows && c == '\\'); };
  Components out;
  size_t i = 0;
  if (windows && p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    out.parts.push_back(to_lower_ascii(p.substr(0, 2)));
    i = 2;
  }
  if (i < p.size() && is_sep(p[i])) out.parts.emplace_back("/");
  bool leading = out.parts.empty();
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i])) ++i;
    size_t b = i;
    while (i < p.size() && !is_sep(p[i])) ++i;
    if (b == i) break;
    std::string_view part = p.substr(b, i - b);
    if (part != "." || leading) out.parts.emplace_back(part);
    leading = false;
  }
  return out;
}

bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  if (base.size() > path.size()) return false;
  for (size_t i = 0; i < base.size(); ++i)
    if (path[i] != base[i]) return false;
  return true;
}

// True when `target` is `p` or one of its existing ancestors, by file identity.
bool has_ancestor(fs::path p, const fs::path& target) {
  while (true) {
    std::error_code ec;
    if (fs::equivalent(p, target, ec)) return true;
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return false;
    p = std::move(parent);
  }
}

}  // namespace

bool paths_nest(std::string_view a, std::string_view b, platform::Os os) {
  auto ca = split_components(a, os).parts;
  auto cb = split_components(b, os).parts;
  return starts_with_components(ca, cb) || starts_with_components(cb, ca);
}

bool folders_nest_on_disk(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::weakly_canonical(a, ea);
  fs::path cb = fs::weakly_canonical(b, eb);
  if (ea || eb) return false;
  if (paths_nest(ca.native(), cb.native(), platform::host_profile().os)) return true;
  return has_ancestor(cb, ca) || has_ancestor(ca, cb);
}

uint64_t client_disk_usage_blocking(std::string path) {
  fs::path base(path);
  if (!metadata_readable(base)) return 0;
  uint64_t total = 0;
  for (std::string_view name : CLIENT_ENTRIES) {
    fs::path p = base / name;
    switch (kind_of(p)) {
      case Kind::File: {
        std::error_code ec;
        uint64_t n = fs::file_size(p, ec);
        if (!ec) total += n;
        break;
      }
      case Kind::Folder: total += tree_size(p); break;
      case Kind::None: break;
    }
  }
  return total;
}

Status clear_client_files_blocking(std::string path) {
  fs::path base(path);
  if (!metadata_readable(base)) return {};
  for (std::string_view name : CLIENT_ENTRIES) {
    fs::path p = base / name;
    std::error_code ec;
    switch (kind_of(p)) {
      case Kind::Folder:
        // A link to a folder goes as a link; links inside the tree are removed, not followed.
        fs::remove_all(p, ec);
        if (ec) return fail("Не удалось удалить папку " + std::string(name) + ": " + os_error_text(ec));
        break;
      case Kind::File:
        fs::remove(p, ec);
        if (ec) return fail("Не удалось удалить файл " + std::string(name) + ": " + os_error_text(ec));
        break;
      case Kind::None: break;
    }
  }
  return {};
}

namespace {

// Replaces what stands at `to` by a link with the same target as the link `from`. A folder in
// the way is not removed: the creation then fails.
void copy_link(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::path target = fs::read_symlink(from, ec);
  if (ec) return;
  fs::file_status there = fs::symlink_status(to, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return;
  ec.clear();
  if (fs::exists(there) && !fs::is_directory(there)) {
    fs::remove(to, ec);
    if (ec) return;
  }
  fs::create_symlink(target, to, ec);
}

// `copy_dir_recursive` that also tells which item failed (`failed_at`, the source's path).
Status copy_tree(const fs::path& source, const fs::path& target, fs::path& failed_at) {
  std::error_code ec;
  failed_at = source;
  fs::create_directories(target, ec);
  if (ec) return fail(os_error_text(ec));
  fs::directory_iterator it(source, ec);
  if (ec) return fail(os_error_text(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    failed_at = it->path();
    fs::file_status st = it->symlink_status(ec);
    if (ec) return fail(os_error_text(ec));
    fs::path to = target / it->path().filename();
    if (fs::is_directory(st)) {
      TRY_STATUS(copy_tree(it->path(), to, failed_at));
      continue;
    }
    if (fs::is_symlink(st)) {
      copy_link(it->path(), to, ec);
    } else {
      // A link standing at the target is replaced, never written through.
      if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
      ec.clear();
      fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return fail(os_error_text(ec));
  }
  failed_at = source;
  if (ec) return fail(os_error_text(ec));
  return {};
}

// The entry's name, or the path of the item below it, relative to the old folder.
std::string item_name(const fs::path& from, const fs::path& item) {
  return path_to_string_lossy(item.lexically_relative(from));
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  fs::path failed_at;
  return copy_tree(source, target, failed_at);
}

Result<bool> move_client_files_blocking(std::string old_path, std::string new_path) {
  fs::path from(old_path), to(new_path);
  std::error_code ec;
  if (!metadata_readable(from)) {
    fs::create_directories(to, ec);
    if (ec) return fail(os_error_text(ec));
    return false;
  }
  // Spelled apart is not enough: the new folder must not be the old one, or lie inside it (or
  // around it), on disk either, or entries would be copied onto themselves and then deleted.
  // The same holds for each entry: one that is a link into the new folder (or around it) would
  // be copied into itself.
  if (paths_nest(old_path, new_path, platform::host_profile().os) || folders_nest_on_disk(from, to)) {
    return fail("Нельзя переносить папку саму в себя.");
  }
  for (std::string_view name : CLIENT_ENTRIES) {
    fs::path src = from / name;
    if (kind_of(src) != Kind::None && folders_nest_on_disk(src, to)) {
      return fail("Нельзя переносить папку саму в себя.");
    }
  }
  fs::create_directories(to, ec);
  if (ec) return fail(os_error_text(ec));
  bool moved = false;
  for (std::string_view name : CLIENT_ENTRIES) {
    fs::path src = from / name, dst = to / name;
    switch (kind_of(src)) {
      case Kind::Folder: {
        fs::path failed_at;
        if (auto st = copy_tree(src, dst, failed_at); !st) {
          return fail("Не удалось перенести " + item_name(from, failed_at) + ": " + st.error());
        }
        fs::remove_all(src, ec);
        if (ec) return fail("Не удалось очистить старую папку " + std::string(name) + ": " + os_error_text(ec));
        moved = true;
        break;
      }
      case Kind::File:
        if (fs::is_symlink(fs::symlink_status(dst, ec))) fs::remove(dst, ec);
        ec.clear();
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail("Не удалось перенести " + std::string(name) + ": " + os_error_text(ec));
        fs::remove(src, ec);
        if (ec) return fail("Не удалось удалить файл " + std::string(name) + ": " + os_error_text(ec));
        moved = true;
        break;
      case Kind::None: break;
    }
  }
  return moved;
}

bool same_folder_name(std::string_view a, std::string_view b, platform::Os os) {
  return os == platform::Os::Windows ? equals_ignore_ascii_case(a, b) : a == b;
}

Result<bool> move_client_files(std::string old_path, std::string new_path) {
  std::string from = trim_unicode(old_path), to = trim_unicode(new_path);
  if (from.empty() || to.empty() || same_folder_name(from, to, platform::host_profile().os)) return false;
  return move_client_files_blocking(std::move(from), std::move(to));
}

}  // namespace telvar::settings
