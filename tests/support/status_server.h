// A game server stand-in for the status protocol on a loopback address: it reads the handshake
// and the status request, keeps the bytes it got, and answers by its behaviour. It counts the
// connections it has seen and the most it held open at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvar::test {

enum class StatusBehaviour {
  Answer,          // the status reply at once
  Slow,            // the reply after `delay`
  Pieces,          // the reply in several separate writes
  Held,            // the reply once `release` is called (or at once when already released)
  Silent,          // reads the request and never answers
  WrongId,         // a reply with packet id 1, then silence
  Oversized,       // a packet length of 2^31 - 1, then silence
  BrokenVarInt,    // a packet length of six VarInt bytes, then silence
  NegativeLength,  // a status text length of -1, then silence
  Trickle,         // a reply announcing a long text, then one byte of it every few milliseconds
  ClosesEarly,     // half a reply, then the connection is closed
};

class StatusServer {
 public:
  explicit StatusServer(StatusBehaviour behaviour = StatusBehaviour::Answer, std::string host = "127.0.0.1");
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "host:port"
  std::string address() const;

  void set_status_json(std::string json);
  void set_delay(std::chrono::milliseconds d) { delay_ms_ = static_cast<int>(d.count()); }
  // Lets every held connection answer, now and from now on.
  void release();

  int connections() const { return connections_.load(); }
  // Connections accepted and not yet answered (or, for those that never answer, not yet ended).
  // Each lies strictly within the client's own time with its connection, so a client that keeps
  // to N at a time is never seen with more than N.
  int open_now() const { return open_.load(); }
  int max_open() const { return max_open_.load(); }
  // The bytes each connection sent up to the end of its status request, in arrival order.
  std::vector<std::string> received() const;
  // Waits until `cond` holds (true) or the timeout passes (false); re-checked on every change.
  bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  void accept_loop();
  void serve(int fd);
  std::string reply() const;
  // Waits for the stop or, with `until_released`, the release; false when stopping.
  bool pause(std::chrono::milliseconds d, bool until_released);
  void changed();

  StatusBehaviour behaviour_;
  std::string host_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<std::string> received_;
  std::string status_json_;
  bool released_ = false;
  bool stopping_ = false;
  std::atomic<int> delay_ms_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::atomic<int> max_open_{0};
};

// A standard status text: `online` of `max` players, version `version`.
std::string status_json(int online, int max, const std::string& version);

}  // namespace telvar::test
