#include "net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "net/engine.h"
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

Downloader::Downloader(DownloaderOptions opts, std::shared_ptr<Engine> engine)
    : opts_(std::move(opts)), client_(client_options(opts_), std::move(engine)) {}

Downloader::Downloader(DownloaderOptions opts, const Client& caches_of)
    : opts_(std::move(opts)), client_(caches_of.with_options(client_options(opts_))) {}

const DownloaderOptions& Downloader::options() const { return opts_; }

Downloader Downloader::with_options(DownloaderOptions opts) const { return Downloader(std::move(opts), client_); }

Client Downloader::client_with(ClientOptions opts) const { return client_.with_options(std::move(opts)); }

namespace {

// The body of one attempt on its way to the temporary file. The loop queues each chunk; a body
// worker writes and digests what is queued, one drain per attempt at a time, so the bytes reach
// the file and the digest in arrival order. A full queue pauses the transfer until the worker
// made room; the attempt is judged only once its queue has drained.
struct BodyQueue : std::enable_shared_from_this<BodyQueue> {
  // Bytes queued per attempt before its transfer waits.
  static constexpr size_t kRoom = 256 * 1024;

  Engine* engine = nullptr;
  int fd = -1;
  Hasher* hasher = nullptr;  // written by the drain only, read once drained

  std::mutex mu;
  std::string queued;
  bool draining = false;
  bool waiting = false;  // the transfer is paused for room
  std::function<void()> resume;
  std::function<void()> when_drained;
  bool failed = false;
  std::string error;
  uint64_t written = 0;

  // On the loop thread.
  SinkAnswer push(const char* data, size_t n, const std::function<void()>& resume_fn) {
    std::lock_guard lk(mu);
    if (failed) return SinkAnswer::Stop;
    if (queued.size() >= kRoom) {
      waiting = true;
      if (!resume) resume = resume_fn;
      return SinkAnswer::Later;
    }
    queued.append(data, n);
    if (!draining) {
      draining = true;
      engine->work([self = shared_from_this()] { self->drain(); });
    }
    return SinkAnswer::Take;
  }

  // On the loop thread, once the transfer ended: `fn` runs on the loop once every queued byte
  // was written.
  void after_drain(std::function<void()> fn) {
    {
      std::lock_guard lk(mu);
      if (draining) {
        when_drained = std::move(fn);
        return;
      }
    }
    fn();
  }

  // On a body worker.
  void drain() {
    std::string chunk;
    for (;;) {
      std::function<void()> wake;
      bool failed_before = false;
      {
        std::lock_guard lk(mu);
        if (queued.empty()) {
          draining = false;
          if (when_drained) engine->post(std::move(when_drained));
          when_drained = nullptr;
          return;
        }
        chunk.swap(queued);
        queued.clear();
        if (waiting) {
          waiting = false;
          wake = resume;
        }
        failed_before = failed;
      }
      if (wake) wake();
      if (failed_before) {
        chunk.clear();
        continue;
      }
      bool ok = write_all_fd(fd, chunk.data(), chunk.size());
      std::string why = ok ? std::string() : last_os_error_text();
      if (ok && hasher) hasher->update(chunk.data(), chunk.size());
      std::lock_guard lk(mu);
      if (ok) {
        written += chunk.size();
      } else {
        failed = true;
        error = std::move(why);
      }
      chunk.clear();
    }
  }
};

// One download in flight: candidates and attempts run one after the other, each attempt started
// from the previous one's completion on the engine's loop thread.
struct Job : std::enable_shared_from_this<Job> {
  Client client;
  DownloadRequest req;
  fs::path tmp;
  uint64_t cap = 0;
  size_t candidate = 0;
  int attempt = 0;
  int attempts = 1;
  DownloadOutcome out;
  std::function<void(DownloadOutcome)> done;

  // The attempt in flight.
  struct Attempt {
    AttemptEnd end;
    uint64_t offset = 0;
    int fd = -1;
    uint64_t written = 0;  // bytes in the temporary file
    uint64_t accepted = 0;  // bytes in the temporary file and on their way to it
    std::shared_ptr<BodyQueue> body;
    bool bad_status = false;
    bool bad_range = false;
    bool write_failed = false;
    bool over_cap = false;
    bool head_unseen = false;  // a final answer the status hook was not shown (a 3xx without a Location)
    std::string write_error;
    std::unique_ptr<Hasher> hasher;
  };
  std::unique_ptr<Attempt> cur;

  Job(Client c, DownloadRequest r) : client(std::move(c)), req(std::move(r)) {}

  void new_hasher() {
    if (req.digest) cur->hasher = std::make_unique<Hasher>(hasher_kind(req.digest->kind));
  }

  void next() {
    while (candidate < req.candidates.size()) {
      if (attempt < attempts) {
        ++attempt;
        begin(req.candidates[candidate]);
        return;
      }
      ++candidate;
      attempt = 0;
    }
    if (out.attempts.empty()) {
      DownloadAttempt a;
      a.failure = DownloadFailure::Request;
      a.error_text = "no address to download from";
      out.attempts.push_back(std::move(a));
      out.failure = DownloadFailure::Request;
    }
    finish();
  }

  void finish() {
    auto d = std::move(done);
    d(std::move(out));
  }

  void begin(const std::string& url) {
    cur = std::make_unique<Attempt>();
    Attempt& st = *cur;
    DownloadAttempt& a = st.end.attempt;
    a.url = url;
    if (req.resume) {
      st.offset = partial_size(tmp);
    } else {
      remove_quietly(tmp);
    }
    a.resumed = st.offset > 0;

    // The hooks run while the job is held by the transfer's completion.
    Job* self = this;
    Hooks hooks;
    hooks.on_status = [self](const Response& head) { return self->on_status(head); };
    hooks.paced_sink = [self](const char* data, size_t n, const std::function<void()>& resume) {
      return self->on_body(data, n, resume);
    };
    hooks.on_progress = req.on_progress;

    Request r;
    r.url = url;
    r.headers = req.headers;
    if (a.resumed) r.range_from = st.offset;
    client.start(std::move(r), std::move(hooks), [job = shared_from_this()](Outcome o) { job->ended(std::move(o)); });
  }

  bool on_status(const Response& head) {
    Attempt& st = *cur;
    DownloadAttempt& a = st.end.attempt;
    a.status = head.status;
    if (!is_2xx(head.status)) {
      st.bad_status = true;
      return false;
    }
    new_hasher();
    bool append = a.resumed && head.status == 206;
    if (append) {
      auto start = content_range_start(head);
      if (start && *start != st.offset) {
        st.bad_range = true;
        return false;
      }
      st.fd = ::open(tmp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
      if (st.fd >= 0 && st.hasher) {
        Status hashed = st.hasher->update_file(tmp);
        if (!hashed.ok()) {
          ::close(st.fd);
          st.fd = -1;
          errno = EIO;
        }
      }
      st.written = st.offset;
    } else {
      st.fd = create_fresh(tmp, req.file_mode);
      st.written = 0;
    }
    if (st.fd < 0) {
      st.write_failed = true;
      st.write_error = last_os_error_text();
      return false;
    }
    a.opened = true;
    st.accepted = st.written;
    st.body = std::make_shared<BodyQueue>();
    st.body->engine = client.engine().get();
    st.body->fd = st.fd;
    st.body->hasher = st.hasher.get();
    return true;
  }

  SinkAnswer on_body(const char* data, size_t n, const std::function<void()>& resume) {
    Attempt& st = *cur;
    if (st.fd < 0) {
      st.head_unseen = true;
      return SinkAnswer::Stop;
    }
    if (st.accepted + n > cap) {
      st.over_cap = true;
      return SinkAnswer::Stop;
    }
    SinkAnswer answer = st.body->push(data, n, resume);
    if (answer == SinkAnswer::Take) st.accepted += n;
    return answer;
  }

  // What the body worker did with the attempt's bytes (its queue has drained).
  void take_written() {
    Attempt& st = *cur;
    if (!st.body) return;
    BodyQueue& q = *st.body;
    std::lock_guard lk(q.mu);
    st.written += q.written;
    st.end.attempt.bytes += q.written;
    if (q.failed && !st.write_failed) {
      st.write_failed = true;
      st.write_error = q.error;
    }
  }

  // What the attempt came to, from the client's outcome and what the hooks saw.
  void judge(const Outcome& o) {
    Attempt& st = *cur;
    AttemptEnd& end = st.end;
    DownloadAttempt& a = end.attempt;
    take_written();
    if (st.fd >= 0 && ::close(st.fd) != 0 && !st.write_failed) {
      st.write_failed = true;
      st.write_error = last_os_error_text();
    }
    if (a.status == 0) a.status = o.response.status;
    end.file_bytes = st.written;

    if (st.bad_status) {
      a.failure = DownloadFailure::Status;
    } else if (st.bad_range) {
      a.failure = DownloadFailure::Body;
      a.error_text = "the answer does not continue the partial file";
    } else if (st.write_failed) {
      a.failure = DownloadFailure::Write;
      a.error_text = st.write_error;
    } else if (st.over_cap) {
      a.failure = DownloadFailure::Body;
      a.error_text = "response body larger than " + std::to_string(cap) + " bytes";
    } else if (st.head_unseen && !is_2xx(a.status)) {
      a.failure = DownloadFailure::Status;
    } else if (!o.ok()) {
      a.failure = o.error->after_headers ? DownloadFailure::Body : DownloadFailure::Request;
      a.error_text = o.error->text;
      end.partial_usable = true;
    } else if (!is_2xx(a.status)) {
      a.failure = DownloadFailure::Status;
    } else if (st.fd < 0) {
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
      } else if (st.hasher) {
        end.digest_hex = st.hasher->hex_final();
        if (req.digest->hex.empty() || !hex_equal(req.digest->hex, end.digest_hex)) a.failure = DownloadFailure::Digest;
      }
    }
  }

  void ended(Outcome o) {
    if (cur->body) {
      cur->body->after_drain([job = shared_from_this(), o = std::move(o)]() mutable { job->settle(std::move(o)); });
      return;
    }
    settle(std::move(o));
  }

  void settle(Outcome o) {
    judge(o);
    AttemptEnd end = std::move(cur->end);
    cur.reset();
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
      finish();
      return;
    }
    // A partial body of a resumable download is kept for the next attempt; anything else
    // (a wrong status, a wrong digest, a failed write) starts from nothing.
    if (!(req.resume && end.partial_usable)) remove_quietly(tmp);
    next();
  }
};

}  // namespace

void Downloader::start(DownloadRequest req, std::function<void(DownloadOutcome)> done) const {
  auto job = std::make_shared<Job>(client_, std::move(req));
  job->tmp = job->req.target;
  job->tmp += job->req.temp_suffix.empty() ? std::string(".tmp") : job->req.temp_suffix;
  job->cap = opts_.default_max_bytes;
  if (job->req.max_bytes > 0) {
    job->cap = job->req.max_bytes;
  } else if (job->req.expected_size) {
    job->cap = *job->req.expected_size + std::max<uint64_t>(*job->req.expected_size / 8, 64 * 1024);
  }
  job->attempts = job->req.attempts < 1 ? 1 : job->req.attempts;
  job->done = std::move(done);
  job->next();
}

DownloadOutcome Downloader::fetch(const DownloadRequest& req) const {
  return wait_for<DownloadOutcome>([&](std::function<void(DownloadOutcome)> done) { start(req, std::move(done)); });
}

void Downloader::fetch_all(size_t count, size_t limit,
                           const std::function<std::optional<DownloadRequest>(size_t)>& prepare,
                           const std::function<void(size_t, DownloadOutcome)>& ended) const {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<size_t, DownloadOutcome>> finished;
  };
  auto sh = std::make_shared<Shared>();
  const size_t at_once = std::max<size_t>(1, limit);
  size_t next = 0, in_flight = 0;
  std::exception_ptr first_error;
  auto guarded = [&](auto&& fn) {
    try {
      fn();
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  };
  while (next < count || in_flight > 0) {
    while (next < count && in_flight < at_once) {
      const size_t i = next++;
      std::optional<DownloadRequest> req;
      guarded([&] { req = prepare(i); });
      if (!req) continue;
      ++in_flight;
      start(std::move(*req), [sh, i](DownloadOutcome o) {
        std::lock_guard lk(sh->mu);
        sh->finished.emplace_back(i, std::move(o));
        sh->cv.notify_all();
      });
    }
    if (in_flight == 0) continue;
    std::pair<size_t, DownloadOutcome> got;
    {
      std::unique_lock lk(sh->mu);
      sh->cv.wait(lk, [&] { return !sh->finished.empty(); });
      got = std::move(sh->finished.front());
      sh->finished.pop_front();
    }
    --in_flight;
    guarded([&] { ended(got.first, std::move(got.second)); });
  }
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace telvar::net
