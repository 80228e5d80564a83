#include "launch/state.h"

namespace telvar::launch {

Json launch_status_payload(const std::string& state, const std::string& message) {
  Json j = Json::object();
  j["state"] = state;
  j["message"] = message;
  return j;
}

Json launch_event_payload(const std::string& type, const Json& data) {
  Json j = Json::object();
  j["type"] = type;
  j["data"] = data;
  return j;
}

void send_launch_status(AppHandle& app, const std::string& state, const std::string& message) {
  try {
    app.emit("launch-status", launch_status_payload(state, message));
  } catch (...) {
    // A failed emission never ends a launch.
  }
}

void send_launch_event(AppHandle& app, const std::string& type, const Json& data) {
  try {
    app.emit("launch-event", launch_event_payload(type, data));
  } catch (...) {
  }
}

}  // namespace telvar::launch
