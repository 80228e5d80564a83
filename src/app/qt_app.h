// The core's view of the shell: windows by label, events to every page, exit, folder picker.
// Every call may come from any thread; the work is done on the main thread.
#pragma once

#include <QPointer>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_handle/app_handle.h"
#include "main_thread.h"
#include "shell_window.h"

namespace telvar::app {

class ShellBridge;

class QtWindow : public Window {
 public:
  QtWindow(MainThread& main, ShellWindow* widget);

  std::string label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status close() override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;

  // Main thread only: the widget, or null once it is gone.
  ShellWindow* widget() const { return widget_; }

 private:
  Status on_widget(std::function<void(ShellWindow&)> op);
  bool query(std::function<bool(const ShellWindow&)> q) const;

  MainThread& main_;
  QPointer<ShellWindow> widget_;
  std::string label_;
};

class QtAppHandle : public AppHandle {
 public:
  explicit QtAppHandle(MainThread& main) : main_(main) {}

  void add_window(std::shared_ptr<QtWindow> window);
  void add_bridge(ShellBridge* bridge);  // main thread

  std::shared_ptr<Window> window(const std::string& label) override;
  void emit(const std::string& event, const Json& payload) override;
  void exit(int code) override;
  std::optional<std::string> pick_folder(const std::optional<std::string>& start) override;
  bool has_notification_area() override;

  std::vector<std::string> window_labels() const;
  MainThread& main() { return main_; }

 private:
  MainThread& main_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<QtWindow>> windows_;
  std::vector<QPointer<ShellBridge>> bridges_;  // main thread only
};

}  // namespace telvar::app
