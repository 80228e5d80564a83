// A scripted HTTP server on a loopback address for tests: random port, routes answered by
// handlers or fixed bodies, a log of every request, and the most requests seen in flight.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvar::net {
class Client;
}

namespace telvar::test {

struct LoggedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::map<std::string, std::string> params;
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const;
};

struct ConnectionCount {
  std::atomic<int> taken{0}, closed{0};
};

class FixtureServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // host: a loopback address (127.0.0.x). threads: how many requests it serves at once.
  explicit FixtureServer(std::string host = "127.0.0.1", int threads = 64);
  // An HTTPS server with the given certificate and key files.
  FixtureServer(std::string host, const std::string& cert_file, const std::string& key_file, int threads = 64);
  ~FixtureServer();
  // Stops serving and waits until every handler has returned; the destructor does it too. An
  // owner whose handlers wait on its own state releases them and calls this before that state
  // goes away.
  void stop();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  // "http://127.0.0.x:port" (or https).
  std::string base() const;
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // A fixed answer for GET (and HEAD) of `path`, exact match. Replaces an earlier one.
  void serve(const std::string& path, std::string body, std::string content_type = "application/octet-stream",
             int status = 200);
  // A handler for any method on `path` (exact match).
  void on(const std::string& path, Handler handler);
  // A handler for every request that no route answers (default: 404).
  void fallback(Handler handler);
  void remove(const std::string& path);
  // Every answer waits this long first (a distant server).
  void set_delay(std::chrono::milliseconds d) { delay_ms_ = static_cast<int>(d.count()); }

  std::vector<LoggedRequest> requests() const;
  size_t request_count() const;
  size_t count(const std::string& path) const;
  void clear_log();
  int max_in_flight() const { return max_in_flight_.load(); }
  void reset_max_in_flight() { max_in_flight_ = 0; }
  // Connections the server took up, and how many of them it has closed again (the client left,
  // or an idle kept one reached the keep-alive limit of one second).
  int connections() const { return connections_->taken.load(); }
  int connections_closed() const { return connections_->closed.load(); }

  httplib::Server& raw() { return *server_; }

 private:
  void install(int threads);
  void handle(const httplib::Request& req, httplib::Response& res);

  std::string host_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  Handler fallback_;
  std::vector<LoggedRequest> log_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::atomic<int> delay_ms_{0};
  std::shared_ptr<ConnectionCount> connections_ = std::make_shared<ConnectionCount>();
};

// Answers with headers and then, until the client leaves (or 90 s have passed), either nothing
// (`trickle` false) or one byte every 100 ms: for stall limits and rate floors.
// Holds requests until the test opens it, then answers them. The state lives as long as the
// longest of the gate and its handlers, so a request the server takes up only after the test
// has moved on (a client that gave up waiting, say) finds it alive and open. The gate opens
// when it ends.
class RequestGate {
 public:
  RequestGate();
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // A handler that holds its request until the gate opens, then answers `body`.
  FixtureServer::Handler hold(std::string body, std::string content_type = "application/octet-stream");
  // Waits (with a generous limit) until `n` requests are held at once.
  bool wait_held(int n);
  void open();
  int held() const;
  int most_held() const;
  int arrived() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    int held = 0, most = 0, arrived = 0;
    bool open = false;
  };
  std::shared_ptr<State> s_;
};

FixtureServer::Handler slow_body_handler(bool trickle);
// Answers with a body of unannounced length that runs far beyond any cap (256 MiB).
FixtureServer::Handler endless_body_handler();

// Leaves `client` with `n` kept connections to `server` that the server has closed since: `n`
// requests held until all of them are in (one connection each), answered, and then left idle
// until the server's keep-alive limit has closed every connection it took. Answers whether all
// of that happened.
bool leave_closed_connections(const net::Client& client, FixtureServer& server, int n);

}  // namespace telvar::test
