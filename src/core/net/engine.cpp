#include "net/engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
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

  std::mutex mu;  // guards `incoming`, `posted` and `ended`
  std::vector<std::pair<CURL*, std::function<void(int)>>> incoming;
  std::vector<std::function<void()>> posted;
  bool ended = false;  // the loop has ended: posted functions run at once

  std::mutex idle_mu;
  std::vector<CURL*> idle;

  // Loop thread only.
  std::unordered_map<CURL*, std::function<void(int)>> running;

  ~State() {
    for (CURL* e : idle) curl_easy_cleanup(e);
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }

  void add_incoming() {
    std::vector<std::pair<CURL*, std::function<void(int)>>> batch;
    {
      std::lock_guard lk(mu);
      batch.swap(incoming);
    }
    for (auto& [e, done] : batch) {
      curl_easy_setopt(e, CURLOPT_SHARE, share);
      CURLMcode rc = curl_multi_add_handle(multi, e);
      if (rc != CURLM_OK) {
        done(CURLE_FAILED_INIT);
        continue;
      }
      running.emplace(e, std::move(done));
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

  void finish_done() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* e = m->easy_handle;
      CURLcode code = m->data.result;
      long opened = 0;
      curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &opened);
      connects.fetch_add(static_cast<uint64_t>(opened), std::memory_order_relaxed);
      curl_multi_remove_handle(multi, e);
      auto it = running.find(e);
      if (it == running.end()) continue;
      auto done = std::move(it->second);
      running.erase(it);
      done(code);
    }
  }

  void loop() {
    while (!stop.load()) {
      run_posted();
      add_incoming();
      int still = 0;
      curl_multi_perform(multi, &still);
      finish_done();
      // Completions may have handed in follow-up transfers: start them without waiting.
      {
        std::lock_guard lk(mu);
        if (!incoming.empty() || !posted.empty()) continue;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Whatever still runs ends as aborted, and so does whatever their completions hand in.
    auto left = std::move(running);
    running.clear();
    for (auto& [e, done] : left) {
      curl_multi_remove_handle(multi, e);
      done(CURLE_ABORTED_BY_CALLBACK);
    }
    for (;;) {
      run_posted();
      std::vector<std::pair<CURL*, std::function<void(int)>>> batch;
      {
        std::lock_guard lk(mu);
        batch.swap(incoming);
        if (batch.empty() && posted.empty()) {
          ended = true;
          break;
        }
      }
      for (auto& [e, done] : batch) done(CURLE_ABORTED_BY_CALLBACK);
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

  void hand_in(std::shared_ptr<BodyWork> w) {
    {
      std::lock_guard lk(work_mu);
      if (w->running_) {
        w->again_ = true;
        return;
      }
      if (w->queued_) return;
      enqueue(w);
    }
    work_cv.notify_one();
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

void Engine::submit(CURL* easy, std::function<void(int)> done) {
  {
    std::lock_guard lk(st_->mu);
    st_->incoming.emplace_back(easy, std::move(done));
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

void Engine::work(std::shared_ptr<BodyWork> w) { st_->hand_in(std::move(w)); }

bool Engine::on_loop_thread() const { return std::this_thread::get_id() == st_->loop_id; }

uint64_t Engine::connections_opened() const { return st_->connects.load(std::memory_order_relaxed); }

}  // namespace telvar::net
