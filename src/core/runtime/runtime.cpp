#include "runtime/runtime.h"

#include <pthread.h>

#include <chrono>

namespace telvar::runtime {

ThreadPool::ThreadPool(std::string name, size_t fixed, size_t max_threads, int idle_ms)
    : name_(std::move(name)), fixed_(fixed), max_threads_(max_threads ? max_threads : 512), idle_ms_(idle_ms) {
  std::lock_guard lk(mu_);
  for (size_t i = 0; i < fixed_; ++i) {
    ++live_;
    threads_.emplace_back([this] { worker_loop(false); });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(mu_);
    ts.swap(threads_);
  }
  for (auto& t : ts) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::post(std::function<void()> job) {
  std::unique_lock lk(mu_);
  queue_.push_back(std::move(job));
  // Idle threads that were woken but have not yet taken a job still count as idle: start a new
  // thread whenever more jobs wait than idle threads can take.
  if (fixed_ == 0 && queue_.size() > idle_ && live_ < max_threads_) {
    ++live_;
    threads_.emplace_back([this] { worker_loop(true); });
  }
  lk.unlock();
  cv_.notify_one();
}

void ThreadPool::worker_loop(bool elastic) {
  std::string tname = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), tname.c_str());
  std::unique_lock lk(mu_);
  while (true) {
    ++idle_;
    bool got = true;
    if (elastic) {
      got = cv_.wait_for(lk, std::chrono::milliseconds(idle_ms_), [&] { return stop_ || !queue_.empty(); });
    } else {
      cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
    }
    --idle_;
    if (queue_.empty()) {
      if (stop_ || !got) break;
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lk.unlock();
    try {
      job();
    } catch (...) {
      // A job that throws ends alone; the pool goes on.
    }
    lk.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
  --live_;
  if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  // Elastic threads that time out detach themselves; the destructor joins the rest.
  if (elastic && !stop_) {
    auto self = std::this_thread::get_id();
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == self) {
        it->detach();
        threads_.erase(it);
        break;
      }
    }
  }
}

void ThreadPool::wait_idle() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
}

size_t ThreadPool::thread_count() const {
  std::lock_guard lk(mu_);
  return live_;
}

size_t ThreadPool::idle_count() const {
  std::lock_guard lk(mu_);
  return idle_;
}

static size_t worker_count(size_t n) {
  if (n) return n;
  unsigned h = std::thread::hardware_concurrency();
  return h ? h : 4;
}

Runtime::Runtime(size_t workers)
    : workers_("telvar-worker", worker_count(workers)), blocking_("telvar-blocking", 0, 512) {}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> job) { workers_.post(std::move(job)); }
void Runtime::spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

void Runtime::wait_idle() {
  // Jobs may hand work to the other pool; wait until both are quiet together.
  for (int i = 0; i < 3; ++i) {
    workers_.wait_idle();
    blocking_.wait_idle();
  }
}

}  // namespace telvar::runtime
