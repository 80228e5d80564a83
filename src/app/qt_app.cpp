/*
 * Lets back-end code on any thread drive the Qt windows and dialogs. Operations that need a result
 * go through MainThread::call, which blocks the caller until the main thread has run them or the
 * queue is closed; events and exit are posted without waiting. The window map has its own mutex
 * because it is read directly on the calling thread, while the widgets and the bridge list are
 * touched on the main thread.
 */
#include "qt_app.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QSystemTrayIcon>

#include "bridge.h"

namespace telvar::app {

namespace {
Err window_gone() { return fail("the window is closed"); }
}  // namespace

// The label is copied so that it can be read from any thread, even after the widget is gone.
QtWindow::QtWindow(MainThread& main, ShellWindow* widget)
    : main_(main), widget_(widget), label_(widget->config().label) {}

Status QtWindow::on_widget(std::function<void(ShellWindow&)> op) {
  return main_.call<Status>(
      [this, op = std::move(op)]() -> Status {
        // Tested inside the closure, on the main thread, because the widget may be deleted while
        // the call waits in the queue.
        if (!widget_) return window_gone();
        op(*widget_);
        return {};
      },
      window_gone());
}

bool QtWindow::query(std::function<bool(const ShellWindow&)> q) const {
  // A deleted widget and a closed queue both answer false, so false does not prove that the window
  // exists.
  return main_.call<bool>([this, q = std::move(q)] { return widget_ && q(*widget_); }, false);
}

Status QtWindow::show() {
  return on_widget([](ShellWindow& w) { w.show(); });
}

Status QtWindow::hide() {
  return on_widget([](ShellWindow& w) { w.hide(); });
}

Status QtWindow::unminimize() {
  return on_widget([](ShellWindow& w) {
    // Clears only the minimized bit: a window that is both minimized and maximized comes back
    // maximized.
    if (w.windowState() & Qt::WindowMinimized) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
  });
}

Status QtWindow::set_focus() {
  return on_widget([](ShellWindow& w) {
    w.raise();
    w.activateWindow();
  });
}

Status QtWindow::minimize() {
  return on_widget([](ShellWindow& w) { w.showMinimized(); });
}

Status QtWindow::maximize() {
  return on_widget([](ShellWindow& w) { w.maximize_window(); });
}

Status QtWindow::unmaximize() {
  return on_widget([](ShellWindow& w) {
    if (w.windowState() & Qt::WindowMaximized) w.restore_window();
  });
}

Status QtWindow::close() {
  return on_widget([](ShellWindow& w) { w.close(); });
}

bool QtWindow::is_visible() const {
  return query([](const ShellWindow& w) { return w.isVisible(); });
}

bool QtWindow::is_minimized() const {
  return query([](const ShellWindow& w) { return w.isMinimized(); });
}

bool QtWindow::is_maximized() const {
  return query([](const ShellWindow& w) { return w.isMaximized(); });
}

void QtAppHandle::add_window(std::shared_ptr<QtWindow> window) {
  std::lock_guard lk(mu_);
  // std::move is only a cast here; the pointer moves in the assignment, after its label was read.
  // A second window with the same label replaces the first.
  windows_[window->label()] = std::move(window);
}

// Takes no lock because bridges_ belongs to the main thread. The entries do not own their bridges,
// and emit skips those already deleted.
void QtAppHandle::add_bridge(ShellBridge* bridge) { bridges_.emplace_back(bridge); }

std::shared_ptr<Window> QtAppHandle::window(const std::string& label) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> QtAppHandle::window_labels() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

void QtAppHandle::emit(const std::string& event, const Json& payload) {
  // Always through the queue, also on the main thread, so that every event keeps its place
  // behind those sent before it from any thread.
  main_.post([this, event, text = dump(payload)] {
    for (const auto& b : bridges_) {
      if (b) b->send_event(event, text);
    }
  });
}

void QtAppHandle::exit(int code) {
  main_.post([code] { QCoreApplication::exit(code); });
}

bool QtAppHandle::has_notification_area() {
  return main_.call<bool>([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, true);
}

std::optional<std::string> QtAppHandle::pick_folder(const std::optional<std::string>& start) {
  // The calling thread waits until the user closes the dialog. Cancelling gives nullopt, the same
  // answer as a closed queue.
  return main_.call<std::optional<std::string>>(
      [start]() -> std::optional<std::string> {
        QString dir = QFileDialog::getExistingDirectory(nullptr, QString(),
                                                        start ? QString::fromStdString(*start) : QString());
        if (dir.isEmpty()) return std::nullopt;
        return dir.toStdString();
      },
      std::nullopt);
}

}  // namespace telvar::app
