/*
 * Turns the state of a launch into the two events the page listens to, "launch-status" and
 * "launch-event". A progress report enters through the sink, gets its text from
 * launch_progress_text and goes out with the state "preparing" when that text is not empty. Both
 * senders swallow every exception, so a caller can report at any point of a launch without
 * guarding the call.
 */
#include "launch/state.h"

#include <charconv>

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

std::string launch_progress_text(const Progress& p) {
  auto batch = [&](const char* label) {
    return std::string(label) + ": " + std::to_string(progress_percent(p.done, p.total)) + "% (" +
           std::to_string(p.done) + "/" + std::to_string(p.total) + ")";
  };
  if (p.stage == "libraries") return batch("Библиотеки");
  if (p.stage == "assets") return batch("Ресурсы");
  if (p.stage == "java-info") return "Java " + p.item + " bilgileri aliniyor...";
  if (p.stage == "java-download") {
    // Independent of the C locale: the shell runs under the user's locale, whose decimal
    // separator may be a comma.
    char mb[400];
    // Bytes become mebibytes with one decimal: a total of 52428800 gives "50.0". to_chars writes
    // no terminating zero, so the text must be built from the range up to `end`.
    auto [end, err] = std::to_chars(mb, mb + sizeof mb, static_cast<double>(p.total) / 1024.0 / 1024.0,
                                    std::chars_format::fixed, 1);
    const std::string mb_text = err == std::errc() ? std::string(mb, end) : "0.0";
    return "Java " + p.item + " indiriliyor (" + mb_text + " MB)...";
  }
  if (p.stage == "java-unpack") return "Java " + p.item + " cikariliyor...";
  if (p.stage == "java-installed") return "Java " + p.item + " basariyla kuruldu.";
  // An empty text is the signal for an unlisted stage; the sink then sends nothing.
  return {};
}

ProgressSink launch_status_sink(std::shared_ptr<AppHandle> app) {
  if (!app) return {};
  // The lambda holds its own shared_ptr, so the handle lives at least as long as the sink.
  return [app](const Progress& p) {
    std::string text = launch_progress_text(p);
    if (!text.empty()) send_launch_status(*app, "preparing", text);
  };
}

void send_launch_event(AppHandle& app, const std::string& type, const Json& data) {
  try {
    app.emit("launch-event", launch_event_payload(type, data));
  } catch (...) {
  }
}

}  // namespace telvar::launch
