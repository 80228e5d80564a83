#include "support/fixture_server.h"

#include <stdexcept>

namespace telvar::test {

std::string LoggedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FixtureServer::FixtureServer(std::string host, int threads) : host_(std::move(host)) {
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  install();
}

FixtureServer::FixtureServer(std::string host, const std::string& cert_file, const std::string& key_file, int threads)
    : host_(std::move(host)), tls_(true) {
  auto s = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
  if (!s->is_valid()) throw std::runtime_error("fixture: bad certificate or key");
  server_ = std::move(s);
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  install();
}

void FixtureServer::install() {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", h);
  server_->Post(".*", h);
  server_->Put(".*", h);
  server_->Delete(".*", h);
  server_->Patch(".*", h);
  server_->Options(".*", h);
  server_->set_keep_alive_max_count(1000);
  // Idle keep-alive connections end quickly, so that stopping the server never waits long.
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port(host_.c_str());
  if (port_ <= 0) throw std::runtime_error("fixture: cannot bind " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureServer::~FixtureServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::base() const {
  return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

void FixtureServer::serve(const std::string& path, std::string body, std::string content_type, int status) {
  auto b = std::make_shared<std::string>(std::move(body));
  on(path, [b, content_type, status](const httplib::Request&, httplib::Response& res) {
    // Leave 200 unset so that the server answers Range requests with 206.
    if (status != 200) res.status = status;
    res.set_content(*b, content_type.c_str());
  });
}

void FixtureServer::on(const std::string& path, Handler handler) {
  std::lock_guard lk(mu_);
  routes_[path] = std::move(handler);
}

void FixtureServer::fallback(Handler handler) {
  std::lock_guard lk(mu_);
  fallback_ = std::move(handler);
}

void FixtureServer::remove(const std::string& path) {
  std::lock_guard lk(mu_);
  routes_.erase(path);
}

void FixtureServer::handle(const httplib::Request& req, httplib::Response& res) {
  int now = ++in_flight_;
  int prev = max_in_flight_.load();
  while (now > prev && !max_in_flight_.compare_exchange_weak(prev, now)) {
  }
  Handler h;
  {
    std::lock_guard lk(mu_);
    LoggedRequest l;
    l.method = req.method;
    l.path = req.path;
    l.target = req.target;
    for (const auto& [k, v] : req.params) l.params[k] = v;
    l.headers = req.headers;
    l.body = req.body;
    log_.push_back(std::move(l));
    auto it = routes_.find(req.path);
    if (it != routes_.end()) h = it->second;
    else h = fallback_;
  }
  if (int d = delay_ms_.load(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
  if (h) {
    h(req, res);
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
  --in_flight_;
}

std::vector<LoggedRequest> FixtureServer::requests() const {
  std::lock_guard lk(mu_);
  return log_;
}

size_t FixtureServer::request_count() const {
  std::lock_guard lk(mu_);
  return log_.size();
}

size_t FixtureServer::count(const std::string& path) const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& l : log_)
    if (l.path == path) ++n;
  return n;
}

void FixtureServer::clear_log() {
  std::lock_guard lk(mu_);
  log_.clear();
}

}  // namespace telvar::test
