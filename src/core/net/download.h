// The one file downloader: candidate addresses with attempts, a digest checked while the body
// streams, optional resume of a partial file, stall / rate / size limits, the body written to a
// temporary name beside the target and renamed only after every check passed.
//
// The outcome says what failed (the request, the status, the body, the digest, the disk write or
// the final move) so that each caller writes its own failure text. Nothing of a body is held in
// memory. Every download runs on the client's transfer engine (net/engine.h), which keeps the
// connections, TLS sessions, DNS answers and CA store across all of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"

namespace telvar::net {

enum class DigestKind { Sha1, Sha256, Sha512 };

struct ExpectedDigest {
  DigestKind kind = DigestKind::Sha1;
  std::string hex;  // compared ignoring ASCII letter case; an empty value never matches
};

struct DownloadRequest {
  // Tried in order; each gets `attempts` tries before the next one is taken.
  std::vector<std::string> candidates;
  int attempts = 1;
  Headers headers;
  std::filesystem::path target;
  // The temporary file beside the target: target + suffix (".tmp", ".part", ...).
  std::string temp_suffix = ".tmp";
  std::optional<ExpectedDigest> digest;
  // Resume: an existing temporary file is continued with "Range: bytes={size}-"; 206 appends,
  // any other 2xx replaces it, 416 (and any other status) deletes it and the next attempt starts
  // from nothing. Without resume the temporary file is always started anew.
  bool resume = false;
  // Body cap in bytes (0: the downloader's generous default cap). A body that goes beyond it
  // fails as a body failure and the temporary file is removed.
  uint64_t max_bytes = 0;
  // The size the caller expects, when it knows one: the cap becomes this plus a margin.
  std::optional<uint64_t> expected_size;
  // Keep the verified temporary file but do not move it over the target (callers that move it
  // themselves). Default: the temporary file is renamed over the target.
  bool keep_temp = false;
  // An empty body counts as wrong content (a Digest failure) instead of an empty file.
  bool require_nonempty = false;
  // Mode of the file made (before the umask).
  uint32_t file_mode = 0644;
  // Called as the body arrives: bytes of this attempt so far and the announced total (0 unknown).
  ProgressFn on_progress;
};

enum class DownloadFailure {
  None,
  Request,  // no answer: connection, TLS, protocol, stall, rate floor
  Status,   // an answer outside 2xx (or a 416 / a 3xx without Location)
  Body,     // the body broke off, went beyond the cap, or the size was wrong
  Digest,   // the bytes arrived but their digest is not the expected one
  Write,    // the temporary file could not be created or written
  Move,     // the checked file could not be moved over the target (it stays at the temporary name)
};

struct DownloadAttempt {
  std::string url;
  DownloadFailure failure = DownloadFailure::None;
  long status = 0;         // 0 when no status line arrived
  std::string error_text;  // the client's or the system's text; empty for Status/Digest
  uint64_t bytes = 0;      // body bytes received by this attempt
  bool resumed = false;    // the attempt asked for a range
  bool opened = false;     // the temporary file was opened for the body: a Write failure is a failed write
};

struct DownloadOutcome {
  DownloadFailure failure = DownloadFailure::None;  // of the last attempt
  std::vector<DownloadAttempt> attempts;            // every attempt made, in order
  std::string digest_hex;                           // lower-case digest of the final file, when asked
  uint64_t bytes = 0;                               // size of the final file
  bool ok() const { return failure == DownloadFailure::None; }
  const DownloadAttempt& last() const { return attempts.back(); }
};

struct DownloaderOptions {
  ClientOptions client;  // user agent, connect limit, stall limit, redirects, CA, pins
  // Rate floor: fail when fewer than `low_speed_bytes` per second arrive averaged over
  // `low_speed_window` (0 bytes: no floor).
  uint64_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_window{30};
  // Cap when the request names none: a body beyond this fails.
  uint64_t default_max_bytes = 4ull << 30;
};

class Downloader {
 public:
  // On the process's engine (Engine::shared()), or on the given one.
  explicit Downloader(DownloaderOptions opts = {});
  Downloader(DownloaderOptions opts, std::shared_ptr<Engine> engine);
  const DownloaderOptions& options() const;
  // A downloader with other limits that shares this one's connections, TLS sessions, DNS
  // answers and CA store.
  Downloader with_options(DownloaderOptions opts) const;
  // A plain client with other options on the same caches (documents fetched into memory).
  Client client_with(ClientOptions opts) const;
  // Thread-safe: many downloads may run at once through one downloader. Blocks until the
  // download ended.
  DownloadOutcome fetch(const DownloadRequest& req) const;
  // Starts the download and returns at once; `done` runs once it ended, on the engine's loop
  // thread (the body is written and digested beside it, on the engine's body workers). It must
  // not block.
  void start(DownloadRequest req, std::function<void(DownloadOutcome)> done) const;
  // A batch without a thread per download: `prepare(i)` gives download i (nothing: no download,
  // `ended` is not called for it), at most `limit` are in flight, started in index order, and
  // `ended(i, outcome)` runs on the calling thread in the order they ended. Returns when every
  // download ended. An exception of `prepare` or `ended` does not stop the others; the first one
  // is rethrown at the end.
  void fetch_all(size_t count, size_t limit, const std::function<std::optional<DownloadRequest>(size_t)>& prepare,
                 const std::function<void(size_t, DownloadOutcome)>& ended) const;
  // The client the downloads go through, for the other requests of the same batch.
  const Client& client() const { return client_; }

 private:
  DownloaderOptions opts_;
  Downloader(DownloaderOptions opts, const Client& caches_of);
  static ClientOptions client_options(const DownloaderOptions& o);
  Client client_;
};

}  // namespace telvar::net
