// What the core needs of the application shell: windows by label, events to the page, exit.
// The Qt shell implements these; tests use recording fakes. Calls may come from any thread: the
// shell posts them to its event loop, waiting for the answer where one is needed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace telvar {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status close() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or nullptr.
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;
  // Sends an event to every window; a failed emission is ignored.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Asks the event loop to end the process with `code` (like the icon menu's quit entry).
  virtual void exit(int code) = 0;
  // Shows the native folder picker (modal, no owner window), starting in `start` when given;
  // answers the chosen folder, or none when it was cancelled.
  virtual std::optional<std::string> pick_folder(const std::optional<std::string>& start) = 0;
  // Whether the desktop has a notification area, from whose icon a hidden window comes back
  // (a handle without a desktop of its own says yes).
  virtual bool has_notification_area() { return true; }
};

// The window "main" brought back: un-minimise, show, focus; every failure ignored.
void bring_back_window(AppHandle& app, const std::string& label = "main");

}  // namespace telvar
