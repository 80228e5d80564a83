#include "support/fixture_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "net/http.h"
#include "support/wait.h"

namespace telvar::test {

namespace {

// The server's pool: each connection is one task, served until it is closed.
class CountingPool : public httplib::ThreadPool {
 public:
  CountingPool(size_t threads, std::shared_ptr<ConnectionCount> count)
      : httplib::ThreadPool(threads), count_(std::move(count)) {}
  void enqueue(std::function<void()> fn) override {
    ++count_->taken;
    httplib::ThreadPool::enqueue([fn = std::move(fn), count = count_] {
      fn();
      ++count->closed;
    });
  }

 private:
  std::shared_ptr<ConnectionCount> count_;
};

}  // namespace

// An absent header gives an empty string, just like one sent empty. httplib compares header names
// without regard to case.
std::string LoggedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FixtureServer::FixtureServer(std::string host, int threads) : host_(std::move(host)) {
  server_ = std::make_unique<httplib::Server>();
  install(threads);
}

FixtureServer::FixtureServer(std::string host, const std::string& cert_file, const std::string& key_file, int threads)
    : host_(std::move(host)), tls_(true) {
  auto s = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
  if (!s->is_valid()) throw std::runtime_error("fixture: bad certificate or key");
  server_ = std::move(s);
  install(threads);
}

void FixtureServer::install(int threads) {
  server_->new_task_queue = [threads, count = connections_] {
    return new CountingPool(static_cast<size_t>(threads), count);
  };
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
  // Headers and body go out in separate writes: without this, an answer on a reused connection
  // waits for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  auto listen_fd = std::make_shared<socket_t>(INVALID_SOCKET);
  server_->set_socket_options([listen_fd](socket_t sock) {
    httplib::default_socket_options(sock);
    *listen_fd = sock;
  });
  port_ = server_->bind_to_any_port(host_.c_str());
  if (port_ <= 0) throw std::runtime_error("fixture: cannot bind " + host_);
  // cpp-httplib listens with a backlog of 5; a burst of new connections would then lose SYNs
  // and wait a second for their retransmission.
  if (*listen_fd != INVALID_SOCKET) ::listen(*listen_fd, 1024);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  if (!wait_until([this] { return server_->is_running(); }))
    throw std::runtime_error("fixture: " + host_ + " did not start");
}

FixtureServer::~FixtureServer() { stop(); }

void FixtureServer::stop() {
  // Joining the listening thread also joins the pool that runs the handlers.
  server_->stop();
  // After the first join the thread is no longer joinable, which lets the destructor call stop
  // again.
  if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::base() const {
  return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

void FixtureServer::serve(const std::string& path, std::string body, std::string content_type, int status) {
  // handle copies the handler for each request; sharing the body keeps those copies small.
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
  // Raises the maximum without a lock. A failed exchange reloads prev: with a maximum of 3 and now
  // at 5, another thread storing 4 makes prev 4, and the next round stores 5.
  while (now > prev && !max_in_flight_.compare_exchange_weak(prev, now)) {
  }
  Handler h;
  {
    std::lock_guard lk(mu_);
    LoggedRequest l;
    l.method = req.method;
    l.path = req.path;
    l.target = req.target;
    // A repeated parameter keeps its last value: a=1&a=2 is logged as 2.
    for (const auto& [k, v] : req.params) l.params[k] = v;
    l.headers = req.headers;
    l.body = req.body;
    log_.push_back(std::move(l));
    auto it = routes_.find(req.path);
    // The handler is copied so that it can run after the lock ends; it may then block, or call
    // on() or requests() itself.
    if (it != routes_.end()) h = it->second;
    else h = fallback_;
  }
  // The request is already logged and in flight during this delay, so both counters show it before
  // its answer exists.
  if (int d = delay_ms_.load(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
  if (h) {
    h(req, res);
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
  // A chunked body is streamed after the handler returns, so the in-flight count does not cover
  // its sending.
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

RequestGate::RequestGate() : s_(std::make_shared<State>()) {}

RequestGate::~RequestGate() { open(); }

FixtureServer::Handler RequestGate::hold(std::string body, std::string content_type) {
  return [s = s_, body = std::move(body), content_type = std::move(content_type)](const httplib::Request&,
                                                                                  httplib::Response& res) {
    std::unique_lock lk(s->mu);
    ++s->arrived;
    // held and most change under the same lock, so no peak is missed. The notify wakes wait_held,
    // and the wait below releases the mutex so that further requests can enter. Once the gate is
    // open, that wait returns at once.
    s->most = std::max(s->most, ++s->held);
    s->cv.notify_all();
    s->cv.wait(lk, [&] { return s->open; });
    --s->held;
    res.set_content(body, content_type);
  };
}

bool RequestGate::wait_held(int n) {
  std::unique_lock lk(s_->mu);
  // More than n held also counts. The result is false if 120 seconds pass first.
  return s_->cv.wait_for(lk, std::chrono::seconds(120), [&] { return s_->held >= n; });
}

void RequestGate::open() {
  std::lock_guard lk(s_->mu);
  // Nothing sets this back, so a gate holds requests for one phase and later ones pass straight
  // through.
  s_->open = true;
  s_->cv.notify_all();
}

int RequestGate::held() const {
  std::lock_guard lk(s_->mu);
  return s_->held;
}
int RequestGate::most_held() const {
  std::lock_guard lk(s_->mu);
  return s_->most;
}
int RequestGate::arrived() const {
  std::lock_guard lk(s_->mu);
  return s_->arrived;
}

FixtureServer::Handler slow_body_handler(bool trickle) {
  return [trickle](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [trickle](size_t, httplib::DataSink& sink) {
      // The time runs from the start of streaming, and one provider call lasts for the whole body.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      while (std::chrono::steady_clock::now() < until) {
        if (trickle && !sink.write("x", 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Without trickle nothing is written, so this check is what notices that the client has
        // left. Returning false ends the answer early.
        if (!sink.is_writable()) return false;
      }
      sink.done();
      return true;
    });
  };
}

FixtureServer::Handler endless_body_handler() {
  return [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t off, httplib::DataSink& sink) {
      // httplib calls the provider repeatedly, with off as the bytes given so far. At exactly 256
      // MiB, or 4096 chunks of 64 KiB, the test is still false, so a client that keeps reading
      // gets 4097 chunks.
      if (off > (256u << 20)) {
        sink.done();
        return true;
      }
      static const std::string chunk(64 * 1024, 'e');
      return sink.write(chunk.data(), chunk.size());
    });
  };
}

bool leave_closed_connections(const net::Client& client, FixtureServer& server, int n) {
  RequestGate gate;
  const std::string path = "/kept-connection";
  server.on(path, gate.hold("kept"));
  const int before = server.connections();
  struct Ended {
    std::atomic<int> all{0}, ok{0};
  };
  auto ended = std::make_shared<Ended>();
  for (int i = 0; i < n; ++i) {
    net::Request req;
    req.url = server.base() + path;
    client.start(std::move(req), {}, [ended](net::Outcome out) {
      if (out.ok()) ++ended->ok;
      ++ended->all;
    });
  }
  const bool held = gate.wait_held(n);
  gate.open();
  const bool answered = wait_until([&] { return ended->all == n; });
  server.remove(path);
  return held && answered && ended->ok == n && server.connections() == before + n &&
         wait_until([&] { return server.connections_closed() == server.connections(); });
}

}  // namespace telvar::test
