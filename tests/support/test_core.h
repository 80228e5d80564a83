// A core for tests: temporary folders, a recording application handle, the real platform and
// runtime, and the real command layer.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_handle/app_handle.h"
#include "commands/dispatcher.h"
#include "core.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "util/json.h"

namespace telvar::test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// A window that records what was done to it.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}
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

  std::vector<std::string> calls() const;
  // Makes the named operation fail with `text` from now on.
  void fail_on(const std::string& op, std::string text);

  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;

 private:
  Status record(const std::string& op);
  std::string label_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> failures_;
};

struct EmittedEvent {
  std::string name;
  Json payload;
};

class FakeApp : public AppHandle {
 public:
  FakeApp();
  std::shared_ptr<Window> window(const std::string& label) override;
  void emit(const std::string& event, const Json& payload) override;
  void exit(int code) override;
  std::optional<std::string> pick_folder(const std::optional<std::string>& start) override;
  bool has_notification_area() override { return notification_area; }

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(const std::string& name) const;
  std::vector<int> exit_requests() const;
  // Waits until an event satisfies `pred` (true) or the timeout passes (false).
  bool wait_for_event(const std::function<bool(const EmittedEvent&)>& pred, std::chrono::milliseconds timeout);
  // Waits until at least `n` events named `name` have been sent.
  bool wait_for_count(const std::string& name, size_t n, std::chrono::milliseconds timeout);
  void clear_events();

  std::shared_ptr<FakeWindow> main_window;  // set to null to have no window "main"
  // What the folder picker answers, and the starting folders it was asked for.
  std::optional<std::string> picked_folder;
  std::vector<std::optional<std::string>> pick_requests;
  bool notification_area = true;  // false: a desktop without one

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::vector<int> exits_;
};

struct TestCore {
  TestCore();
  ~TestCore();

  TempDir dir;                // home of everything below
  fs::path roaming;           // dir/roaming
  fs::path default_game_dir;  // dir/Games/TELVAR
  std::shared_ptr<FakeApp> app;
  std::unique_ptr<Core> core;
  std::unique_ptr<commands::Dispatcher> dispatcher;

  fs::path data_dir() const { return roaming / "telvar-launcher"; }
  commands::Answer call(const std::string& name, Json args = Json::object());
};

}  // namespace telvar::test
