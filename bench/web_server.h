// The benchmarks' file server and distance: nginx on loopback (started and stopped here, with a
// configuration, pid and logs of its own in the work folder; one port HTTP/1.1 over TLS, one
// HTTP/2 over TLS), and a TCP proxy in front of it that holds every chunk in each direction for
// half a round trip and counts the connections it accepts.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace telvar::bench {

namespace fs = std::filesystem;

class Nginx {
 public:
  // Serves the files below `root`; its own files go below `prefix`.
  Nginx(const fs::path& prefix, const fs::path& root, const fs::path& cert, const fs::path& key);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  uint16_t http1_port() const { return http1_port_; }
  uint16_t http2_port() const { return http2_port_; }

  // Lines of the access log so far, once nginx has written those of the requests just answered
  // (it logs a request right after its last byte).
  size_t requests() const;
  // Of the requests logged after line `from`, those over HTTP/2.
  size_t http2_since(size_t from) const;
  // The Range header of every request for `path` logged after line `from` ("" without one).
  std::vector<std::string> ranges_since(size_t from, const std::string& path) const;

 private:
  std::vector<std::string> log_lines() const;

  fs::path prefix_, access_log_;
  pid_t pid_ = -1;
  uint16_t http1_port_ = 0, http2_port_ = 0;
};

// Listens on 127.0.0.1 (a port of its own per listener) and forwards each accepted connection to
// 127.0.0.1:target. A new connection costs one round trip before the client's first byte moves
// on (the TCP handshake it made with the proxy in no time), then every chunk waits half a round
// trip in each direction. One epoll thread for every connection.
class DelayProxy {
 public:
  explicit DelayProxy(size_t listeners);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  uint16_t port(size_t listener) const { return listeners_.at(listener).port; }
  // For connections accepted from now on.
  void set_target(uint16_t port) { target_ = port; }
  void set_rtt_ms(int ms) { rtt_ms_ = ms; }
  // Connections accepted on `listener` since the last reset.
  uint64_t connections(size_t listener) const { return listeners_.at(listener).accepted->load(); }
  void reset_counters();
  // The first connection to carry `bytes` toward its client is cut there (once).
  void cut_once_after(uint64_t bytes) { cut_after_ = bytes; }

 private:
  struct Listener {
    int fd = -1;
    uint16_t port = 0;
    std::shared_ptr<std::atomic<uint64_t>> accepted = std::make_shared<std::atomic<uint64_t>>(0);
  };
  void loop();

  std::vector<Listener> listeners_;
  int epoll_fd_ = -1, wake_fd_ = -1;
  std::atomic<uint16_t> target_{0};
  std::atomic<int> rtt_ms_{0};
  std::atomic<uint64_t> cut_after_{0};
  std::thread thread_;
};

}  // namespace telvar::bench
