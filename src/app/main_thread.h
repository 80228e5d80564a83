// The main thread's queue: work posted from any thread runs there in posting order. Calls that
// need an answer wait for it; once the event loop has ended they get a fallback instead of
// waiting forever.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace telvar::app {

class MainThread : public QObject {
 public:
  MainThread();  // made on the main thread

  bool is_current() const;
  // Runs `fn` on the main thread after everything posted before it; dropped once closed.
  void post(std::function<void()> fn);
  // Runs `fn` on the main thread and answers its result; at once when called there.
  template <class R>
  R call(std::function<R()> fn, R if_closed);
  // The event loop has ended: waiting callers get their fallback, later work is dropped.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  bool closed_ = false;
  std::map<const void*, std::function<void()>> cancels_;
};

template <class R>
R MainThread::call(std::function<R()> fn, R if_closed) {
  if (is_current()) return fn();
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<R> value;
  };
  auto st = std::make_shared<State>();
  auto finish = [st](R v) {
    std::lock_guard lk(st->mu);
    if (!st->value) st->value.emplace(std::move(v));
    st->cv.notify_all();
  };
  {
    std::lock_guard lk(mu_);
    if (closed_) return if_closed;
    cancels_[st.get()] = [finish, if_closed] { finish(if_closed); };
  }
  post([fn = std::move(fn), finish] { finish(fn()); });
  std::unique_lock lk(st->mu);
  st->cv.wait(lk, [&] { return st->value.has_value(); });
  R out = std::move(*st->value);
  lk.unlock();
  std::lock_guard g(mu_);
  cancels_.erase(st.get());
  return out;
}

}  // namespace telvar::app
