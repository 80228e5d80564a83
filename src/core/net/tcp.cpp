/*
 * Moves raw bytes over a TCP connection, with a deadline on every wait. tcp_connect lets libcurl
 * resolve and connect, then passes the easy handle and its socket to a TcpStream, which owns them
 * from then on. Reads and writes try the socket first and call wait_ready only when it would
 * block; the deadline is a point in time, so retries do not extend it. A stream without a libcurl
 * handle uses its plain socket directly.
 */
#include "net/tcp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <curl/curl.h>
#include <strings.h>

#include "net/engine.h"
#include "util/errors.h"

namespace telvar::net {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kTimedOut = "connection timed out";

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
int ms_left(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cast rounds down, so one is added: 2.7 ms left becomes 2 and then 3, and poll does not
  // wake early. Less than a whole millisecond already gave 0 above. The cap keeps a far deadline
  // within int.
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// Waits until the socket is ready for `events` or the deadline passes (false).
Result<bool> wait_ready(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, ms_left(deadline));
    // Also reached on a socket error or hang-up; the caller's next send or receive then reports
    // it.
    if (rc > 0) return true;
    if (rc == 0) {
      // The clock decides, not poll: a capped or slightly early wait goes round again.
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

}  // namespace

Status send_all(int fd, std::string_view data, Deadline deadline) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE.
    // After a failure or timeout, part of data may already have been sent.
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
    // Closes the stream held so far, which would otherwise leak. The source is emptied below so
    // that its destructor does not close the connection taken over.
    close();
    fd_ = o.fd_;
    curl_ = o.curl_;
    o.fd_ = -1;
    o.curl_ = nullptr;
  }
  return *this;
}

void TcpStream::close() {
  // The handle owns the socket, so closing fd_ as well would close the descriptor twice.
  if (curl_) {
    curl_easy_cleanup(static_cast<CURL*>(curl_));  // closes its socket
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  curl_ = nullptr;
  fd_ = -1;
}

Status TcpStream::write_all(std::string_view data, Deadline deadline) {
  if (!curl_) return send_all(fd_, data, deadline);
  size_t done = 0;
  while (done < data.size()) {
    size_t n = 0;
    CURLcode rc = curl_easy_send(static_cast<CURL*>(curl_), data.data() + done, data.size() - done, &n);
    if (rc == CURLE_OK) {
      done += n;
      continue;
    }
    if (rc != CURLE_AGAIN) return fail(curl_error_text(rc, nullptr));
    TRY(bool ready, wait_ready(fd_, POLLOUT, deadline));
    if (!ready) return fail(kTimedOut);
  }
  return {};
}

Result<size_t> TcpStream::read_some(char* buf, size_t n, Deadline deadline) {
  // Returns after the first successful read, possibly with fewer than n bytes; for a non-zero n, 0
  // means the peer closed its side. Waiting data is returned even after the deadline.
  while (true) {
    if (curl_) {
      size_t got = 0;
      CURLcode rc = curl_easy_recv(static_cast<CURL*>(curl_), buf, n, &got);
      if (rc == CURLE_OK) return got;
      if (rc != CURLE_AGAIN) return fail(curl_error_text(rc, nullptr));
    } else {
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(last_os_error_text());
    }
    TRY(bool ready, wait_ready(fd_, POLLIN, deadline));
    if (!ready) return fail(kTimedOut);
  }
}

Result<TcpStream> tcp_connect(const std::string& host, uint16_t port, Deadline deadline) {
  ensure_curl();
  // The address libcurl is given must name exactly this host and port.
  const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::string url = "http://" + bracketed + ":" + std::to_string(port) + "/";
  {
    CURLU* u = curl_url();
    // With host a.example/x the port would land in the path: libcurl then finds host a.example and
    // no port, and the address is refused.
    bool same = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* h = nullptr;
    char* p = nullptr;
    same = same && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h &&
           curl_url_get(u, CURLUPART_PORT, &p, 0) == CURLUE_OK && p && std::string(p) == std::to_string(port) &&
           strcasecmp(h, bracketed.c_str()) == 0;
    curl_free(h);
    curl_free(p);
    curl_url_cleanup(u);
    if (!same) return fail(curl_error_text(CURLE_URL_MALFORMAT, nullptr));
  }
  const int left = ms_left(deadline);
  // A 0 must not reach libcurl, which would take it as its default connect timeout.
  if (left <= 0) return fail(kTimedOut);
  CURL* e = curl_easy_init();
  if (!e) return fail("failed to initialise the connection");
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Makes perform stop once connected, with no HTTP request sent and the socket left open for the
  // stream.
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Never through a proxy from the environment: the status protocol is not HTTP.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  CURLcode rc = curl_easy_perform(e);
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (rc == CURLE_OK) rc = curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &sock);
  if (rc != CURLE_OK || sock == CURL_SOCKET_BAD) {
    curl_easy_cleanup(e);
    if (rc == CURLE_OPERATION_TIMEDOUT) return fail(kTimedOut);
    return fail(curl_error_text(rc == CURLE_OK ? CURLE_COULDNT_CONNECT : rc, errbuf));
  }
  return TcpStream(e, static_cast<int>(sock));
}

}  // namespace telvar::net
