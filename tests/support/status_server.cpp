/*
 * Accepts loopback connections and answers status requests as the chosen behaviour says: properly,
 * late, in pieces or malformed. The constructor binds the socket and starts the acceptor thread,
 * which starts a worker running serve for each connection. One mutex guards the descriptors,
 * workers, received bytes, status text and flags; the counters are atomics. The destructor wakes
 * the blocked threads, joins the acceptor and then the workers, in that order.
 */
#include "support/status_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace telvar::test {
namespace {

// Seven bits go into each byte, lowest first, with the top bit set on all but the last: 300
// becomes AC 02.
std::string varint(uint32_t v) {
  std::string out;
  while (v > 0x7F) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

// The length counts the id and the data but not itself: id 0 with 3 data bytes gives length 4 and
// 5 bytes in all.
std::string packet(uint32_t id, const std::string& data) {
  std::string body = varint(id) + data;
  return varint(static_cast<uint32_t>(body.size())) + body;
}

// The length of the handshake packet at the start of `buf` (its length VarInt included), or 0
// while it is incomplete.
size_t first_packet_size(const std::string& buf) {
  uint32_t v = 0;
  for (size_t i = 0; i < buf.size() && i < 5; ++i) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(buf[i]) & 0x7F) << (7 * i);
    if (!(static_cast<uint8_t>(buf[i]) & 0x80)) {
      // A first byte of 16 gives 1 + 16 = 17, so the answer stays 0 until 17 bytes are there.
      size_t total = i + 1 + v;
      return buf.size() >= total ? total : 0;
    }
  }
  return 0;
}

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data. MSG_NOSIGNAL makes a closed peer an error here instead
    // of a SIGPIPE that could end the test process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes (or the server stops and shuts the socket down).
void drain(int fd) {
  char buf[1024];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace

// The version is inserted without escaping, so it must not contain quotes or backslashes.
std::string status_json(int online, int max, const std::string& version) {
  return R"({"version":{"name":")" + version + R"(","protocol":763},"players":{"max":)" + std::to_string(max) +
         R"(,"online":)" + std::to_string(online) + R"(,"sample":[]},"description":{"text":"A server"}})";
}

StatusServer::StatusServer(StatusBehaviour behaviour, std::string host)
    : behaviour_(behaviour), host_(std::move(host)), status_json_(status_json(3, 20, "1.20.1")) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("status server: no socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which is read back below.
  a.sin_port = 0;
  if (::inet_pton(AF_INET, host_.c_str(), &a.sin_addr) != 1) throw std::runtime_error("status server: bad host");
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 1024) != 0) {
    throw std::runtime_error("status server: cannot listen on " + host_);
  }
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started in the body because acceptor_ is declared before mu_ and cv_: in the initializer list
  // the thread could use them before they exist.
  acceptor_ = std::thread([this] { accept_loop(); });
}

StatusServer::~StatusServer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // shutdown wakes a worker blocked in recv but leaves the descriptor for serve to close.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  // With the acceptor gone no worker can be added. They are joined without the lock, because serve
  // needs it to finish.
  std::vector<std::thread> ws;
  {
    std::lock_guard lk(mu_);
    ws.swap(workers_);
  }
  for (auto& t : ws) t.join();
}

std::string StatusServer::address() const { return host_ + ":" + std::to_string(port_); }

void StatusServer::set_status_json(std::string json) {
  std::lock_guard lk(mu_);
  status_json_ = std::move(json);
}

void StatusServer::release() {
  {
    std::lock_guard lk(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<std::string> StatusServer::received() const {
  std::lock_guard lk(mu_);
  return received_;
}

bool StatusServer::wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] {
    // The condition runs unlocked because it may call received, which takes the same mutex.
    lk.unlock();
    bool ok = cond();
    lk.lock();
    return ok;
  });
}

// Call this without holding mu_, which is locked here and is not recursive.
void StatusServer::changed() {
  { std::lock_guard lk(mu_); }
  cv_.notify_all();
}

bool StatusServer::pause(std::chrono::milliseconds d, bool until_released) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, d, [&] { return stopping_ || (until_released && released_); });
  // True also when the time simply ran out, so Held answers after an hour even without a release.
  return !stopping_;
}

std::string StatusServer::reply() const {
  std::lock_guard lk(mu_);
  return packet(0, varint(static_cast<uint32_t>(status_json_.size())) + status_json_);
}

void StatusServer::accept_loop() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lk(mu_);
      // The destructor sets stopping_ before it shuts the listening socket down, so the failure
      // that follows ends the loop.
      if (stopping_) return;
      continue;
    }
    std::lock_guard lk(mu_);
    // The destructor has already gone through open_fds_, so a connection added now would never be
    // shut down.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    ++connections_;
    int now = ++open_;
    // Raises the maximum and never lowers it: a failed exchange reloads seen, and the loop ends
    // once seen is at least now.
    int seen = max_open_.load();
    while (now > seen && !max_open_.compare_exchange_weak(seen, now)) {
    }
    workers_.emplace_back([this, fd] { serve(fd); });
    cv_.notify_all();
  }
}

void StatusServer::serve(int fd) {
  // The handshake, then the two bytes of the status request.
  std::string got;
  char buf[1024];
  bool complete = false;
  bool counted = true;  // still in open_
  while (!complete) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A client that leaves early still has its bytes recorded but gets no answer.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    size_t first = first_packet_size(got);
    complete = first > 0 && got.size() >= first + 2;
  }
  {
    std::lock_guard lk(mu_);
    received_.push_back(got);
  }
  changed();

  if (complete) {
    // Built before any wait, so a Slow or Held connection ignores a status text set later.
    const std::string answer = reply();
    // No longer counted as open from just before the first byte of a reply goes out: the client
    // cannot have that byte (and start its next connection) before.
    auto answering = [&] {
      --open_;
      counted = false;
      changed();
    };
    switch (behaviour_) {
      case StatusBehaviour::Answer:
        answering();
        send_all(fd, answer);
        break;
      case StatusBehaviour::Slow:
        if (!pause(std::chrono::milliseconds(delay_ms_.load()), false)) break;
        answering();
        send_all(fd, answer);
        break;
      case StatusBehaviour::Pieces:
        answering();
        // A 20-byte answer goes out as 7, 7 and 6 bytes.
        for (size_t at = 0; at < answer.size(); at += 7) {
          if (!send_all(fd, answer.substr(at, 7)) || !pause(std::chrono::milliseconds(2), false)) break;
        }
        break;
      case StatusBehaviour::Held:
        if (!pause(std::chrono::hours(1), true)) break;
        answering();
        send_all(fd, answer);
        break;
      // The cases from here on never call answering, so their connections count as open until they
      // end.
      case StatusBehaviour::Silent: break;
      case StatusBehaviour::WrongId: send_all(fd, packet(1, varint(2) + "{}")); break;
      case StatusBehaviour::Oversized: send_all(fd, varint(0x7FFFFFFF) + std::string(1, '\0')); break;
      case StatusBehaviour::BrokenVarInt: send_all(fd, std::string("\xFF\xFF\xFF\xFF\xFF\x01\x00", 7)); break;
      // Length 6 is the id byte plus the five VarInt bytes FF FF FF FF 0F, which read as a signed
      // 32-bit number are -1.
      case StatusBehaviour::NegativeLength: send_all(fd, std::string("\x06\x00", 2) + varint(0xFFFFFFFF)); break;
      case StatusBehaviour::Trickle: {
        const uint32_t text = 1000000;
        // The 4 extra bytes are the id and the three-byte VarInt of 1000000.
        if (!send_all(fd, varint(text + 4) + std::string(1, '\0') + varint(text))) break;
        while (send_all(fd, "x") && pause(std::chrono::milliseconds(5), false)) {
        }
        break;
      }
      case StatusBehaviour::ClosesEarly: send_all(fd, answer.substr(0, answer.size() / 2)); break;
    }
    // Returning at once would close the socket, and the client would see a hang-up instead of
    // silence.
    if (behaviour_ != StatusBehaviour::ClosesEarly) drain(fd);
  }

  {
    std::lock_guard lk(mu_);
    // Removed and closed under one lock: the system may reuse the number after close, and the
    // destructor must not shut down a stranger's descriptor.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
    if (counted) --open_;
  }
  changed();
}

}  // namespace telvar::test
