// Pieces the pack installs share: the work folder in the temporary folder, the batch that
// downloads an install's files five at a time, and the lock that keeps two installs of one pack apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_handle/app_handle.h"
#include "runtime/runtime.h"
#include "config.h"
#include "net/download.h"
#include "platform/platform.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::modpack {

// "{prefix}{stamp}" in the temporary folder, taken only by an exclusive create: when a folder of
// that name already stands (two installs in one millisecond), "{prefix}{stamp}-" and a random
// tail of six. Held (a folder lock) while the object lives and removed with everything in it
// when it ends, whatever became of the install. Before it is made, the work folders of both
// installs that a killed install left behind are removed: ours, unchanged for
// `modpack_work_leftover_age` by `now`, and held by nobody.
class WorkFolder {
 public:
  WorkFolder(const Config& c, const std::string& prefix, std::chrono::system_clock::time_point now);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  // Failure: the folder could not be made (the system's error text).
  Status made() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string error_;
  std::optional<platform::FolderLock> lock_;
};

// Milliseconds since 1970-01-01 UTC of a clock reading.
int64_t unix_millis(std::chrono::system_clock::time_point t);

// Downloads file `i` for every i below `count` through `downloader`, at most `permits` in
// flight, started in order, and collects them in that order: `prepare(i)` gives the request
// (nothing: no download, the file answers false), `ended(i, outcome)` answers whether the file
// counts; after each file that ended normally one "Modlar indiriliyor ({}/{})..." is sent with
// `total`. Answers the number of files that answered true. A file whose `prepare` or `ended`
// ended abnormally is neither counted nor reported.
uint64_t download_pack_files(const net::Downloader& downloader, AppHandle* app, size_t count, uint64_t total,
                             const std::function<std::optional<net::DownloadRequest>(size_t)>& prepare,
                             const std::function<bool(size_t, const net::DownloadOutcome&)>& ended,
                             size_t permits = 5);

// The "done" text of a pack install: "{name} basariyla kuruldu.", followed by
// " ({not_fetched} dosya indirilemedi)" when files were not obtained.
std::string installed_text(const std::string& name, uint64_t not_fetched);

// Deletes a folder with everything in it and makes it anew, empty (failures ignored).
void renew_folder(const std::filesystem::path& dir);

// Failure texts of reading a JSON entry from a pack archive; each is followed by the cause,
// except `missing`.
struct PackJsonTexts {
  std::string open;     // the file cannot be opened
  std::string not_zip;  // not a readable ZIP archive
  std::string missing;  // no entry of that name at the root, or it cannot be opened
  std::string read;     // the entry cannot be read as UTF-8 text
  std::string json;     // the text is not JSON
};
// The entry named exactly `entry`, read whole (at most `cap` bytes) and parsed.
Result<Json> read_pack_json(const std::filesystem::path& archive, const std::string& entry, uint64_t cap,
                            const PackJsonTexts& texts);

// The first six keys of a Modrinth or CurseForge pack record: `version`, `folder`, `type`,
// `name` (the display data's, else the pack's own `name`, else the pack id), `description` and
// `iconUrl` (the display data's texts, else "").
Json pack_record_head(const std::string& version, const std::string& pack_id, const std::string& type,
                      const std::optional<Json>& meta, const Json& pack_json);

// Held while an install of one pack folder runs: a second install of the same pack waits.
class PackLock {
 public:
  explicit PackLock(const std::string& folder_name);
  ~PackLock();
  PackLock(const PackLock&) = delete;
  PackLock& operator=(const PackLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mu_;
};

}  // namespace telvar::modpack
