#include "net/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "util/errors.h"

namespace telvar::net {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kTimedOut = "connection timed out";

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
int ms_left(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// Waits until the socket is ready for `events` or the deadline passes (false).
Result<bool> wait_ready(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, ms_left(deadline));
    if (rc > 0) return true;
    if (rc == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const {
    if (a) ::freeaddrinfo(a);
  }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

std::string gai_text(int rc) { return rc == EAI_SYSTEM ? last_os_error_text() : ::gai_strerror(rc); }

// A name lookup that may be given up at the deadline: it runs on a thread of its own, which
// frees the answer itself when nobody waits for it any more.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  addrinfo* result = nullptr;
};

Result<AddrList> resolve(const std::string& host, uint16_t port, Deadline deadline) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* res = nullptr;
  // Literal addresses need no lookup.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) == 0) return AddrList(res);

  auto lookup = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICSERV;
  std::thread([lookup, host, service, hints] {
    addrinfo* out = nullptr;
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out);
    std::lock_guard lk(lookup->mu);
    if (lookup->abandoned) {
      if (out) ::freeaddrinfo(out);
      return;
    }
    lookup->rc = rc;
    lookup->result = out;
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();

  std::unique_lock lk(lookup->mu);
  if (!lookup->cv.wait_until(lk, deadline, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    return fail(kTimedOut);
  }
  if (lookup->rc != 0) return fail(gai_text(lookup->rc));
  return AddrList(lookup->result);
}

// One address: a non-blocking connect awaited until the deadline.
Result<TcpStream> connect_one(const addrinfo& a, Deadline deadline) {
  int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return fail(last_os_error_text());
  TcpStream stream(fd);
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return stream;
  if (errno != EINPROGRESS && errno != EINTR) return fail(last_os_error_text());
  TRY(bool ready, wait_ready(fd, POLLOUT, deadline));
  if (!ready) return fail(kTimedOut);
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(last_os_error_text());
  if (err != 0) return fail(os_error_text(err));
  return stream;
}

}  // namespace

Status send_all(int fd, std::string_view data, Deadline deadline) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(last_os_error_text());
    TRY(bool ready, wait_ready(fd, POLLOUT, deadline));
    if (!ready) return fail(kTimedOut);
  }
  return {};
}

TcpStream::~TcpStream() { close(); }

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status TcpStream::write_all(std::string_view data, Deadline deadline) { return send_all(fd_, data, deadline); }

Result<size_t> TcpStream::read_some(char* buf, size_t n, Deadline deadline) {
  while (true) {
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(last_os_error_text());
    TRY(bool ready, wait_ready(fd_, POLLIN, deadline));
    if (!ready) return fail(kTimedOut);
  }
}

Result<TcpStream> tcp_connect(const std::string& host, uint16_t port, Deadline deadline) {
  TRY(AddrList list, resolve(host, port, deadline));
  std::string last = "no address to connect to";
  for (const addrinfo* a = list.get(); a; a = a->ai_next) {
    if (Clock::now() >= deadline) return fail(kTimedOut);
    auto s = connect_one(*a, deadline);
    if (s) return s;
    last = s.error();
  }
  return fail(last);
}

}  // namespace telvar::net
