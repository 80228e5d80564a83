#include "sync/plan.h"

#include <deque>
#include <optional>
#include <system_error>

#include "runtime/batch.h"
#include "util/digest.h"
#include "util/text.h"

namespace telvar::sync {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What Windows does not read as a plain name: a drive ("C:", "d:foo"), or a segment of dots and
// blanks alone, whose trailing dots and blanks the system drops (".. " would name the parent).
bool is_special_on_windows(const std::string& seg) {
  if (seg.size() >= 2 && is_ascii_letter(seg[0]) && seg[1] == ':') return true;
  return seg.find_first_not_of(". ") == std::string::npos;
}

// Two entries form one target when their segments are equal; on a system whose file names
// ignore letter case, also when they differ only in case.
std::string same_target_key(const std::vector<std::string>& segments, const platform::Profile& profile) {
  std::string key;
  for (const auto& s : segments) {
    key += '/';
    key += s;
  }
  return profile.os == platform::Os::Windows ? to_lower_ascii(key) : key;
}

// Where the clean-up's walk finds a target when links the player made inside its content folder
// (the first segment) lead the way elsewhere in that folder: the downloads follow such links
// (relative ones that stay inside), while the walk goes through the real folders, so
// "mods/inner/b.jar" with "mods/inner -> sets/1.20" is walked as "mods/sets/1.20/b.jar". Nothing
// when no link stands on the way, or when one leads out of the folder.
std::optional<fs::path> walked_path(const fs::path& game_dir, const std::vector<std::string>& segments) {
  if (segments.size() < 2) return std::nullopt;
  const fs::path start = game_dir / segments[0];
  std::deque<std::string> todo(segments.begin() + 1, segments.end());
  std::vector<std::string> done;
  auto joined = [&] {
    fs::path p = start;
    for (const auto& d : done) p /= d;
    return p;
  };
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (done.empty()) return std::nullopt;
      done.pop_back();
      continue;
    }
    done.push_back(std::move(name));
    const fs::path here = joined();
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;
    const fs::path to = fs::read_symlink(here, ec);
    if (ec || to.is_absolute() || ++links > 40) return std::nullopt;
    done.pop_back();
    std::vector<std::string> parts = split(to.generic_string(), '/');
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  if (links == 0) return std::nullopt;
  return joined();
}

}  // namespace

std::vector<std::string> target_segments(std::string_view path) {
  std::vector<std::string> out;
  std::string norm = replace_all(std::string(path), "\\", "/");
  for (auto& seg : split(norm, '/')) {
    if (seg.empty() || seg == "." || seg == "..") continue;
    out.push_back(std::move(seg));
  }
  return out;
}

Result<fs::path> target_path(const fs::path& game_dir, std::string_view path, const platform::Profile& profile) {
  auto unsafe = [&] { return fail("Недопустимый путь файла в манифесте: " + std::string(path)); };
  std::vector<std::string> segments = target_segments(path);
  if (segments.empty()) return unsafe();
  fs::path target = game_dir;
  for (const auto& seg : segments) {
    if (seg.find('\0') != std::string::npos) return unsafe();
    if (profile.os == platform::Os::Windows && is_special_on_windows(seg)) return unsafe();
    target /= seg;
  }
  return target;
}

std::string path_key(std::string_view path) {
  std::string norm = replace_all(std::string(path), "\\", "/");
  std::vector<std::string> parts = split(norm, '/');
  std::string key = parts.empty() ? std::string() : parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    key += '/';
    key += parts[i];
  }
  return key;
}

Result<SyncPlan> plan_sync(const fs::path& game_dir, const ClientManifest& manifest, const platform::Profile& profile,
                           runtime::Runtime* runtime, size_t parallel) {
  SyncPlan plan;
  const size_t n = manifest.files.size();
  std::vector<fs::path> targets;
  std::vector<bool> first_of_target(n, false);
  targets.reserve(n);
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < n; ++i) {
    TRY(fs::path target, target_path(game_dir, manifest.files[i].path, profile));
    plan.expected.add(target);
    const std::vector<std::string> segments = target_segments(manifest.files[i].path);
    if (auto walked = walked_path(game_dir, segments)) plan.expected.add(*walked);
    first_of_target[i] = seen.insert(same_target_key(segments, profile)).second;
    targets.push_back(std::move(target));
  }

  // true: the copy on disk has the listed digest.
  std::vector<char> matches(n, 0);
  runtime::run_limited(runtime, n, parallel, [&](size_t i) {
    if (!first_of_target[i]) return;
    std::error_code ec;
    if (!fs::exists(targets[i], ec)) return;
    auto digest = file_sha256_hex(targets[i]);
    matches[i] = digest.ok() && hex_equal(*digest, manifest.files[i].sha256);
  });

  for (size_t i = 0; i < n; ++i) {
    if (!first_of_target[i] || matches[i]) continue;
    const ManifestFile& f = manifest.files[i];
    plan.jobs.push_back(DownloadJob{f.path, f.url, f.sha256, targets[i], game_dir});
  }
  return plan;
}

}  // namespace telvar::sync
