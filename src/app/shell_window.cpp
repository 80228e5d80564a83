#include "shell_window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineSettings>

namespace telvar::app {

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return shell::is_app_url(url.toString(QUrl::FullyEncoded).toStdString());
}

// With a null page the engine has nothing to load a new window into, so the request comes to
// nothing.
QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

ShellWindow::ShellWindow(const shell::WindowConfig& config, QWebEngineProfile* profile) : config_(config) {
  Qt::WindowFlags flags = Qt::Window;
  if (!config_.decorations) flags |= Qt::FramelessWindowHint;
  if (!config_.minimizable) flags &= ~Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);
  if (config_.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
  }
  setWindowTitle(QString::fromStdString(config_.title));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new QWebEngineView(this);
  // The view owns the page and this widget owns the view, so neither needs deleting by hand.
  page_ = new ShellPage(profile, view_);
  if (config_.transparent) page_->setBackgroundColor(Qt::transparent);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  view_->setPage(page_);
  layout->addWidget(view_);

  resize(int(config_.width), int(config_.height));
  // The size has to be settled before centring, which reads width() and height().
  apply_fixed_size();
  if (config_.centered) center_on_screen();
}

void ShellWindow::apply_fixed_size() {
  if (!config_.resizable) setFixedSize(int(config_.width), int(config_.height));
}

void ShellWindow::center_on_screen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect avail = screen->availableGeometry();
  int x = avail.x() + (avail.width() - width()) / 2;
  int y = avail.y() + (avail.height() - height()) / 2;
  // A window larger than the free area would start outside it: 1200 wide in an area of 1000 at 0
  // gives x = -100, which becomes 0.
  move(std::max(x, avail.x()), std::max(y, avail.y()));
}

void ShellWindow::maximize_window() {
  // A fixed size is a minimum equal to the maximum, so both limits must go before the window can
  // grow.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  showMaximized();
}

void ShellWindow::restore_window() { showNormal(); }

bool ShellWindow::filling_screen() const { return windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen); }

void ShellWindow::changeEvent(QEvent* event) {
  // Back to normal, by the shell or by a window manager on its own: the fixed size comes back.
  // A window manager puts the window back where it was and resizes it itself; resizing it here
  // first would move it to the corner the maximised window filled. So while the window still has
  // another size, the fixed size waits for the window manager's resize.
  if (event->type() == QEvent::WindowStateChange && !filling_screen()) {
    fixed_size_due_ = !config_.resizable && size() != QSize(int(config_.width), int(config_.height));
    if (!fixed_size_due_) apply_fixed_size();
  }
  QWidget::changeEvent(event);
}

void ShellWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (fixed_size_due_ && !filling_screen()) {
    fixed_size_due_ = false;
    apply_fixed_size();
  }
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && on_closed_) on_closed_();
}

}  // namespace telvar::app
