// The runtime that commands run on: a pool of workers (one per processor) for tasks, and a
// pool for blocking work (folder walks, child processes, waits on sockets) that grows on demand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvar::runtime {

class ThreadPool {
 public:
  // fixed > 0: exactly that many threads. fixed == 0: threads start on demand up to `max_threads`
  // and end after `idle_ms` without work.
  ThreadPool(std::string name, size_t fixed, size_t max_threads = 0, int idle_ms = 10000);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  // Waits until every queued and running job has ended (tests and orderly exit).
  void wait_idle();
  size_t thread_count() const;
  // Threads waiting for a job right now.
  size_t idle_count() const;

 private:
  void worker_loop(bool elastic);

  std::string name_;
  size_t fixed_;
  size_t max_threads_;
  int idle_ms_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t live_ = 0;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool stop_ = false;
};

class Runtime {
 public:
  explicit Runtime(size_t workers = 0);  // 0: one per processor
  ~Runtime();

  // A detached task on the worker pool.
  void spawn(std::function<void()> job);
  // A detached job on the pool for blocking work.
  void spawn_blocking(std::function<void()> job);
  // Runs `fn` on the blocking pool; the future carries its result or its exception.
  template <class F>
  auto run_blocking(F fn) -> std::future<decltype(fn())> {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut;
  }
  // A process-unique number for each task (named in "task {} panicked" texts).
  uint64_t next_task_id() { return ++task_ids_; }

  void wait_idle();
  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking() { return blocking_; }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
  std::atomic<uint64_t> task_ids_{0};
};

}  // namespace telvar::runtime
