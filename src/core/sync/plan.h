// What a synchronisation does: the target of each manifest entry below the game folder, the
// entries whose copy on disk is missing or differs (the download jobs), and the set of every
// listed target, which the clean-up keeps.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/profile.h"
#include "runtime/runtime.h"
#include "sync/manifest.h"
#include "util/result.h"

namespace telvar::commands {
class Runtime;
}

namespace telvar::sync {

namespace fs = std::filesystem;

struct DownloadJob {
  std::string path;  // exactly as in the manifest: named in progress and failure texts
  std::string url;
  std::string sha256;
  fs::path target;
  fs::path game_dir;  // the folder the target lies below (see `sync_file_request` for links between)
};

// The segments of a manifest path: "\" read as "/", then empty, "." and ".." segments dropped.
std::vector<std::string> target_segments(std::string_view path);

// `game_dir` as sent joined with the segments of `path`. Fails with
// "Недопустимый путь файла в манифесте: {}" (the entry's path) when no segment remains, when a
// segment holds NUL, or when the profile does not read a segment as a plain name (on Windows a
// drive such as "C:" or "d:foo", or a segment of dots and blanks alone such as ".. " or "...").
Result<fs::path> target_path(const fs::path& game_dir, std::string_view path, const platform::Profile& profile);

// Paths compared element by element, byte for byte: "/" and "\" both separate, and empty and
// "." elements after the first do not count.
std::string path_key(std::string_view path);

class ExpectedSet {
 public:
  void add(const fs::path& p) { keys_.insert(path_key(p.native())); }
  bool contains(const fs::path& p) const { return keys_.count(path_key(p.native())) > 0; }
  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }

 private:
  std::unordered_set<std::string> keys_;
};

struct SyncPlan {
  std::vector<DownloadJob> jobs;  // manifest order
  // Every entry's target, skipped and downloaded alike, and where the clean-up's walk finds it
  // when links inside its content folder lead the way.
  ExpectedSet expected;
};

// Forms every target first (an unsafe path fails the whole plan before anything is read), then
// checks the entries: one whose target holds a regular file with the listed digest (letter case
// free) is skipped; every other becomes a job (so does one whose target is a link, a FIFO or a
// device: only regular files are read). An entry whose target an earlier entry already forms is
// not scheduled again. Files are digested side by side, up to `parallel` at once.
Result<SyncPlan> plan_sync(const fs::path& game_dir, const ClientManifest& manifest, const platform::Profile& profile,
                           runtime::Runtime* runtime, size_t parallel);

}  // namespace telvar::sync
