/*
 * Spreads job indexes over runners that share one atomic counter. Each claims the next index until
 * none is left, then reports itself finished; the caller works as a runner too and then waits for
 * the others.
 */
#include "runtime/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/runtime.h"

namespace telvar::runtime {

namespace {

// Shared by the runners; held by each of them so that the last one out may still touch it.
struct BatchState {
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t finished_runners = 0;
  std::exception_ptr first_error;
};

}  // namespace

void run_limited(Runtime* runtime, size_t count, size_t limit, const std::function<void(size_t)>& job) {
  if (count == 0) return;
  // A limit of 8 with 3 jobs gives 3 runners; a limit of 0 becomes 1, the caller alone.
  const size_t runners = std::clamp<size_t>(limit, 1, count);
  auto state = std::make_shared<BatchState>();

  // job can be held by reference because the caller stays until every runner has reported. state
  // is shared, as a runner still unlocks the mutex after reporting.
  auto runner = [state, count, &job] {
    for (size_t i = state->next.fetch_add(1); i < count; i = state->next.fetch_add(1)) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard lk(state->mu);
        if (!state->first_error) state->first_error = std::current_exception();
      }
    }
    std::lock_guard lk(state->mu);
    ++state->finished_runners;
    state->cv.notify_all();
  };

  std::vector<std::thread> threads;
  for (size_t r = 1; r < runners; ++r) {
    if (runtime) runtime->spawn_blocking(runner);
    else threads.emplace_back(runner);
  }
  runner();
  {
    std::unique_lock lk(state->mu);
    state->cv.wait(lk, [&] { return state->finished_runners == runners; });
  }
  for (auto& t : threads) t.join();
  if (state->first_error) std::rethrow_exception(state->first_error);
}

}  // namespace telvar::runtime
