/*
 * Carries requests from the page's script to the back end and the window, and returns their
 * outcomes. A back-end command is queued, refused if the page is not the application's own, and
 * otherwise given to the dispatcher; a window operation is authorized against the configured
 * permissions and run straight away. Either way the result becomes an answered signal tagged with
 * the caller's id and emitted from the main thread's queue. Queued closures hold a QPointer to the
 * bridge, so they do nothing once it is destroyed.
 */
#include "bridge.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWindow>

namespace telvar::app {

ShellBridge::ShellBridge(commands::Dispatcher& dispatcher, QtAppHandle& app, std::shared_ptr<QtWindow> window,
                         const shell::AppConfig& config, QWebEnginePage* page)
    : QObject(page), dispatcher_(dispatcher), app_(app), window_(std::move(window)), config_(config), page_(page) {}

bool ShellBridge::page_is_local() const {
  // page_ becomes null when the page is deleted, and the URL is read afresh on each call, so a
  // page that has navigated elsewhere gets no more events.
  return page_ && shell::is_app_url(page_->url().toString(QUrl::FullyEncoded).toStdString());
}

void ShellBridge::send_event(const std::string& name, const std::string& payload) {
  if (page_is_local()) Q_EMIT event(QString::fromStdString(name), QString::fromStdString(payload));
}

commands::Responder ShellBridge::responder(int id) {
  // Answers may come from any thread: each goes through the main thread's queue, behind every
  // event that was sent before it.
  return [self = QPointer<ShellBridge>(this), id, &main = app_.main()](commands::Answer a) mutable {
    // The value is turned into text here, on the answering thread; the bridge pointer is tested
    // only on the main thread, where the closure runs.
    main.post([self = std::move(self), id, ok = a.ok, text = dump(a.value)] {
      if (self) Q_EMIT self->answered(id, ok, QString::fromStdString(text));
    });
  };
}

void ShellBridge::invoke(int id, const QString& command, const QString& args) {
  // The call arrives inside one of the web engine's own tasks. It runs from the event loop
  // instead, after what is queued before it: a command that runs a modal dialog (the folder
  // picker) must not hold up the engine, which would stop drawing the page meanwhile.
  app_.main().post([self = QPointer<ShellBridge>(this), id, name = command.toStdString(), text = args.toStdString()] {
    if (self) self->dispatch(id, name, text);
  });
}

void ShellBridge::dispatch(int id, const std::string& name, const std::string& text) {
  // Tested when the queued call runs, not when it arrived, since the page may have navigated in
  // between.
  if (!page_is_local()) {
    responder(id)(commands::Answer::rejection("Command " + name + " not allowed by ACL"));
    return;
  }
  auto parsed = parse_json(text);
  // Arguments that are not a JSON text count as a raw payload, from which no argument is taken.
  Json payload = parsed.ok() ? std::move(*parsed) : Json(text);
  // A false return is answered as an unknown command; the first responder has been handed over, so
  // a new one is made for the same id.
  if (!dispatcher_.invoke(name, std::move(payload), window_, responder(id))) {
    responder(id)(commands::Answer::rejection(commands::Dispatcher::not_found_text(name)));
  }
}

// Unlike invoke, this runs inside the web engine's call, so an operation added here must not open
// a modal dialog; only the answer is queued.
void ShellBridge::operate(int id, const QString& operation, const QString&) {
  std::string op = operation.toStdString();
  Status allowed = shell::authorize(config_.permissions, op, window_->label(), page_is_local());
  if (!allowed.ok()) {
    responder(id)(commands::Answer::rejection(allowed.error()));
    return;
  }
  // rfind from position 0 is a prefix test. Event operations touch no window: once authorized,
  // they answer null.
  Result<Json> r = op.rfind("event.", 0) == 0 ? Result<Json>(Json(nullptr)) : run_window_operation(op);
  responder(id)(r.ok() ? commands::Answer::success(std::move(*r)) : commands::Answer::rejection(r.error()));
}

namespace {

Json size_json(QSize s) { return Json{{"width", s.width()}, {"height", s.height()}}; }
Json point_json(QPoint p) { return Json{{"x", p.x()}, {"y", p.y()}}; }
QSize physical(QSize s, qreal ratio) { return QSize(qRound(s.width() * ratio), qRound(s.height() * ratio)); }
QPoint physical(QPoint p, qreal ratio) { return QPoint(qRound(p.x() * ratio), qRound(p.y() * ratio)); }

Json monitor_json(const QScreen* s) {
  if (!s) return nullptr;
  qreal r = s->devicePixelRatio();
  return Json{{"name", s->name().toStdString()},
              {"size", size_json(physical(s->geometry().size(), r))},
              {"position", point_json(physical(s->geometry().topLeft(), r))},
              {"scaleFactor", r}};
}

}  // namespace

Result<Json> ShellBridge::run_window_operation(const std::string& op) {
  ShellWindow* w = window_->widget();
  if (!w) return fail("the window is closed");
  auto done = [](Status s) -> Result<Json> {
    if (!s.ok()) return s.take_error();
    return Json(nullptr);
  };
  // Keeps what follows the first dot, so "window.close" gives "close". Without a dot, find returns
  // npos, npos + 1 wraps to 0 and the whole name is kept.
  const std::string name = op.substr(op.find('.') + 1);
  const qreal ratio = w->devicePixelRatioF();
  const shell::WindowConfig& cfg = w->config();

  // The window_ methods go through MainThread::call, which runs them at once because this is
  // already the main thread; queueing and waiting here would deadlock.
  if (name == "minimize") return done(window_->minimize());
  if (name == "maximize") return done(window_->maximize());
  if (name == "unmaximize") return done(window_->unmaximize());
  if (name == "toggle_maximize") return done(w->isMaximized() ? window_->unmaximize() : window_->maximize());
  if (name == "close") return done(window_->close());
  if (name == "hide") return done(window_->hide());
  if (name == "show") return done(window_->show());
  if (name == "set_focus") return done(window_->set_focus());
  if (name == "start_dragging") {
    QWindow* handle = w->windowHandle();
    if (!handle || !handle->startSystemMove()) return fail("the window cannot be dragged here");
    return Json(nullptr);
  }
  if (name == "is_maximized") return Json(w->isMaximized());
  if (name == "is_minimized") return Json(w->isMinimized());
  if (name == "is_fullscreen") return Json(w->isFullScreen());
  if (name == "is_focused") return Json(w->isActiveWindow());
  if (name == "is_decorated") return Json(!(w->windowFlags() & Qt::FramelessWindowHint));
  // These four answers come from the configuration, not from the widget's present state.
  if (name == "is_resizable") return Json(cfg.resizable);
  if (name == "is_maximizable") return Json(cfg.maximizable);
  if (name == "is_minimizable") return Json(cfg.minimizable);
  if (name == "is_closable") return Json(cfg.closable);
  if (name == "is_visible") return Json(w->isVisible());
  if (name == "is_enabled") return Json(w->isEnabled());
  if (name == "is_always_on_top") return Json(bool(w->windowFlags() & Qt::WindowStaysOnTopHint));
  if (name == "title") return Json(w->windowTitle().toStdString());
  if (name == "scale_factor") return Json(ratio);
  if (name == "inner_size") return size_json(physical(w->size(), ratio));
  if (name == "outer_size") return size_json(physical(w->frameGeometry().size(), ratio));
  if (name == "inner_position") return point_json(physical(w->mapToGlobal(QPoint(0, 0)), ratio));
  if (name == "outer_position") return point_json(physical(w->frameGeometry().topLeft(), ratio));
  // Lightness runs from 0 to 255, so a window colour of 127 counts as dark and 128 as light.
  if (name == "theme")
    return Json(QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light");
  if (name == "current_monitor") return monitor_json(w->screen());
  if (name == "primary_monitor") return monitor_json(QGuiApplication::primaryScreen());
  if (name == "available_monitors") {
    Json all = Json::array();
    for (const QScreen* s : QGuiApplication::screens()) all.push_back(monitor_json(s));
    return all;
  }
  if (name == "cursor_position") return point_json(physical(QCursor::pos(), ratio));
  if (name == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& l : app_.window_labels()) labels.push_back(l);
    return labels;
  }
  return fail("Command " + op + " not allowed by ACL");
}

}  // namespace telvar::app
