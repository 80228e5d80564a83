/*
 * Gives the recorded modpack-status payloads, and one expected progress payload, as compact JSON
 * text.
 */
#include "support/modpack_fixtures.h"

namespace telvar::test {

std::vector<std::string> modpack_status_lines(const FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events_named("modpack-status")) out.push_back(dump(e.payload));
  return out;
}

std::string mods_progress_line(int done, int total) {
  // The text is put together by hand, so key order and spacing count when it is compared with a
  // dumped payload.
  const std::string d = std::to_string(done), t = std::to_string(total);
  return "{\"message\":\"Modlar indiriliyor (" + d + "/" + t + ")...\",\"progress\":{\"completed\":" + d +
         ",\"total\":" + t + "},\"state\":\"downloading\"}";
}

}  // namespace telvar::test
