#include "net/engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace telvar::net {

void ensure_curl();

struct Engine::State {
  CURLM* multi = nullptr;
  // Transfers on connections of their own (HTTP/1.1, one transfer at a time): a second multi
  // handle, so that its connections never sit in the cache of the multiplexing one. There
  // libcurl 7.88 would put an HTTP/2-wanting transfer onto a busy HTTP/1.1 connection to the
  // same host and mix the answers up (seen: wrong digests, bodies that stopped). The loop drives
  // it by its sockets (curl_multi_socket_action) and waits on them beside the first handle's.
  CURLM* solo = nullptr;
  CURLSH* share = nullptr;  // TLS sessions (used on the loop thread only; DNS answers stay in the multi handles)
  std::thread::id loop_id;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> connects{0};

  using Clock = std::chrono::steady_clock;

  struct Incoming {
    CURL* easy;
    std::function<void(int)> done;
    std::optional<Clock::time_point> connect_by;
    bool own_connection;
  };
  std::mutex mu;  // guards `incoming`, `posted` and `ended`
  std::vector<Incoming> incoming;
  std::vector<std::function<void()>> posted;
  bool ended = false;  // the loop has ended: posted functions run at once

  std::mutex idle_mu;
  std::vector<CURL*> idle;

  // Loop thread only. Entries stay in place while they run (the pre-request callback points
  // at its own).
  struct Running {
    CURLM* multi = nullptr;
    std::function<void(int)> done;
    std::optional<Clock::time_point> connect_by;
    bool connected = false;  // its request is about to go out on a connection
  };
  std::unordered_map<CURL*, Running> running;
  std::unordered_map<curl_socket_t, int> solo_sockets;            // what libcurl waits for on each (CURL_POLL_*)
  std::vector<curl_waitfd> solo_waits;                            // the last wait's, with what happened
  std::optional<std::chrono::steady_clock::time_point> solo_due;  // the solo handle's timer

  ~State() {
    for (CURL* e : idle) curl_easy_cleanup(e);
    if (multi) curl_multi_cleanup(multi);
    if (solo) curl_multi_cleanup(solo);
    if (share) curl_share_cleanup(share);
  }

  static int on_connected(void* entry, char*, char*, int, int) {
    static_cast<Running*>(entry)->connected = true;
    return CURL_PREREQFUNC_OK;
  }

  static int on_solo_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto* st = static_cast<State*>(user);
    if (what == CURL_POLL_REMOVE) {
      st->solo_sockets.erase(s);
    } else {
      st->solo_sockets[s] = what;
    }
    return 0;
  }

  static int on_solo_timer(CURLM*, long timeout_ms, void* user) {
    auto* st = static_cast<State*>(user);
    if (timeout_ms < 0) {
      st->solo_due.reset();
    } else {
      st->solo_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
  }

  // What the last wait saw on the solo handle's sockets, and its timer if due.
  void drive_solo() {
    int still = 0;
    std::vector<curl_waitfd> seen;
    seen.swap(solo_waits);
    for (const curl_waitfd& w : seen) {
      int mask = 0;
      if (w.revents & (CURL_WAIT_POLLIN | CURL_WAIT_POLLPRI)) mask |= CURL_CSELECT_IN;
      if (w.revents & CURL_WAIT_POLLOUT) mask |= CURL_CSELECT_OUT;
      if (mask != 0) curl_multi_socket_action(solo, w.fd, mask, &still);
    }
    if (solo_due && *solo_due <= std::chrono::steady_clock::now()) {
      solo_due.reset();
      curl_multi_socket_action(solo, CURL_SOCKET_TIMEOUT, 0, &still);
    }
  }

  // Waits on both handles: the first handle's sockets and wake-ups, the solo handle's sockets,
  // at most `wait_ms` and at most until the solo handle's timer.
  void wait(long wait_ms) {
    solo_waits.clear();
    for (const auto& [s, what] : solo_sockets) {
      curl_waitfd w{};
      w.fd = s;
      if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) w.events |= CURL_WAIT_POLLIN;
      if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) w.events |= CURL_WAIT_POLLOUT;
      solo_waits.push_back(w);
    }
    if (solo_due) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*solo_due - std::chrono::steady_clock::now());
      wait_ms = std::clamp<long>(static_cast<long>(left.count()), 0, wait_ms);
    }
    curl_multi_poll(multi, solo_waits.data(), static_cast<unsigned>(solo_waits.size()), static_cast<int>(wait_ms),
                    nullptr);
  }

  void add_incoming() {
    std::vector<Incoming> batch;
    {
      std::lock_guard lk(mu);
      batch.swap(incoming);
    }
    for (auto& in : batch) {
      CURL* e = in.easy;
      curl_easy_setopt(e, CURLOPT_SHARE, share);
      CURLM* m = in.own_connection ? solo : multi;
      Running& r = running[e];
      r = Running{m, std::move(in.done), in.connect_by};
      if (r.connect_by) {
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
      }
      if (curl_multi_add_handle(m, e) != CURLM_OK) {
        auto done = std::move(r.done);
        running.erase(e);
        done(CURLE_FAILED_INIT);
      }
    }
  }

  void run_posted() {
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lk(mu);
        batch.swap(posted);
      }
      if (batch.empty()) return;
      for (auto& fn : batch) fn();
    }
  }

  void end(CURL* e, int code) {
    long opened = 0;
    curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &opened);
    connects.fetch_add(static_cast<uint64_t>(opened), std::memory_order_relaxed);
    auto it = running.find(e);
    if (it == running.end()) return;
    curl_multi_remove_handle(it->second.multi, e);
    auto done = std::move(it->second.done);
    running.erase(it);
    done(code);
  }

  void finish_done(CURLM* m) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      end(msg->easy_handle, msg->data.result);
    }
  }

  // Ends the transfers still without a connection at their connect limit; answers how long the
  // loop may wait for the next such limit (at most a second).
  long end_late_connects() {
    const auto now = Clock::now();
    long wait_ms = 1000;
    std::vector<CURL*> late;
    for (auto& [e, r] : running) {
      if (!r.connect_by || r.connected) continue;
      if (*r.connect_by <= now) {
        late.push_back(e);
      } else {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*r.connect_by - now).count();
        wait_ms = std::min<long>(wait_ms, left);
      }
    }
    for (CURL* e : late) end(e, CURLE_OPERATION_TIMEDOUT);
    return wait_ms;
  }

  void loop() {
    defer_hand_ins = true;
    while (!stop.load()) {
      run_posted();
      add_incoming();
      int still = 0;
      curl_multi_perform(multi, &still);
      drive_solo();
      finish_done(multi);
      finish_done(solo);
      const long wait_ms = end_late_connects();
      flush_hand_ins();
      // Completions may have handed in follow-up transfers: start them without waiting.
      {
        std::lock_guard lk(mu);
        if (!incoming.empty() || !posted.empty()) continue;
      }
      wait(wait_ms);
    }
    flush_hand_ins();
    defer_hand_ins = false;
    // Whatever still runs ends as aborted, and so does whatever their completions hand in.
    auto left = std::move(running);
    running.clear();
    for (auto& [e, r] : left) {
      curl_multi_remove_handle(r.multi, e);
      r.done(CURLE_ABORTED_BY_CALLBACK);
    }
    for (;;) {
      run_posted();
      std::vector<Incoming> batch;
      {
        std::lock_guard lk(mu);
        batch.swap(incoming);
        if (batch.empty() && posted.empty()) {
          ended = true;
          break;
        }
      }
      for (auto& in : batch) in.done(CURLE_ABORTED_BY_CALLBACK);
    }
  }

  // Body workers: a few threads beside the loop for the file calls, writes and digests of
  // bodies. The queue is ordered by worker time served (then by arrival); `floor` is the served
  // time of the last turn started, which no queued work is below, so work handed in anew starts
  // there instead of ahead of everything for as long as it has been away.
  struct ByServed {
    bool operator()(const std::shared_ptr<BodyWork>& a, const std::shared_ptr<BodyWork>& b) const {
      if (a->served_ns_ != b->served_ns_) return a->served_ns_ < b->served_ns_;
      return a->order_ < b->order_;
    }
  };
  std::mutex work_mu;
  std::condition_variable work_cv;
  std::set<std::shared_ptr<BodyWork>, ByServed> work_queue;
  uint64_t work_floor = 0;
  uint64_t work_order = 0;
  bool work_stop = false;
  std::vector<std::thread> workers;

  // Under work_mu.
  void enqueue(const std::shared_ptr<BodyWork>& w) {
    w->served_ns_ = std::max(w->served_ns_, work_floor);
    w->order_ = ++work_order;
    w->queued_ = true;
    work_queue.insert(w);
  }

  // Work handed in on the loop waits for the end of the loop's round, so what one round brings
  // a download (its status line, its body, its end) wakes a worker once, not once each.
  bool defer_hand_ins = false;  // loop thread only
  std::vector<std::shared_ptr<BodyWork>> handed_in_round;

  void hand_in(std::shared_ptr<BodyWork> w) {
    if (std::this_thread::get_id() == loop_id && defer_hand_ins) {
      handed_in_round.push_back(std::move(w));
      return;
    }
    bool joined = false;
    {
      std::lock_guard lk(work_mu);
      joined = join_queue(w);
    }
    if (joined) work_cv.notify_one();
  }

  // Under work_mu: answers whether `w` joined the queue (one in a turn gets another turn after
  // that one instead; one queued already stays where it is).
  bool join_queue(const std::shared_ptr<BodyWork>& w) {
    if (w->running_) {
      w->again_ = true;
      return false;
    }
    if (w->queued_) return false;
    enqueue(w);
    return true;
  }

  // On the loop, at the end of a round: the round's work to the workers.
  void flush_hand_ins() {
    if (handed_in_round.empty()) return;
    size_t queued = 0;
    {
      std::lock_guard lk(work_mu);
      for (const auto& w : handed_in_round) queued += join_queue(w);
    }
    handed_in_round.clear();
    if (queued >= workers.size()) {
      work_cv.notify_all();
    } else {
      for (size_t i = 0; i < queued; ++i) work_cv.notify_one();
    }
  }

  void work_loop() {
    std::unique_lock lk(work_mu);
    for (;;) {
      work_cv.wait(lk, [&] { return work_stop || !work_queue.empty(); });
      if (work_queue.empty()) return;
      std::shared_ptr<BodyWork> w = std::move(work_queue.extract(work_queue.begin()).value());
      w->queued_ = false;
      w->running_ = true;
      work_floor = std::max(work_floor, w->served_ns_);
      lk.unlock();
      const auto started = std::chrono::steady_clock::now();
      const bool more = w->step();
      const auto took = std::chrono::steady_clock::now() - started;
      lk.lock();
      w->served_ns_ += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
      w->running_ = false;
      if (more || w->again_) {
        w->again_ = false;
        enqueue(w);
      }
    }
  }

  void stop_workers() {
    {
      std::lock_guard lk(work_mu);
      work_stop = true;
    }
    work_cv.notify_all();
    for (auto& w : workers) {
      // The engine can be released by a function running on a worker, and a thread cannot join
      // itself.
      if (w.get_id() == std::this_thread::get_id()) {
        w.detach();
      } else {
        w.join();
      }
    }
  }
};

namespace {

void lock_share(CURL*, curl_lock_data, curl_lock_access, void*) {}
void unlock_share(CURL*, curl_lock_data, void*) {}

}  // namespace

Engine::Engine(EngineOptions opts) : st_(std::make_shared<State>()) {
  ensure_curl();
  st_->multi = curl_multi_init();
  curl_multi_setopt(st_->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  curl_multi_setopt(st_->multi, CURLMOPT_MAXCONNECTS, opts.max_connects);
  st_->solo = curl_multi_init();
  curl_multi_setopt(st_->solo, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  curl_multi_setopt(st_->solo, CURLMOPT_MAXCONNECTS, opts.max_connects);
  curl_multi_setopt(st_->solo, CURLMOPT_SOCKETFUNCTION, &State::on_solo_socket);
  curl_multi_setopt(st_->solo, CURLMOPT_SOCKETDATA, st_.get());
  curl_multi_setopt(st_->solo, CURLMOPT_TIMERFUNCTION, &State::on_solo_timer);
  curl_multi_setopt(st_->solo, CURLMOPT_TIMERDATA, st_.get());
  st_->share = curl_share_init();
  // Every transfer of the share runs on the loop thread: no locking needed.
  curl_share_setopt(st_->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(st_->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(st_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned body_workers = std::clamp(cores / 2, 2u, 4u);
  for (unsigned i = 0; i < body_workers; ++i) st_->workers.emplace_back([st = st_] { st->work_loop(); });
  std::thread t([st = st_] { st->loop(); });
  st_->loop_id = t.get_id();
  loop_thread_ = std::move(t);
}

Engine::~Engine() {
  st_->stop.store(true);
  curl_multi_wakeup(st_->multi);
  // The last holder may let go inside a completion on the loop itself: the loop then ends on its
  // own and its state goes with it.
  if (std::this_thread::get_id() == st_->loop_id) {
    loop_thread_.detach();
  } else {
    loop_thread_.join();
  }
  st_->stop_workers();
}

std::shared_ptr<Engine> Engine::shared() {
  static std::mutex mu;
  // Weak, so the engine ends with its last user and the next call builds a new one.
  static std::weak_ptr<Engine> current;
  std::lock_guard lk(mu);
  if (auto e = current.lock()) return e;
  auto e = std::make_shared<Engine>();
  current = e;
  return e;
}

CURL* Engine::take_handle() {
  {
    std::lock_guard lk(st_->idle_mu);
    if (!st_->idle.empty()) {
      CURL* e = st_->idle.back();
      st_->idle.pop_back();
      return e;
    }
  }
  return curl_easy_init();
}

void Engine::give_back(CURL* easy) {
  curl_easy_reset(easy);
  std::lock_guard lk(st_->idle_mu);
  if (st_->idle.size() < 64) {
    st_->idle.push_back(easy);
    return;
  }
  curl_easy_cleanup(easy);
}

void Engine::submit(CURL* easy, std::function<void(int)> done, std::chrono::milliseconds connect_within,
                    bool own_connection) {
  std::optional<State::Clock::time_point> connect_by;
  if (connect_within.count() > 0) connect_by = State::Clock::now() + connect_within;
  bool first = false;
  {
    std::lock_guard lk(st_->mu);
    first = st_->incoming.empty();
    st_->incoming.push_back({easy, std::move(done), connect_by, own_connection});
  }
  // With transfers already waiting, the loop has been woken for them and takes this one too.
  if (first) curl_multi_wakeup(st_->multi);
}

void Engine::post(std::function<void()> fn) {
  bool first = false;
  {
    std::lock_guard lk(st_->mu);
    if (!st_->ended) {
      first = st_->posted.empty();
      st_->posted.push_back(std::move(fn));
      fn = nullptr;
    }
  }
  if (fn) {
    fn();
    return;
  }
  if (first) curl_multi_wakeup(st_->multi);
}

void Engine::resume(CURL* easy) {
  post([st = st_.get(), easy] {
    // Both tests matter: the transfer may have ended before this runs, and once the loop has ended
    // post calls this on the caller's own thread, where the handle must not be touched.
    if (std::this_thread::get_id() == st->loop_id && st->running.count(easy)) curl_easy_pause(easy, CURLPAUSE_CONT);
  });
}

void Engine::work(std::shared_ptr<BodyWork> w) { st_->hand_in(std::move(w)); }

bool Engine::on_loop_thread() const { return std::this_thread::get_id() == st_->loop_id; }

uint64_t Engine::connections_opened() const { return st_->connects.load(std::memory_order_relaxed); }

}  // namespace telvar::net
