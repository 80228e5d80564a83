// Game file downloads: single files with a presence check, the download mirror, two attempts per
// address and a SHA-1 check; library and asset jobs with their shared counters and progress
// statuses. Bodies stream to "{target}.tmp" and only a checked file replaces the target.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_handle/app_handle.h"
#include "config.h"
#include "net/http.h"
#include "util/result.h"

namespace telvar::gamefiles {

namespace fs = std::filesystem;

// How many jobs of a batch run at once.
inline constexpr size_t kAssetJobsAtOnce = 24;
inline constexpr size_t kLibraryJobsAtOnce = 16;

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

// Brings one file to `target`: nothing is requested when it is already present (and matching).
Status download_file(const Config& c, const std::string& url, const fs::path& target,
                     const std::optional<std::string>& sha1, bool use_mirror);

// Progress of a batch as whole files: done * 100 / total, capped at 100.
uint64_t progress_percent(uint64_t done, uint64_t total);

struct LibraryDownload {
  std::string url;
  fs::path target;
  std::optional<std::string> sha1;
  bool use_mirror = true;
  std::shared_ptr<std::atomic<uint64_t>> completed;  // shared by the batch
  uint64_t total = 0;
  std::shared_ptr<AppHandle> app;  // statuses go here; may be null
};

// download_file, then on success one "Библиотеки: {}% ({}/{})" status.
Status download_library(const Config& c, const LibraryDownload& job);

struct AssetDownload {
  fs::path target;
  std::string official_url;
  std::string mirror_url;
  bool use_mirror = true;
  std::shared_ptr<const net::Client> client;  // one for the whole batch
  std::shared_ptr<std::atomic<uint64_t>> completed;
  std::shared_ptr<std::atomic<uint64_t>> failed;
  uint64_t total = 0;
  std::shared_ptr<AppHandle> app;
};

// One attempt per candidate address; the outcome shows only in the counters and in the
// "Ресурсы: {}% ({}/{})" status sent at every 25th object and at the last.
void download_asset(const AssetDownload& job);

}  // namespace telvar::gamefiles
