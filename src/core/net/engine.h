// The transfer engine: one libcurl multi handle driven by one event-loop thread (with a second
// one for transfers on connections of their own). Every HTTP transfer of the core runs on it;
// the multi handle keeps the connections (HTTP/2 multiplexed where the server offers it), the
// DNS answers, the TLS sessions and the parsed CA store for all of them. Transfers are handed in
// from any thread; their callbacks (headers, body, progress, completion) run on the loop thread
// and must not block on another transfer, nor make file calls: those go to the body workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef void CURL;

namespace telvar::net {

struct EngineOptions {
  // Connections kept open for reuse: more than any batch keeps in flight.
  long max_connects = 64;
};

class Engine {
 public:
  explicit Engine(EngineOptions opts = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process while anything holds it: made on first use, ended (its thread
  // joined, its connections closed) when the last holder lets go.
  static std::shared_ptr<Engine> shared();

  // A fresh or reused easy handle (reset, with its caches kept).
  CURL* take_handle();
  void give_back(CURL* easy);

  // Hands a configured easy handle to the loop; `done` runs on the loop thread once the
  // transfer ended, with its result code. The handle is the caller's again inside `done`.
  // With `connect_within` above zero the transfer must have its connection (one of its own or
  // one it shares) within that time of being handed in, any wait for another transfer's
  // connection included: libcurl waits for one (CURLOPT_PIPEWAIT) without bound and starts its
  // own connect limit only after. A transfer without one by then ends with
  // CURLE_OPERATION_TIMEDOUT and no detail of libcurl's. The engine takes the handle's
  // CURLOPT_PREREQFUNCTION for this. `own_connection`: the transfer (one that asks for HTTP/1.1)
  // runs on connections kept apart from the multiplexed ones, each carrying one transfer at a
  // time.
  void submit(CURL* easy, std::function<void(int curl_code)> done,
              std::chrono::milliseconds connect_within = std::chrono::milliseconds(0), bool own_connection = false);
  // Runs `fn` on the loop thread soon (from any thread); after the loop ended, at once.
  void post(std::function<void()> fn);
  // Continues a transfer whose body callback paused it (from any thread; a transfer that has
  // ended meanwhile is left alone).
  void resume(CURL* easy);

  struct State;

  // Work for the engine's body workers (2 to 4 threads beside the loop): the file calls,
  // writes and digests of downloads. `step` does one short turn (a few milliseconds, or one
  // write on a slow disk) and answers whether it has more to do now; a turn never runs on two
  // workers at once. The turns of all work in hand are shared fairly by worker time: the next
  // turn goes to the work that has had the least of it, and work handed in anew starts level
  // with the least served of those waiting. So work on a slow disk gets its share of the
  // workers and no more, and work beside it keeps its own pace.
  class BodyWork {
   public:
    virtual ~BodyWork() = default;
    virtual bool step() = 0;

   private:
    friend struct State;
    // The engine's bookkeeping, under its lock.
    uint64_t served_ns_ = 0;  // worker time of its turns so far
    uint64_t order_ = 0;      // when it queued: the first of equals goes first
    bool queued_ = false, running_ = false, again_ = false;
  };
  // Hands `w` to the body workers for turns until its `step` answers false; handed in while
  // queued or in a turn, it gets another turn after that one.
  void work(std::shared_ptr<BodyWork> w);

  bool on_loop_thread() const;
  // New connections opened by the transfers finished so far.
  uint64_t connections_opened() const;

 private:
  std::shared_ptr<State> st_;
  std::thread loop_thread_;
};

// Runs `start(done)` and waits until `done(value)` was called (from any thread); answers the
// value. The blocking form of each asynchronous call of the engine.
template <typename T, typename Start>
T wait_for(Start&& start) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
  };
  auto w = std::make_shared<Wait>();
  start([w](T v) {
    std::lock_guard lk(w->mu);
    w->value = std::move(v);
    w->cv.notify_all();
  });
  std::unique_lock lk(w->mu);
  w->cv.wait(lk, [&] { return w->value.has_value(); });
  return std::move(*w->value);
}

// libcurl's text for a result code with the transfer's detail, the general text said once.
std::string curl_error_text(int curl_code, const char* detail);
// Why `url` (already escaped) is refused before any request: not an absolute address, or a
// scheme other than http and https. Nothing when it may be requested.
std::optional<std::string> refuse_address(const std::string& url);
void ensure_curl();

}  // namespace telvar::net
