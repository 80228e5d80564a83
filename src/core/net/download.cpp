#include "net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    case DigestKind::Sha1: return Hasher::Kind::Sha1;
    case DigestKind::Sha256: return Hasher::Kind::Sha256;
    case DigestKind::Sha512: return Hasher::Kind::Sha512;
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

// Creates `p` anew: whatever stands there (a link too, never followed) is removed first, when
// something does.
int create_fresh(const fs::path& p, uint32_t mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(p.c_str(), kFlags, static_cast<mode_t>(mode));
  if (fd < 0 && errno == EEXIST) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return -1;
    fd = ::open(p.c_str(), kFlags, static_cast<mode_t>(mode));
  }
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
  uint64_t file_bytes = 0;      // size of the temporary file after the attempt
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

// The file side of one download. Every file call of it (the partial file's size, the open, the
// partial file's digest, the writes, the close, the check and the rename) runs here, on the
// engine's body workers, in the order handed in and in short turns shared with the other
// downloads; the loop only hands work in. Body chunks queue until a turn writes them, so the
// bytes reach the file and the digest in arrival order; a full queue pauses the transfer until a
// turn has taken the queue over.
class FileSide : public Engine::BodyWork, public std::enable_shared_from_this<FileSide> {
 public:
  // Bytes queued before the transfer waits for room.
  static constexpr size_t kRoom = 256 * 1024;
  // The most one write moves: on a slow disk a turn is one such write.
  static constexpr size_t kPiece = 64 * 1024;
  // A turn goes on while there is work and it has taken less than this.
  static constexpr std::chrono::microseconds kTurn{2000};

  // A file task: answers true once done, false to go on in the next turn.
  using Task = std::function<bool()>;

  explicit FileSide(Engine* engine) : engine_(engine) {}

  // From any thread. A task `after_body` waits until every chunk pushed before it was written;
  // any other runs before the chunks that follow it.
  void task(Task fn, bool after_body = false) {
    std::unique_lock lk(mu_);
    tasks_.push_back({std::move(fn), after_body});
    schedule(lk);
  }

  // On the loop: a chunk of the body.
  SinkAnswer push(const char* data, size_t n, const std::function<void()>& resume) {
    std::unique_lock lk(mu_);
    if (failed_) return SinkAnswer::Stop;
    if (queued_.size() >= kRoom) {
      waiting_ = true;
      resume_ = resume;
      return SinkAnswer::Later;
    }
    queued_.append(data, n);
    schedule(lk);
    return SinkAnswer::Take;
  }

  // On the loop, once the transfer ended: nothing is to be resumed any more.
  void transfer_ended() {
    std::lock_guard lk(mu_);
    waiting_ = false;
    resume_ = nullptr;
  }

  // In a task: where the chunks go from now on (-1: nowhere), and their digest.
  void sink_to(int fd, Hasher* hasher) {
    fd_ = fd;
    hasher_ = hasher;
  }
  // In a task: the file cannot be written; later chunks are dropped and the transfer stopped.
  void fail(std::string why) {
    std::lock_guard lk(mu_);
    if (failed_) return;
    failed_ = true;
    error_ = std::move(why);
  }
  // In the task after the body: what the attempt's chunks came to, and a clean start for the next.
  struct Written {
    uint64_t bytes = 0;
    bool failed = false;
    std::string error;
  };
  Written take_written() {
    std::lock_guard lk(mu_);
    Written w{written_, failed_, std::move(error_)};
    written_ = 0;
    failed_ = false;
    error_.clear();
    fd_ = -1;
    hasher_ = nullptr;
    return w;
  }

  bool step() override {
    const auto until = std::chrono::steady_clock::now() + kTurn;
    std::unique_lock lk(mu_);
    for (;;) {
      const bool body_left = !queued_.empty() || at_ < writing_.size();
      if (!tasks_.empty() && (!tasks_.front().after_body || !body_left)) {
        Pending t = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        const bool done = t.fn();
        lk.lock();
        if (!done) tasks_.push_front(std::move(t));
      } else if (body_left) {
        write_piece(lk);
      } else {
        scheduled_ = false;
        return false;
      }
      if (std::chrono::steady_clock::now() >= until) return true;
    }
  }

 private:
  struct Pending {
    Task fn;
    bool after_body = false;
  };

  // Under `lk`: hands this to the workers unless it is already in their hands.
  void schedule(std::unique_lock<std::mutex>& lk) {
    if (scheduled_) return;
    scheduled_ = true;
    lk.unlock();
    engine_->work(shared_from_this());
  }

  // Under `lk` (released meanwhile): writes and digests one piece of the body.
  void write_piece(std::unique_lock<std::mutex>& lk) {
    std::function<void()> wake;
    if (at_ == writing_.size()) {
      // The queue becomes the piece in hand, and the transfer may go on filling the queue.
      writing_.clear();
      at_ = 0;
      writing_.swap(queued_);
      if (waiting_) {
        waiting_ = false;
        wake = std::move(resume_);
        resume_ = nullptr;
      }
    }
    const bool drop = failed_;
    const size_t n = std::min(kPiece, writing_.size() - at_);
    const char* data = writing_.data() + at_;
    lk.unlock();
    if (wake) wake();
    bool ok = true;
    std::string why;
    if (!drop) {
      ok = fd_ >= 0 && write_all_fd(fd_, data, n);
      if (ok && hasher_) hasher_->update(data, n);
      if (!ok) why = fd_ >= 0 ? last_os_error_text() : std::string("the file is not open");
    }
    lk.lock();
    at_ += n;
    if (drop) return;
    if (ok) {
      written_ += n;
    } else if (!failed_) {
      failed_ = true;
      error_ = std::move(why);
    }
  }

  Engine* engine_;
  std::mutex mu_;
  std::string queued_;  // pushed by the loop
  std::deque<Pending> tasks_;
  bool scheduled_ = false;  // handed to the workers, or in a turn
  bool waiting_ = false;    // the transfer is paused for room
  std::function<void()> resume_;
  bool failed_ = false;
  std::string error_;
  uint64_t written_ = 0;
  // In turns only.
  std::string writing_;  // the piece in hand, written from `at_`
  size_t at_ = 0;
  int fd_ = -1;
  Hasher* hasher_ = nullptr;
};

// Bodies that may be larger than this go on a connection of their own (HTTP/1.1), where a
// paused transfer holds the server back; smaller ones share HTTP/2 connections, where a paused
// stream holds at most its own size.
constexpr uint64_t kMultiplexedMax = 1 << 20;

// One download in flight: candidates and attempts run one after the other. The hooks and the
// outcome's bookkeeping run on the engine's loop; every file call goes to the download's file
// side.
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
  std::shared_ptr<FileSide> file;

  // The attempt in flight. The loop's hooks write the answer's flags; the file tasks write the
  // file's; the task after the body reads both once the transfer has ended.
  struct Attempt {
    AttemptEnd end;
    uint64_t offset = 0;
    // The loop's.
    bool head_accepted = false;
    bool bad_status = false;
    bool bad_range = false;
    bool over_cap = false;
    bool head_unseen = false;  // a final answer the status hook was not shown (a 3xx without a Location)
    uint64_t accepted = 0;     // bytes in the temporary file and on their way to it
    // The file side's.
    int fd = -1;
    uint64_t written = 0;  // bytes in the temporary file
    bool write_failed = false;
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
    cur->end.attempt.url = url;
    if (!req.resume) {
      request();
      return;
    }
    // The partial file's size decides the range asked for.
    file->task([job = shared_from_this()] {
      job->cur->offset = partial_size(job->tmp);
      job->request();
      return true;
    });
  }

  void request() {
    Attempt& st = *cur;
    DownloadAttempt& a = st.end.attempt;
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
    r.url = a.url;
    r.headers = req.headers;
    if (a.resumed) r.range_from = st.offset;
    r.own_connection = cap > kMultiplexedMax;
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
    const bool append = a.resumed && head.status == 206;
    if (append) {
      auto start = content_range_start(head);
      if (start && *start != st.offset) {
        st.bad_range = true;
        return false;
      }
    }
    st.head_accepted = true;
    st.accepted = append ? st.offset : 0;
    if (append) {
      file->task([job = shared_from_this(), reader = std::shared_ptr<UniqueFd>()]() mutable {
        return job->open_to_append(reader);
      });
    } else {
      file->task([job = shared_from_this()] { return job->open_fresh(); });
    }
    return true;
  }

  // File task: the temporary file made anew for the body.
  bool open_fresh() {
    Attempt& st = *cur;
    new_hasher();
    st.fd = create_fresh(tmp, req.file_mode);
    if (st.fd < 0) {
      file->fail(last_os_error_text());
      return true;
    }
    st.written = 0;
    return ready();
  }

  // File task, in turns: the partial file opened to be continued and its bytes fed to the digest
  // first (a piece or more per turn).
  bool open_to_append(std::shared_ptr<UniqueFd>& reader) {
    Attempt& st = *cur;
    if (!reader) {
      new_hasher();
      st.fd = ::open(tmp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
      if (st.fd < 0) {
        file->fail(last_os_error_text());
        return true;
      }
      st.written = st.offset;
      if (!st.hasher) return ready();
      auto r = open_regular_file(tmp);
      if (!r.ok()) return fail_partial();
      reader = std::make_shared<UniqueFd>(std::move(*r));
#ifdef POSIX_FADV_SEQUENTIAL
      ::posix_fadvise(reader->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
      return false;
    }
    bool at_end = false;
    if (!st.hasher->update_piece(reader->get(), at_end).ok()) return fail_partial();
    if (!at_end) return false;
    reader.reset();
    return ready();
  }

  // The temporary file takes the body from here.
  bool ready() {
    cur->end.attempt.opened = true;
    file->sink_to(cur->fd, cur->hasher.get());
    return true;
  }

  // The partial file could not be read back: the attempt fails as one that could not open it.
  bool fail_partial() {
    file->fail(os_error_text(EIO));
    return true;
  }

  SinkAnswer on_body(const char* data, size_t n, const std::function<void()>& resume) {
    Attempt& st = *cur;
    if (!st.head_accepted) {
      st.head_unseen = true;
      return SinkAnswer::Stop;
    }
    if (st.accepted + n > cap) {
      st.over_cap = true;
      return SinkAnswer::Stop;
    }
    SinkAnswer answer = file->push(data, n, resume);
    if (answer == SinkAnswer::Take) st.accepted += n;
    return answer;
  }

  // On the loop (or where a refused address is answered): the attempt is judged once its body
  // has been written.
  void ended(Outcome o) {
    file->transfer_ended();
    file->task(
        [job = shared_from_this(), o = std::move(o)] {
          job->settle(o);
          return true;
        },
        true);
  }

  // File task after the body: what the attempt came to, from the client's outcome and what the
  // hooks and the file side saw.
  void judge(const Outcome& o) {
    Attempt& st = *cur;
    AttemptEnd& end = st.end;
    DownloadAttempt& a = end.attempt;
    FileSide::Written w = file->take_written();
    st.written += w.bytes;
    a.bytes += w.bytes;
    if (w.failed) {
      st.write_failed = true;
      st.write_error = std::move(w.error);
    }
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
    } else if (!st.head_accepted) {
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

  // File task after the body: the attempt judged, the checked file moved over the target (or a
  // failed one's temporary file removed), then the outcome goes to the loop.
  void settle(const Outcome& o) {
    judge(o);
    AttemptEnd end = std::move(cur->end);
    if (end.attempt.failure == DownloadFailure::None) {
      if (!req.keep_temp) {
        // rename() replaces the old target in one step, so it is never missing meanwhile.
        std::error_code ec;
        fs::rename(tmp, req.target, ec);
        if (ec) {
          end.attempt.failure = DownloadFailure::Move;
          end.attempt.error_text = os_error_text(ec);
        }
      }
    } else if (!(req.resume && end.partial_usable)) {
      // A partial body of a resumable download is kept for the next attempt; anything else
      // (a wrong status, a wrong digest, a failed write) starts from nothing.
      remove_quietly(tmp);
    }
    client.engine()->post([job = shared_from_this(), end = std::move(end)]() mutable { job->record(std::move(end)); });
  }

  // On the loop: the attempt's end goes into the outcome; the download ends or tries again.
  void record(AttemptEnd end) {
    cur.reset();
    DownloadFailure f = end.attempt.failure;
    out.attempts.push_back(std::move(end.attempt));
    out.failure = f;
    // A checked file ends the download, moved or not: a failed move is not retried.
    if (f == DownloadFailure::None || f == DownloadFailure::Move) {
      out.digest_hex = std::move(end.digest_hex);
      out.bytes = end.file_bytes;
      finish();
      return;
    }
    next();
  }
};

}  // namespace

void Downloader::start(DownloadRequest req, std::function<void(DownloadOutcome)> done) const {
  auto job = std::make_shared<Job>(client_, std::move(req));
  job->file = std::make_shared<FileSide>(client_.engine().get());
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
