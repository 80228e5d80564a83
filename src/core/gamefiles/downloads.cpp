#include "gamefiles/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "gamefiles/gamefiles.h"
#include "gamefiles/paths.h"
#include "runtime/batch.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::gamefiles {

namespace {

// Holds what the three kinds of client have in common. It sets no limit on the transfer itself, so
// each caller adds its own stall or total limit.
net::ClientOptions game_client_options(const Config& c, std::chrono::milliseconds connect) {
  net::ClientOptions o;
  o.user_agent = c.game_user_agent;
  o.connect_timeout = connect;
  o.follow_redirects = true;
  o.ca_file = c.game_files.ca_file;
  return o;
}

}  // namespace

net::ClientOptions file_client_options(const Config& c) {
  net::ClientOptions o = game_client_options(c, c.limits.file_connect);
  o.stall_timeout = c.limits.file_stall;
  return o;
}

net::ClientOptions asset_client_options(const Config& c) {
  net::ClientOptions o = game_client_options(c, c.limits.metadata_connect);
  // Assets connect under the metadata limit but have their own stall limit, so changing
  // file_connect or file_stall does not affect them.
  o.stall_timeout = c.limits.asset_stall;
  return o;
}

net::ClientOptions metadata_client_options(const Config& c) {
  net::ClientOptions o = game_client_options(c, c.limits.metadata_connect);
  o.total_timeout = c.limits.metadata_total;
  o.max_body_bytes = kMetadataMaxBytes;
  return o;
}

bool file_sha1_matches(const fs::path& path, const std::optional<std::string>& expected) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // An empty file counts as missing even when no hash is known, so a leftover of zero bytes is
  // fetched again.
  if (st.st_size == 0) return false;
  // Without an expected hash any non-empty file is accepted; its content is not looked at.
  if (!expected) return true;
  auto digest = file_sha1_hex(path);
  // A file that cannot be read is treated like one that does not match, which leads to a new
  // download instead of an error.
  if (!digest.ok()) return false;
  return hex_equal(*expected, *digest);
}

std::vector<bool> files_needing_download(runtime::Runtime* runtime,
                                         const std::vector<std::pair<fs::path, std::optional<std::string>>>& files) {
  return files_needing_download(runtime, files.size(), [&](size_t i) { return files[i]; });
}

std::vector<bool> files_needing_download(
    runtime::Runtime* runtime, size_t count,
    const std::function<std::pair<fs::path, std::optional<std::string>>(size_t)>& file) {
  // std::vector<bool> packs bits: each job writes a byte of its own instead.
  std::vector<unsigned char> needed(count, 0);
  const size_t at_once = std::max(1u, std::thread::hardware_concurrency());
  runtime::run_limited(runtime, count, at_once, [&](size_t i) {
    const auto [path, sha1] = file(i);
    needed[i] = !file_sha1_matches(path, sha1);
  });
  return std::vector<bool>(needed.begin(), needed.end());
}

std::string mirror_download_url(const Config& c, const std::string& url) {
  const GameFileEndpoints& e = c.game_files;
  const std::pair<const std::string*, std::string> rules[] = {
      {&e.version_meta, e.mirror},         {&e.old_version_meta, e.mirror},   {&e.launcher, e.mirror},
      {&e.libraries, e.mirror + "/maven"}, {&e.assets, e.mirror + "/assets"},
  };
  // The rules run one after another on the same string. With libraries = L and mirror = M,
  // L/a/b.jar becomes M/maven/a/b.jar. An address that holds none of the prefixes comes out as it
  // went in, which download_candidates uses to recognise it.
  std::string out = url;
  for (const auto& [from, to] : rules) {
    // An endpoint left empty in the configuration has no prefix to look for, so its rule is
    // skipped.
    if (!from->empty()) out = replace_all(std::move(out), *from, to);
  }
  return out;
}

std::vector<std::string> download_candidates(const Config& c, const std::string& url, bool use_mirror) {
  if (use_mirror) {
    std::string m = mirror_download_url(c, url);
    // An unchanged address has no mirror form; listing it twice would only repeat the same tries.
    if (m != url) return {m, url};
  }
  return {url};
}

namespace {

net::DownloaderOptions downloader_options(const Config& c, net::ClientOptions client) {
  net::DownloaderOptions o;
  o.client = std::move(client);
  o.low_speed_bytes = c.limits.low_speed_bytes;
  o.low_speed_window = c.limits.low_speed_window;
  return o;
}

}  // namespace

// Members are initialised in the order the struct declares them, and assets and metadata are both
// derived from files. files therefore has to stay declared first.
GameDownloads::GameDownloads(const Config& c)
    : files(downloader_options(c, file_client_options(c))),
      assets(files.with_options(downloader_options(c, asset_client_options(c)))),
      metadata(files.client_with(metadata_client_options(c))) {}

StepDownloads::StepDownloads(const StepContext& step) : used_(step.downloads) {
  // The own set is built only when the context brings none. used_ then points into own_ of this
  // same object, so the object has to stay where it was created.
  if (!used_) used_ = &own_.emplace(step.core.config);
}

// Has three results: a failure when the folder cannot be made, success holding nothing when the
// file is already in place, and success holding a request. Callers must test ok() before looking
// at the optional inside.
Result<std::optional<net::DownloadRequest>> file_request(const Config& c, const std::string& url,
                                                         const fs::path& target, const std::optional<std::string>& sha1,
                                                         bool use_mirror, std::optional<uint64_t> size) {
  if (file_sha1_matches(target, sha1)) return std::optional<net::DownloadRequest>();
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("Ошибка создания папки: " + os_error_text(ec));
  }
  net::DownloadRequest req;
  req.candidates = download_candidates(c, url, use_mirror);
  // Counts per candidate: with a mirror form and the official address that is up to 2 x 2 = 4
  // tries.
  req.attempts = 2;
  req.target = target;
  req.require_nonempty = true;
  if (sha1) req.digest = net::ExpectedDigest{net::DigestKind::Sha1, *sha1};
  req.expected_size = size;
  return std::optional<net::DownloadRequest>(std::move(req));
}

Status file_download_status(const fs::path& target, const net::DownloadOutcome& out) {
  if (out.ok()) return {};
  const net::DownloadAttempt& last = out.last();
  // Here the body had arrived and only putting it in place failed, so the text speaks of saving
  // and names no address.
  if (out.failure == net::DownloadFailure::Move) {
    return fail("Не удалось сохранить файл " + path_to_string_lossy(target) + ": " + last.error_text);
  }
  std::string why;
  switch (last.failure) {
    case net::DownloadFailure::Request: why = last.error_text + " (" + last.url + ")"; break;
    case net::DownloadFailure::Status: why = "HTTP " + http_status_text(last.status) + " (" + last.url + ")"; break;
    case net::DownloadFailure::Body: why = "Ошибка чтения потока (" + last.url + ")"; break;
    case net::DownloadFailure::Write: {
      fs::path tmp = target;
      // Appends to the whole name, so "a.jar" gives "a.jar.tmp", the file the body was being
      // written to.
      tmp += ".tmp";
      why = "Ошибка записи на диск (" + path_to_string_lossy(tmp) + ")";
      break;
    }
    // A failure kind added later would be reported as a checksum mismatch until it gets a case of
    // its own.
    default: why = "Не совпала контрольная сумма файла (" + last.url + ")"; break;
  }
  return fail("Не удалось скачать файл " + path_to_string_lossy(target) + ": " + why);
}

Status download_file(const Config& c, const net::Downloader& downloader, const std::string& url, const fs::path& target,
                     const std::optional<std::string>& sha1, bool use_mirror, std::optional<uint64_t> size) {
  TRY(std::optional<net::DownloadRequest> req, file_request(c, url, target, sha1, use_mirror, size));
  if (!req) return {};
  return file_download_status(target, downloader.fetch(*req));
}

Status download_file(const Config& c, const std::string& url, const fs::path& target,
                     const std::optional<std::string>& sha1, bool use_mirror) {
  // Checked before GameDownloads is built, so a file already in place costs no client setup.
  if (file_sha1_matches(target, sha1)) return {};
  GameDownloads downloads(c);
  return download_file(c, downloads.files, url, target, sha1, use_mirror);
}

Status download_library(const Config& c, const LibraryDownload& job) {
  if (job.downloader) {
    TRY_STATUS(download_file(c, *job.downloader, job.url, job.target, job.sha1, job.use_mirror, job.size));
  } else {
    TRY_STATUS(download_file(c, job.url, job.target, job.sha1, job.use_mirror));
  }
  // Reached only on success, because TRY_STATUS leaves the function on failure. A file that was
  // already present counts as a step too.
  if (job.counter) job.counter->step(path_to_string_lossy(job.target));
  return {};
}

// fetch_all asks the first callback for the request of job i and gives the second its outcome.
// Both append to failures without a lock, so they rely on not being run at the same time.
void download_libraries(const Config& c, const net::Downloader& downloader, const std::vector<LibraryDownload>& jobs,
                        std::vector<std::string>& failures) {
  auto step = [](const LibraryDownload& job) {
    if (job.counter) job.counter->step(path_to_string_lossy(job.target));
  };
  downloader.fetch_all(
      jobs.size(), kLibraryJobsAtOnce,
      [&](size_t i) -> std::optional<net::DownloadRequest> {
        const LibraryDownload& job = jobs[i];
        auto req = file_request(c, job.url, job.target, job.sha1, job.use_mirror, job.size);
        if (!req.ok()) {
          // A folder that cannot be made costs only this job; the text is recorded and the batch
          // goes on.
          failures.push_back(req.error());
          return std::nullopt;
        }
        // A file already in place yields no request and so no outcome, which is why its step is
        // counted here.
        if (!*req) step(job);
        return std::move(*req);
      },
      [&](size_t i, net::DownloadOutcome out) {
        Status st = file_download_status(jobs[i].target, out);
        if (st.ok()) {
          step(jobs[i]);
        } else {
          failures.push_back(st.error());
        }
      });
}

namespace {

net::DownloadRequest asset_request(const AssetDownload& job) {
  if (job.target.has_parent_path()) {
    std::error_code ec;
    // The error is not looked at: without the folder the body cannot be written, and the job ends
    // as a failed one.
    fs::create_directories(job.target.parent_path(), ec);
  }
  net::DownloadRequest req;
  // The order matters, since the official address is the fallback for the mirror.
  if (job.use_mirror) req.candidates.push_back(job.mirror_url);
  req.candidates.push_back(job.official_url);
  req.target = job.target;
  req.require_nonempty = true;
  // The object's file name is its SHA-1: a body that does not match it is a failed attempt.
  req.digest = net::ExpectedDigest{net::DigestKind::Sha1, job.target.filename().string()};
  req.expected_size = job.size;
  return req;
}

// The counter advances for failed objects as well, so the progress still reaches its total;
// failures are kept apart in job.failed. With 60 jobs the filter lets through 25, 50 and 60.
void asset_ended(const AssetDownload& job, bool fetched) {
  if (!fetched && job.failed) job.failed->fetch_add(1);
  if (job.counter) {
    job.counter->step(job.target.filename().string(),
                      [](uint64_t done, uint64_t total) { return done % 25 == 0 || done == total; });
  }
}

}  // namespace

void download_asset(const Config& c, const AssetDownload& job) {
  net::DownloadRequest req = asset_request(job);
  // Declared outside the condition so that a downloader made here outlives the fetch that uses it.
  std::optional<GameDownloads> own;
  if (!job.downloader) own.emplace(c);
  const net::Downloader& downloader = job.downloader ? *job.downloader : own->assets;
  asset_ended(job, downloader.fetch(req).ok());
}

void download_assets(const net::Downloader& downloader, size_t count, const std::function<AssetDownload(size_t)>& job) {
  downloader.fetch_all(
      count, kAssetJobsAtOnce, [&](size_t i) { return std::optional<net::DownloadRequest>(asset_request(job(i))); },
      [&](size_t i, net::DownloadOutcome out) { asset_ended(job(i), out.ok()); });
}

}  // namespace telvar::gamefiles
