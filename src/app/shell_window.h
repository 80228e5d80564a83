// The window "main": a frameless, transparent top-level widget around the web view, and the
// page that keeps to the application's own origin.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <functional>

#include "shell/app_config.h"

namespace telvar::app {

// Never leaves the application's origin and never opens another window.
class ShellPage : public QWebEnginePage {
 public:
  ShellPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

class ShellWindow : public QWidget {
 public:
  ShellWindow(const shell::WindowConfig& config, QWebEngineProfile* profile);

  const shell::WindowConfig& config() const { return config_; }
  ShellPage* page() const { return page_; }

  // Maximising lifts the fixed size for as long as the window stays maximised.
  void maximize_window();
  void restore_window();
  void center_on_screen();
  // Called once the window has been closed (not merely hidden).
  void on_closed(std::function<void()> fn) { on_closed_ = std::move(fn); }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void apply_fixed_size();
  bool filling_screen() const;

  shell::WindowConfig config_;
  QWebEngineView* view_ = nullptr;
  ShellPage* page_ = nullptr;
  std::function<void()> on_closed_;
  // Back from maximised with the maximised size still: the fixed size comes with the next resize.
  bool fixed_size_due_ = false;
};

}  // namespace telvar::app
