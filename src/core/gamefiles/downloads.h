// Game file downloads: single files with a presence check, the download mirror, two attempts per
// address and a SHA-1 check; library and asset jobs with their shared counters and progress
// progress. Bodies stream to "{target}.tmp" and only a checked file replaces the target.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "net/download.h"
#include "net/http.h"
#include "runtime/runtime.h"
#include "util/progress.h"
#include "util/result.h"

namespace telvar::commands {
class Runtime;
}

namespace telvar::gamefiles {

namespace fs = std::filesystem;

// How many jobs of a batch run at once.
inline constexpr size_t kAssetJobsAtOnce = 24;
inline constexpr size_t kLibraryJobsAtOnce = 16;

// Which of `files` are missing or do not match their SHA-1 (file_sha1_matches false), in
// order; the files are hashed side by side, one per processor.
std::vector<bool> files_needing_download(runtime::Runtime* runtime,
                                         const std::vector<std::pair<fs::path, std::optional<std::string>>>& files);
// The same for `count` files, each given by `file(i)` only when its check runs.
std::vector<bool> files_needing_download(
    runtime::Runtime* runtime, size_t count,
    const std::function<std::pair<fs::path, std::optional<std::string>>(size_t)>& file);

// Documents held in memory (version manifest, Fabric profile) are capped at this size.
inline constexpr uint64_t kMetadataMaxBytes = 64ull << 20;

// Client settings of the game file steps. Bodies of files (single files, libraries, assets) have
// a stall limit instead of a total limit, so that a large file on a slow line still arrives;
// JSON documents keep their total limit.
net::ClientOptions file_client_options(const Config& c);      // download_file
net::ClientOptions asset_client_options(const Config& c);     // the one client of an asset batch
net::ClientOptions metadata_client_options(const Config& c);  // version manifest, Fabric profile

// True when `path` is a non-empty file and, when `expected` is given, its SHA-1 equals it
// ignoring ASCII letter case (an empty expected value never matches).
bool file_sha1_matches(const fs::path& path, const std::optional<std::string>& expected);

// The mirror form of an official game file address; other addresses come back unchanged.
std::string mirror_download_url(const Config& c, const std::string& url);
// The addresses one download tries in order: [mirror form, address] with the mirror (unless the
// two are equal), else [address].
std::vector<std::string> download_candidates(const Config& c, const std::string& url, bool use_mirror);

// The downloaders of one batch of game files (a launch): the file and the asset limits on one
// set of connections, TLS sessions, DNS answers and CA store.
struct GameDownloads {
  explicit GameDownloads(const Config& c);
  net::Downloader files;   // version JSON, asset index, client jar, libraries
  net::Downloader assets;  // asset objects
  net::Client metadata;    // version manifest, Fabric profile (documents, total limit)
};

struct StepContext;

// The downloaders one step uses: the batch's when its context names them, else ones of its own
// that live as long as this.
class StepDownloads {
 public:
  explicit StepDownloads(const StepContext& step);
  GameDownloads* operator->() const { return used_; }

 private:
  std::optional<GameDownloads> own_;
  GameDownloads* used_;
};

// Brings one file to `target`: nothing is requested when it is already present (and matching).
// `size`, when the version names one, caps the body (plus a margin).
Status download_file(const Config& c, const net::Downloader& downloader, const std::string& url, const fs::path& target,
                     const std::optional<std::string>& sha1, bool use_mirror,
                     std::optional<uint64_t> size = std::nullopt);
// The same with downloaders of its own.
Status download_file(const Config& c, const std::string& url, const fs::path& target,
                     const std::optional<std::string>& sha1, bool use_mirror);

// download_file in two halves for a batch: the request (nothing when the file is already present
// and matching; a failure when its folder cannot be made), then the status of its outcome.
Result<std::optional<net::DownloadRequest>> file_request(const Config& c, const std::string& url,
                                                         const fs::path& target, const std::optional<std::string>& sha1,
                                                         bool use_mirror, std::optional<uint64_t> size);
Status file_download_status(const fs::path& target, const net::DownloadOutcome& out);

struct LibraryDownload {
  std::string url;
  fs::path target;
  std::optional<std::string> sha1;
  std::optional<uint64_t> size;
  bool use_mirror = true;
  const net::Downloader* downloader = nullptr;  // the batch's; null: one of its own
  ProgressCounter* counter = nullptr;           // shared by the batch; may be null
};

// download_file, then on success one step of the batch's counter (stage "libraries").
Status download_library(const Config& c, const LibraryDownload& job);
// Every job so, through `downloader` with kLibraryJobsAtOnce in flight and no thread of their
// own; each failure text is added to `failures` in the order the jobs ended.
void download_libraries(const Config& c, const net::Downloader& downloader, const std::vector<LibraryDownload>& jobs,
                        std::vector<std::string>& failures);

struct AssetDownload {
  fs::path target;  // its file name is the object's SHA-1
  std::string official_url;
  std::string mirror_url;
  std::optional<uint64_t> size;
  bool use_mirror = true;
  const net::Downloader* downloader = nullptr;  // one for the whole batch
  ProgressCounter* counter = nullptr;           // stage "assets"; reports every 25th and the last
  std::atomic<uint64_t>* failed = nullptr;
};

// One attempt per candidate address, the body checked against the object's SHA-1 name while it
// streams; the outcome shows only in the counters.
void download_asset(const Config& c, const AssetDownload& job);
// `count` jobs so, through `downloader` with kAssetJobsAtOnce in flight and no thread of their
// own; `job(i)` makes job i when it starts and again when it ended.
void download_assets(const net::Downloader& downloader, size_t count, const std::function<AssetDownload(size_t)>& job);

}  // namespace telvar::gamefiles
