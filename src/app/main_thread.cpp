/*
 * Queues closures for the thread this object lives in and, on close, releases callers blocked in
 * call.
 */
#include "main_thread.h"

#include <QThread>

namespace telvar::app {

MainThread::MainThread() = default;

bool MainThread::is_current() const { return QThread::currentThread() == thread(); }

void MainThread::post(std::function<void()> fn) {
  if (closed()) return;
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn)] {
        // Checked again because close may have run while the closure was queued.
        if (!closed()) fn();
      },
      Qt::QueuedConnection);
}

void MainThread::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  for (auto& [_, cancel] : cancels_) cancel();
}

bool MainThread::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace telvar::app
