#include "net/engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace telvar::net {

void ensure_curl();

struct Engine::State {
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;  // TLS sessions and DNS answers (used on the loop thread only)
  std::thread::id loop_id;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> connects{0};

  using Clock = std::chrono::steady_clock;

  struct Incoming {
    CURL* easy;
    std::function<void(int)> done;
    std::optional<Clock::time_point> connect_by;
  };
  struct Running {
    std::function<void(int)> done;
    std::optional<Clock::time_point> connect_by;
    bool connected = false;  // its request is about to go out on a connection
  };

  std::mutex mu;  // guards `incoming`, `posted` and `ended`
  std::vector<Incoming> incoming;
  std::vector<std::function<void()>> posted;
  bool ended = false;  // the loop has ended: posted functions run at once

  std::mutex idle_mu;
  std::vector<CURL*> idle;

  // Loop thread only. Entries stay in place while they run (the pre-request callback points
  // at its own).
  std::unordered_map<CURL*, Running> running;

  ~State() {
    for (CURL* e : idle) curl_easy_cleanup(e);
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }

  static int on_connected(void* entry, char*, char*, int, int) {
    static_cast<Running*>(entry)->connected = true;
    return CURL_PREREQFUNC_OK;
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
      Running& r = running[e];
      r = Running{std::move(in.done), in.connect_by};
      if (r.connect_by) {
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
      }
      if (curl_multi_add_handle(multi, e) != CURLM_OK) {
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
    curl_multi_remove_handle(multi, e);
    auto it = running.find(e);
    if (it == running.end()) return;
    auto done = std::move(it->second.done);
    running.erase(it);
    done(code);
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      end(m->easy_handle, m->data.result);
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
    while (!stop.load()) {
      run_posted();
      add_incoming();
      int still = 0;
      curl_multi_perform(multi, &still);
      finish_done();
      const long wait_ms = end_late_connects();
      // Completions may have handed in follow-up transfers: start them without waiting.
      {
        std::lock_guard lk(mu);
        if (!incoming.empty() || !posted.empty()) continue;
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
    // Whatever still runs ends as aborted, and so does whatever their completions hand in.
    auto left = std::move(running);
    running.clear();
    for (auto& [e, r] : left) {
      curl_multi_remove_handle(multi, e);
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

  // Body workers: a few threads beside the loop for the writes and digests of bodies.
  std::mutex work_mu;
  std::condition_variable work_cv;
  std::deque<std::function<void()>> work_queue;
  bool work_stop = false;
  std::vector<std::thread> workers;

  void work_loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lk(work_mu);
        work_cv.wait(lk, [&] { return work_stop || !work_queue.empty(); });
        if (work_queue.empty()) return;
        fn = std::move(work_queue.front());
        work_queue.pop_front();
      }
      fn();
    }
  }

  void stop_workers() {
    {
      std::lock_guard lk(work_mu);
      work_stop = true;
    }
    work_cv.notify_all();
    for (auto& w : workers) {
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

void Engine::submit(CURL* easy, std::function<void(int)> done, std::chrono::milliseconds connect_within) {
  std::optional<State::Clock::time_point> connect_by;
  if (connect_within.count() > 0) connect_by = State::Clock::now() + connect_within;
  {
    std::lock_guard lk(st_->mu);
    st_->incoming.push_back(State::Incoming{easy, std::move(done), connect_by});
  }
  curl_multi_wakeup(st_->multi);
}

void Engine::post(std::function<void()> fn) {
  {
    std::lock_guard lk(st_->mu);
    if (!st_->ended) {
      st_->posted.push_back(std::move(fn));
      fn = nullptr;
    }
  }
  if (fn) {
    fn();
    return;
  }
  curl_multi_wakeup(st_->multi);
}

void Engine::resume(CURL* easy) {
  post([st = st_.get(), easy] {
    if (std::this_thread::get_id() == st->loop_id && st->running.count(easy)) curl_easy_pause(easy, CURLPAUSE_CONT);
  });
}

void Engine::work(std::function<void()> fn) {
  {
    std::lock_guard lk(st_->work_mu);
    st_->work_queue.push_back(std::move(fn));
  }
  st_->work_cv.notify_one();
}

bool Engine::on_loop_thread() const { return std::this_thread::get_id() == st_->loop_id; }

uint64_t Engine::connections_opened() const { return st_->connects.load(std::memory_order_relaxed); }

}  // namespace telvar::net
