#include "net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"

namespace telvar::net {

namespace fs = std::filesystem;

namespace {

Hasher::Kind hasher_kind(DigestKind k) {
  switch (k) {
    case DigestKind::Sha1:
      return Hasher::Kind::Sha1;
    case DigestKind::Sha256:
      return Hasher::Kind::Sha256;
    case DigestKind::Sha512:
      return Hasher::Kind::Sha512;
  }
  return Hasher::Kind::Sha1;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Size of a regular file at `p`, or 0 when there is none.
uint64_t partial_size(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Creates `p` anew: whatever stands there (a link too, never followed) is removed first.
int create_fresh(const fs::path& p, uint32_t mode) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return -1;
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0 && (mode & 077) == 0) ::fchmod(fd, static_cast<mode_t>(mode));  // private: whatever the umask
  return fd;
}

bool is_2xx(long s) { return s >= 200 && s <= 299; }

// The first byte position of a "Content-Range: bytes {from}-{to}/{total}" header.
std::optional<uint64_t> content_range_start(const Response& head) {
  auto v = head.header("content-range");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (s.rfind("bytes ", 0) != 0) return std::nullopt;
  s.remove_prefix(6);
  uint64_t n = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + static_cast<uint64_t>(s[i] - '0');
  if (i == 0 || i >= s.size() || s[i] != '-') return std::nullopt;
  return n;
}

struct AttemptEnd {
  DownloadAttempt attempt;
  std::string digest_hex;
  uint64_t file_bytes = 0;  // size of the temporary file after the attempt
  bool partial_usable = false;  // the temporary file holds a clean prefix of the body
};

}  // namespace

ClientOptions Downloader::client_options(const DownloaderOptions& o) {
  ClientOptions c = o.client;
  c.low_speed_bytes = o.low_speed_bytes;
  c.low_speed_window = o.low_speed_window;
  return c;
}

Downloader::Downloader(DownloaderOptions opts) : opts_(std::move(opts)), client_(client_options(opts_)) {}

Downloader::Downloader(DownloaderOptions opts, const Client& caches_of)
    : opts_(std::move(opts)), client_(caches_of.with_options(client_options(opts_))) {}

const DownloaderOptions& Downloader::options() const { return opts_; }

Downloader Downloader::with_options(DownloaderOptions opts) const { return Downloader(std::move(opts), client_); }

Client Downloader::client_with(ClientOptions opts) const { return client_.with_options(std::move(opts)); }

namespace {

AttemptEnd attempt_once(const Client& client, const DownloadRequest& req, const std::string& url,
                        const fs::path& tmp, uint64_t cap) {
  AttemptEnd end;
  DownloadAttempt& a = end.attempt;
  a.url = url;

  uint64_t offset = 0;
  if (req.resume) {
    offset = partial_size(tmp);
  } else {
    remove_quietly(tmp);
  }
  a.resumed = offset > 0;

  int fd = -1;
  uint64_t written = 0;  // bytes in the temporary file
  bool bad_status = false;
  bool bad_range = false;
  bool write_failed = false;
  bool over_cap = false;
  bool head_unseen = false;  // a final answer the status hook was not shown (a 3xx without a Location)
  std::string write_error;
  std::unique_ptr<Hasher> hasher;
  auto new_hasher = [&] {
    if (req.digest) hasher = std::make_unique<Hasher>(hasher_kind(req.digest->kind));
  };

  Hooks hooks;
  hooks.on_status = [&](const Response& head) {
    a.status = head.status;
    if (!is_2xx(head.status)) {
      bad_status = true;
      return false;
    }
    new_hasher();
    bool append = a.resumed && head.status == 206;
    if (append) {
      auto start = content_range_start(head);
      if (start && *start != offset) {
        bad_range = true;
        return false;
      }
      fd = ::open(tmp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0 && hasher) {
        Status st = hasher->update_file(tmp);
        if (!st.ok()) {
          ::close(fd);
          fd = -1;
          errno = EIO;
        }
      }
      written = offset;
    } else {
      fd = create_fresh(tmp, req.file_mode);
      written = 0;
    }
    if (fd < 0) {
      write_failed = true;
      write_error = last_os_error_text();
      return false;
    }
    a.opened = true;
    return true;
  };
  hooks.sink = [&](const char* data, size_t n) {
    if (fd < 0) {
      head_unseen = true;
      return false;
    }
    if (written + n > cap) {
      over_cap = true;
      return false;
    }
    if (!write_all_fd(fd, data, n)) {
      write_failed = true;
      write_error = last_os_error_text();
      return false;
    }
    if (hasher) hasher->update(data, n);
    written += n;
    a.bytes += n;
    return true;
  };
  hooks.on_progress = req.on_progress;

  Request r;
  r.url = url;
  r.headers = req.headers;
  if (a.resumed) r.range_from = offset;
  Outcome out = client.send(r, hooks);
  if (fd >= 0 && ::close(fd) != 0 && !write_failed) {
    write_failed = true;
    write_error = last_os_error_text();
  }
  if (a.status == 0) a.status = out.response.status;
  end.file_bytes = written;

  if (bad_status) {
    a.failure = DownloadFailure::Status;
  } else if (bad_range) {
    a.failure = DownloadFailure::Body;
    a.error_text = "the answer does not continue the partial file";
  } else if (write_failed) {
    a.failure = DownloadFailure::Write;
    a.error_text = write_error;
  } else if (over_cap) {
    a.failure = DownloadFailure::Body;
    a.error_text = "response body larger than " + std::to_string(cap) + " bytes";
  } else if (head_unseen && !is_2xx(a.status)) {
    a.failure = DownloadFailure::Status;
  } else if (!out.ok()) {
    a.failure = out.error->after_headers ? DownloadFailure::Body : DownloadFailure::Request;
    a.error_text = out.error->text;
    end.partial_usable = true;
  } else if (!is_2xx(a.status)) {
    a.failure = DownloadFailure::Status;
  } else if (fd < 0) {
    // A 2xx answer with no body at all: the file is created empty.
    int f = create_fresh(tmp, req.file_mode);
    if (f < 0 || ::close(f) != 0) {
      a.failure = DownloadFailure::Write;
      a.error_text = last_os_error_text();
    }
    new_hasher();
    end.file_bytes = 0;
  }
  if (a.failure == DownloadFailure::None) {
    if (req.require_nonempty && end.file_bytes == 0) {
      a.failure = DownloadFailure::Digest;
    } else if (hasher) {
      end.digest_hex = hasher->hex_final();
      if (req.digest->hex.empty() || !hex_equal(req.digest->hex, end.digest_hex)) a.failure = DownloadFailure::Digest;
    }
  }
  return end;
}

}  // namespace

DownloadOutcome Downloader::fetch(const DownloadRequest& req) const {
  DownloadOutcome out;
  fs::path tmp = req.target;
  tmp += req.temp_suffix.empty() ? std::string(".tmp") : req.temp_suffix;

  uint64_t cap = opts_.default_max_bytes;
  if (req.max_bytes > 0) {
    cap = req.max_bytes;
  } else if (req.expected_size) {
    cap = *req.expected_size + std::max<uint64_t>(*req.expected_size / 8, 64 * 1024);
  }

  const int attempts = req.attempts < 1 ? 1 : req.attempts;
  for (const std::string& url : req.candidates) {
    for (int i = 0; i < attempts; ++i) {
      AttemptEnd end = attempt_once(client_, req, url, tmp, cap);
      DownloadFailure f = end.attempt.failure;
      out.attempts.push_back(std::move(end.attempt));
      out.failure = f;
      if (f == DownloadFailure::None) {
        out.digest_hex = std::move(end.digest_hex);
        out.bytes = end.file_bytes;
        if (!req.keep_temp) {
          // rename() replaces the old target in one step, so it is never missing meanwhile.
          std::error_code ec;
          fs::rename(tmp, req.target, ec);
          if (ec) {
            out.failure = DownloadFailure::Move;
            out.attempts.back().failure = DownloadFailure::Move;
            out.attempts.back().error_text = os_error_text(ec);
          }
        }
        return out;
      }
      // A partial body of a resumable download is kept for the next attempt; anything else
      // (a wrong status, a wrong digest, a failed write) starts from nothing.
      if (!(req.resume && end.partial_usable)) remove_quietly(tmp);
    }
  }
  if (out.attempts.empty()) {
    DownloadAttempt a;
    a.failure = DownloadFailure::Request;
    a.error_text = "no address to download from";
    out.attempts.push_back(std::move(a));
    out.failure = DownloadFailure::Request;
  }
  return out;
}

}  // namespace telvar::net
