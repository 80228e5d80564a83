/*
 * Waits on a loopback TCP port for the browser redirect that carries an authorization code. open()
 * binds the socket, and wait_for_code() polls it together with the accepted connections, gathering
 * each one's bytes in a Pending until the request is complete, the peer stops or time runs out.
 * callback_code() then judges those bytes, and the first request it accepts ends the wait. The
 * deadline, a failed poll or a broken listener ends it with kNoCode instead.
 */
#include "auth/callback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "net/address.h"
#include "net/tcp.h"
#include "util/errors.h"
#include "util/text.h"

namespace telvar::auth {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kNoCode = "oauth authorization code alinamadi";
constexpr size_t kMaxRequestLine = 2048;
// What is read of one request: enough for the headers a browser sends, so that closing the
// connection after the answer does not reset it with unread data.
constexpr size_t kMaxRequestBytes = 8192;
// Connections waiting for their request at one time (a browser may open spare ones). When all
// are taken, a new connection takes the place of the oldest one that has sent nothing yet.
constexpr size_t kMaxPending = 16;
// A connection that has sent nothing gets this share of the read limit; its first bytes give it
// the whole limit (counted from its acceptance).
constexpr int kIdleShare = 4;

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<!DOCTYPE html><html><body style='background:#131315;color:#87CEFA;font-family:sans-serif;"
    "display:flex;align-items:center;justify-content:center;height:100vh;'>"
    "<h2>Giris basarili! Bu sekmeyi kapatabilirsiniz.</h2></body></html>";

struct Pending {
  int fd;
  std::string data;
  Clock::time_point accepted;
  // Starts as the short idle limit and is moved once, when the first bytes arrive.
  Clock::time_point until;
  bool done = false;  // the request is in (or the peer stopped sending)
};

// A full buffer counts as complete too, because the parser needs only the request line.
bool request_complete(const std::string& data) {
  return data.find("\r\n\r\n") != std::string::npos || data.size() >= kMaxRequestBytes;
}

// Rounds up, so 0.4 ms left becomes 1 and not a zero timeout that would make the loop spin. The
// cap of 60000 is harmless, as the caller works out the remaining time again after each wake.
int poll_timeout_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60000));
}

bool listener_broken(int err) { return err == EBADF || err == EINVAL || err == ENOTSOCK || err == EOPNOTSUPP; }

bool out_of_resources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// The comparison takes the same time wherever the first difference lies, so timing does not tell
// how much of a guess matched. The sizes are checked first because CRYPTO_memcmp reads the same
// length from both.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string_view callback_answer() { return kAnswer; }

// Needs a complete first line such as "GET /callback?code=abc&state=xyz HTTP/1.1", which gives
// "abc" when the expected state is "xyz". Parameters may come in either order, and the first of
// each name counts. Another path or method, a missing or empty code, or a different state gives
// none.
std::optional<std::string> callback_code(std::string_view request, std::string_view expected_state) {
  size_t eol = request.find("\r\n");
  if (eol == std::string_view::npos || eol > kMaxRequestLine) return std::nullopt;
  std::string_view line = request.substr(0, eol);
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || line.substr(0, sp1) != "GET") return std::nullopt;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!starts_with(version, "HTTP/") || version.find(' ') != std::string_view::npos) return std::nullopt;
  size_t q = target.find('?');
  if (q == std::string_view::npos || target.substr(0, q) != "/callback") return std::nullopt;

  std::optional<std::string> code;
  std::optional<std::string> state;
  for (const std::string& param : split(target.substr(q + 1), '&')) {
    size_t eq = param.find('=');
    // Without a '=' eq is npos, so the whole parameter becomes the key and its value is empty.
    std::string_view key = std::string_view(param).substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : net::percent_decode(param.substr(eq + 1));
    if (key == "code" && !code) code = std::move(value);
    else if (key == "state" && !state) state = std::move(value);
  }
  if (!code || code->empty() || !state || !same_secret(*state, expected_state)) return std::nullopt;
  return code;
}

Result<std::unique_ptr<CallbackListener>> CallbackListener::open() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("yerel port acilamadi: " + last_os_error_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system choose a free port; getsockname below finds out which one it was.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // The error text is taken before close(), which may overwrite errno.
    std::string e = last_os_error_text();
    ::close(fd);
    return fail("yerel port acilamadi: " + e);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    std::string e = last_os_error_text();
    ::close(fd);
    return fail("port adresi alinamadi: " + e);
  }
  return std::unique_ptr<CallbackListener>(new CallbackListener(fd, ntohs(bound.sin_port)));
}

CallbackListener::~CallbackListener() { ::close(fd_); }

Result<std::string> CallbackListener::wait_for_code(std::string_view state, milliseconds read_limit,
                                                    Clock::time_point deadline) {
  std::vector<Pending> pending;
  // A Pending does not close its descriptor itself, so each way out of the loop has to call this
  // first.
  auto close_all = [&pending] {
    for (auto& p : pending) ::close(p.fd);
    pending.clear();
  };
  Clock::time_point accept_paused_until{};
  // With a read limit of 2000 ms a silent connection gets 500 ms. The floor of 1 ms keeps limits
  // below 4 ms from rounding down to zero.
  const milliseconds idle_limit = std::max(read_limit / kIdleShare, milliseconds(1));

  while (true) {
    auto now = Clock::now();
    if (now >= deadline) {
      close_all();
      return fail(std::string(kNoCode));
    }

    // Requests that are in, or whose time is up, are looked at; every one but the answered
    // redirect is closed without a word.
    for (auto& p : pending) {
      if (!p.done && now < p.until) continue;
      // A request that ran out of time is judged as well, since its first line may be there even
      // if the headers never ended.
      if (auto code = callback_code(p.data, state)) {
        // A failure is ignored (the browser may have gone).
        (void)net::send_all(p.fd, kAnswer, p.until > now ? p.until : now + read_limit);
        ::shutdown(p.fd, SHUT_WR);
        close_all();
        return std::move(*code);
      }
      ::close(p.fd);
      // Only marked here and erased after the loop, because erasing now would invalidate the
      // iteration.
      p.fd = -1;
    }
    pending.erase(std::remove_if(pending.begin(), pending.end(), [](const Pending& p) { return p.fd < 0; }),
                  pending.end());

    // Sleeps until the nearest of the deadline, a connection's time limit and the end of an accept
    // pause.
    Clock::time_point wake = deadline;
    for (const auto& p : pending) wake = std::min(wake, p.until);
    bool accepting = now >= accept_paused_until;
    if (!accepting) wake = std::min(wake, accept_paused_until);

    std::vector<pollfd> fds;
    // poll skips a negative descriptor, so a pause leaves entry 0 in place and pending[i] still
    // matches fds[i + 1].
    fds.push_back({accepting ? fd_ : -1, POLLIN, 0});
    for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), poll_timeout_ms(now, wake));
    if (r < 0) {
      if (errno == EINTR) continue;
      close_all();
      return fail(std::string(kNoCode));
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
      close_all();
      return fail(std::string(kNoCode));
    }

    for (size_t i = 0; i < pending.size(); ++i) {
      if (!fds[i + 1].revents) continue;
      Pending& p = pending[i];
      char buf[4096];
      // Never zero: a full buffer sets done, and the next round removes that entry before polling.
      // A recv of zero bytes would look like the peer closing.
      size_t room = kMaxRequestBytes - p.data.size();
      ssize_t n = ::recv(p.fd, buf, std::min(room, sizeof buf), 0);
      if (n > 0) {
        // Counted from the acceptance and set only once, so a peer that trickles bytes cannot keep
        // its place for longer.
        if (p.data.empty()) p.until = p.accepted + read_limit;
        p.data.append(buf, static_cast<size_t>(n));
        if (request_complete(p.data)) p.done = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        p.done = true;
      }
    }

    // Accepting comes after the reads because it adds and erases entries, which would break their
    // pairing with fds.
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        if (pending.size() >= kMaxPending) {
          // Idle connections give way: one that has sent nothing is dropped, the oldest first.
          auto idle = pending.end();
          for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->data.empty() && !it->done && (idle == pending.end() || it->accepted < idle->accepted)) idle = it;
          }
          if (idle != pending.end()) {
            ::close(idle->fd);
            pending.erase(idle);
          }
        }
        // Still full here means that no entry was idle, so the new connection is the one to go.
        if (pending.size() < kMaxPending) {
          auto at = Clock::now();
          pending.push_back({c, {}, at, at + idle_limit});
        } else {
          ::close(c);
        }
      } else if (listener_broken(errno)) {
        close_all();
        return fail(std::string(kNoCode));
      } else if (out_of_resources(errno)) {
        // The unaccepted connection stays queued and keeps the listener readable, so without a
        // pause the loop would spin until resources are free again.
        accept_paused_until = Clock::now() + milliseconds(100);
      }
    }
  }
}

}  // namespace telvar::auth
