// One launch at a time, and the two launch events.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app_handle/app_handle.h"
#include "util/json.h"
#include "util/progress.h"

namespace telvar::launch {

class LaunchManager {
 public:
  // True from the moment a launch is accepted until it fails or its game has ended.
  std::atomic<bool> running{false};

  // One atomic exchange: true when this call took the flag (the launch is accepted).
  bool try_accept() { return !running.exchange(true); }
  // The watcher's end of a game: the flag is cleared with an atomic swap.
  void game_ended() { running.exchange(false); }
};

// Lives inside one launch; clears the flag when the launch ends before the game has started.
class LaunchGuard {
 public:
  explicit LaunchGuard(std::shared_ptr<LaunchManager> manager) : manager_(std::move(manager)) {}
  ~LaunchGuard() {
    if (armed_ && manager_) manager_->running.store(false);
  }
  LaunchGuard(const LaunchGuard&) = delete;
  LaunchGuard& operator=(const LaunchGuard&) = delete;

  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }

 private:
  std::shared_ptr<LaunchManager> manager_;
  bool armed_ = true;
};

// `launch-status` {state, message}
Json launch_status_payload(const std::string& state, const std::string& message);
// `launch-event` {type, data}
Json launch_event_payload(const std::string& type, const Json& data);

void send_launch_status(AppHandle& app, const std::string& state, const std::string& message);

// The "preparing" texts of the game file and Java steps' progress: "libraries" and "assets"
// (done and total objects), "java-info", "java-download" (total: archive bytes), "java-unpack"
// and "java-installed" (item: the Java major version). Other stages are not shown.
std::string launch_progress_text(const Progress& p);
// A sink that sends each shown report as a "preparing" `launch-status`; a null handle: nothing.
ProgressSink launch_status_sink(std::shared_ptr<AppHandle> app);
void send_launch_event(AppHandle& app, const std::string& type, const Json& data);

}  // namespace telvar::launch
