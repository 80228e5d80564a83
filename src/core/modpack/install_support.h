// What the three pack installs share: the preamble (the pack folder, the lock that keeps two
// installs of one pack apart, the work folder in the temporary folder), the `modpack-status`
// event, the batch that downloads an install's files, the ending (record, apply, "done", the
// answer), and reading the pack archive's JSON entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_handle/app_handle.h"
#include "config.h"
#include "core.h"
#include "modpack/own_folder.h"
#include "net/download.h"
#include "platform/platform.h"
#include "util/json.h"
#include "util/progress.h"
#include "util/result.h"

namespace telvar::modpack {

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

// "{prefix}{stamp}" in the temporary folder, taken only by an exclusive create: when a folder of
// that name already stands (two installs in one millisecond), "{prefix}{stamp}-" and a random
// tail of six. Held (a folder lock) while the object lives and removed with everything in it
// when it ends, whatever became of the install. Before it is made, the work folders of both
// installs that a killed install left behind are removed: ours, unchanged for
// `modpack_work_leftover_age` by `now`, and held by nobody.
class WorkFolder : public HeldFolder {
 public:
  WorkFolder(const Config& c, const std::string& prefix, std::chrono::system_clock::time_point now);
};

// Milliseconds since 1970-01-01 UTC of a clock reading.
int64_t unix_millis(std::chrono::system_clock::time_point t);

// Downloads file `i` for every i below `count` through `downloader`, at most `permits` in
// flight, started in index order: `prepare(i)` gives the request (nothing: no download, the file
// answers false), `ended(i, outcome)` answers whether the file counts. Sends
// "Modlar indiriliyor (0/{total})..." first, then one "Modlar indiriliyor ({}/{})..." with
// `total` for each file that ended normally, in index order (a file that ends early is reported
// after the files before it). Answers the number of files that answered true. A file whose
// `prepare` or `ended` ended abnormally is neither counted nor reported.
uint64_t download_pack_files(const net::Downloader& downloader, AppHandle* app, size_t count, uint64_t total,
                             const std::function<std::optional<net::DownloadRequest>(size_t)>& prepare,
                             const std::function<bool(size_t, const net::DownloadOutcome&)>& ended, size_t permits = 5);

// `modpack-status` {message, progress?: {completed, total}, state}; a failed send is ignored.
// Of a `Progress`, `done` and `total` are sent.
Json modpack_status_payload(const std::string& state, const std::string& message,
                            const std::optional<Progress>& progress = std::nullopt);
void send_modpack_status(AppHandle* app, const std::string& state, const std::string& message,
                         const std::optional<Progress>& progress = std::nullopt);
// "Modlar indiriliyor ({}/{})..." with its progress.
void send_mods_progress(AppHandle* app, uint64_t completed, uint64_t total);

// The answer of a successful install: {success: true, name} (name only when given).
Json install_result(const std::optional<std::string>& name);

// The "done" text of a pack install: "{name} basariyla kuruldu.", followed by
// " ({not_fetched} dosya indirilemedi)" when files were not obtained.
std::string installed_text(const std::string& name, uint64_t not_fetched);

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

// The preamble of a pack install, in this order: the pack's folder (below the modpack folder,
// which is created), the pack lock (a second install of the same pack waits here), and, for the
// installs that fetch an archive (`work_prefix` given), the work folder and the staging folder.
// All are held until the install ends.
//
// The staging folder: such an install writes the pack's new files (its listed files and its
// extra files) below `staged()`, a folder inside a marked own folder of the modpack folder
// (`OwnFolder`, ".install-XXXXXX"), and nothing of the pack folder changes before `finish`. An
// install that fails therefore leaves the pack folder, its record and the game's `mods` as they
// were, and what it downloaded or extracted goes with the staging folder.
class PackInstall {
 public:
  PackInstall(Core& core, const std::string& pack_id, const char* work_prefix = nullptr);
  PackInstall(const PackInstall&) = delete;
  PackInstall& operator=(const PackInstall&) = delete;

  const Config& config;
  AppHandle* const app;
  const std::string pack_id;
  const std::string folder;  // the pack folder's name
  const std::filesystem::path pack_dir;

  // The work folder (only with a `work_prefix`).
  const WorkFolder& work() const { return *work_; }

  // The staging folder (only with a `work_prefix`): the pack folder as this install builds it,
  // with its `mods` already there. Failure of `staging_made`: it could not be made (the system's
  // text).
  Status staging_made() const;
  std::filesystem::path staged() const;
  // Whether a file staged at `rel` (relative to the pack folder) can reach the pack folder: the
  // pack's `mods` is replaced whole, and elsewhere every folder on the way that stands in the
  // pack folder must be a real one (a link there is never written through).
  bool placeable(const std::filesystem::path& rel) const;

  // The ending of an install: with a staging folder, its files are placed first (its `mods`
  // replaces the pack's `mods`, every other file replaces the pack folder's file of the same
  // path); then the record is saved, the pack's mods are made the game's, "done" is sent with
  // `done_text`, and the answer is given.
  Json finish(const Json& record, const std::string& done_text, const std::optional<std::string>& name);

 private:
  void place_staged();

  PackLock lock_;
  std::optional<WorkFolder> work_;
  std::optional<OwnFolder> staging_;
};

}  // namespace telvar::modpack
