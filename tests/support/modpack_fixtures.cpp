#include "support/modpack_fixtures.h"

#include <chrono>


namespace telvar::test {

FixtureServer::Handler RequestGate::hold(std::string body, std::string content_type) {
  return [this, body = std::move(body), content_type = std::move(content_type)](const httplib::Request&,
                                                                                 httplib::Response& res) {
    std::unique_lock lk(mu_);
    ++arrived_;
    most_ = std::max(most_, ++held_);
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
    --held_;
    res.set_content(body, content_type);
  };
}

bool RequestGate::wait_held(int n) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(120), [&] { return held_ >= n; });
}

void RequestGate::open() {
  std::lock_guard lk(mu_);
  open_ = true;
  cv_.notify_all();
}

int RequestGate::held() const {
  std::lock_guard lk(mu_);
  return held_;
}
int RequestGate::most_held() const {
  std::lock_guard lk(mu_);
  return most_;
}
int RequestGate::arrived() const {
  std::lock_guard lk(mu_);
  return arrived_;
}

std::vector<std::string> modpack_status_lines(const FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events_named("modpack-status")) out.push_back(dump(e.payload));
  return out;
}

std::string mods_progress_line(int done, int total) {
  const std::string d = std::to_string(done), t = std::to_string(total);
  return "{\"message\":\"Modlar indiriliyor (" + d + "/" + t + ")...\",\"progress\":{\"completed\":" + d +
         ",\"total\":" + t + "},\"state\":\"downloading\"}";
}

}  // namespace telvar::test
