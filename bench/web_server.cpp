#include "web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "util/fs.h"

extern char** environ;

namespace telvar::bench {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Reads back the port the kernel chose when the socket was bound to port 0.
uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A port nobody listens on right now (the kernel's pick for an ephemeral bind).
uint16_t free_port() {
  // The port is free again once this socket is closed, so another process can take it before nginx
  // does; the constructor therefore tries more than once.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot bind 127.0.0.1");
  uint16_t port = bound_port(fd);
  ::close(fd);
  return port;
}

// Only the TCP connection is tried, with no TLS handshake, so success means that something is
// listening on the port.
bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

constexpr long kWorkerConnections = 1024;

// The open files a worker may hold: this process's soft limit (bench_main raises it to the hard
// one), which nginx inherits.
long open_file_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<long>(r.rlim_cur);
}

// The files a worker's cache keeps open within that limit: the rest stays for its connections
// (each a client socket, and a file being sent that the cache let go), logs and listeners.
long open_file_cache_size(long limit) { return std::clamp<long>(limit - 2 * kWorkerConnections - 256, 256, 65536); }

std::string nginx_config(const fs::path& prefix, const fs::path& root, const fs::path& cert, const fs::path& key,
                         uint16_t http1, uint16_t http2) {
  const std::string p = prefix.string();
  const long files = open_file_limit();
  std::ostringstream c;
  // Started by root, the workers would take the identity "nobody", which cannot read the work folder.
  if (::geteuid() == 0) c << "user root;\n";
  c << "daemon off;\nmaster_process on;\nworker_processes 4;\nworker_rlimit_nofile " << files << ";\n"
    << "pid " << p << "/nginx.pid;\nlock_file " << p << "/nginx.lock;\nerror_log " << p << "/error.log warn;\n"
    << "events { worker_connections " << kWorkerConnections << "; }\n"
    << "http {\n"
    << "  log_format bench '$server_protocol $status \"$uri\" \"$http_range\" $body_bytes_sent';\n"
    << "  access_log " << p << "/access.log bench;\n"
    << "  client_body_temp_path " << p << "/body; proxy_temp_path " << p << "/proxy;\n"
    << "  fastcgi_temp_path " << p << "/fastcgi; uwsgi_temp_path " << p << "/uwsgi; scgi_temp_path " << p << "/scgi;\n"
    << "  default_type application/octet-stream;\n"
    << "  sendfile on; tcp_nopush on; tcp_nodelay on;\n"
    << "  open_file_cache max=" << open_file_cache_size(files) << " inactive=120s;\n"
    << "  keepalive_timeout 120s; keepalive_requests 100000;\n"
    << "  ssl_certificate " << cert.string() << "; ssl_certificate_key " << key.string() << ";\n"
    << "  ssl_protocols TLSv1.2 TLSv1.3; ssl_session_cache shared:bench:10m;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << http1 << " ssl backlog=4096;\n"
    << "    listen 127.0.0.1:" << http2 << " ssl http2 backlog=4096;\n"
    << "    root " << root.string() << ";\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

}  // namespace

Nginx::Nginx(const fs::path& prefix, const fs::path& root, const fs::path& cert, const fs::path& key)
    : prefix_(prefix), access_log_(prefix / "access.log") {
  fs::create_directories(prefix);
  fs::create_directories(root);
  const fs::path conf = prefix / "nginx.conf";
  // Each attempt picks new ports and rewrites the configuration. `pid_` is set only for a server
  // that came up, which also ends the loop.
  for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
    http1_port_ = free_port();
    http2_port_ = free_port();
    if (!write_file(conf, nginx_config(prefix, root, cert, key, http1_port_, http2_port_)).ok())
      throw std::runtime_error("cannot write the nginx configuration");
    std::vector<std::string> argv = {
        "nginx", "-p", prefix.string(), "-c", conf.string(), "-e", (prefix / "error.log").string()};
    // The spawn call wants a null-terminated array of mutable pointers; these point into `argv`,
    // which must stay unchanged until the call returns.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "nginx", nullptr, nullptr, args.data(), environ) != 0)
      throw std::runtime_error("cannot start nginx (Debian package nginx-light)");
    // Up when both ports accept; gone when a port was taken meanwhile or the configuration failed.
    const auto limit = Clock::now() + std::chrono::seconds(20);
    bool up = false, exited = false;
    while (Clock::now() < limit) {
      int status = 0;
      // A match also reaps the child, after which its pid may be reused; `exited` keeps the code
      // below from signalling it.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (accepts(http1_port_) && accepts(http2_port_)) {
        up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (up) {
      pid_ = pid;
    } else if (!exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) {
    auto log = read_file(prefix / "error.log");
    throw std::runtime_error("nginx did not start: " + (log.ok() ? *log : std::string("no error log")));
  }
}

Nginx::~Nginx() {
  // The test matters beyond tidiness: kill with 0 or -1 would signal a whole group of processes or
  // every one permitted.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);  // fast shutdown; the master ends its workers
  // Waits again only when a signal interrupted the wait; any other error ends the loop.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the whole log anew on each call; a log that cannot be opened gives an empty list.
std::vector<std::string> Nginx::log_lines() const {
  std::vector<std::string> lines;
  std::ifstream in(access_log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Nginx::requests() const {
  // The client has its last byte when it ends; nginx writes the line a moment later.
  size_t n = log_lines().size();
  // Returns once two counts taken 50 ms apart agree: 10, 12, 12 takes two sleeps and gives 12.
  // While clients keep sending requests it may go on waiting, so call it when they are done.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t again = log_lines().size();
    if (again == n) return n;
    n = again;
  }
}

size_t Nginx::http2_since(size_t from) const {
  // Called for its wait alone, so that late lines are in the log. `from` is an earlier result of
  // `requests()`, which is also the index of the first line written after it.
  requests();
  const std::vector<std::string> lines = log_lines();
  size_t n = 0;
  for (size_t i = from; i < lines.size(); ++i) n += lines[i].rfind("HTTP/2.0 ", 0) == 0;
  return n;
}

std::vector<std::string> Nginx::ranges_since(size_t from, const std::string& path) const {
  requests();
  std::vector<std::string> out;
  const std::vector<std::string> lines = log_lines();
  // The closing quote makes the whole path match, so "/f/a" does not find "/f/a.jar". In a line
  // holding "/f/a.jar" "bytes=100-", the text between the next quotes is bytes=100-.
  const std::string needle = " \"" + path + "\" \"";
  for (size_t i = from; i < lines.size(); ++i) {
    size_t at = lines[i].find(needle);
    if (at == std::string::npos) continue;
    size_t start = at + needle.size();
    size_t end = lines[i].find('"', start);
    std::string range = lines[i].substr(start, end - start);
    // nginx logs "-" for a header that was not sent. Such a request still gets an entry, an empty
    // one, so the result has one entry per matching request in log order.
    out.push_back(range == "-" ? "" : range);
  }
  return out;
}

// --- the proxy ---

namespace {

constexpr size_t kReadChunk = 64 << 10;
// Tested before each read, so a queue can pass the cap by just under one read chunk.
constexpr size_t kQueueCap = 8 << 20;  // per direction: reading stops above it

struct Chunk {
  Clock::time_point due;
  std::string data;
  // Bytes of `data` already written; a partial send moves this on instead of cutting the string.
  size_t sent = 0;
};

// One direction: read from `from`, held, written to `to`.
struct Pipe {
  int from = -1, to = -1;
  std::deque<Chunk> queue;
  size_t queued = 0;
  bool eof = false;      // `from` has ended its side
  bool shut = false;     // and that end has been passed on
  bool blocked = false;  // `to` took no more: wait for its next event
  uint64_t carried = 0;  // bytes written to `to`
};

struct Conn {
  // The pipes share two sockets: `up.from` is `down.to` and `up.to` is `down.from`. Closing both
  // `from` ends therefore closes each socket exactly once.
  Pipe up, down;  // client to server, server to client
  Clock::time_point open_at;
  bool touched = false;  // an event came for one of its sockets
};

// A blocked pipe never counts as due, or the loop would retry it without pause until the socket
// had room.
bool due(const Pipe& p, Clock::time_point now) { return !p.blocked && !p.queue.empty() && p.queue.front().due <= now; }

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what `from` has (up to the cap), each chunk due at `due`.
void read_side(Pipe& p, Clock::time_point due, bool& dead) {
  static char buf[kReadChunk];
  // Reads until the socket has nothing left, because edge-triggered epoll does not report again
  // the bytes left behind. Stopping at the cap does leave some, which is why the caller makes a
  // second pass.
  while (!p.eof && p.queued < kQueueCap) {
    ssize_t n = ::recv(p.from, buf, sizeof buf, 0);
    if (n > 0) {
      p.queued += static_cast<size_t>(n);
      p.queue.push_back(Chunk{due, std::string(buf, static_cast<size_t>(n))});
    } else if (n == 0) {
      p.eof = true;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) dead = true;
      return;
    }
  }
}

// Writes what is due; `limit`: no byte beyond this many in all (the cut).
void write_side(Pipe& p, Clock::time_point now, bool& dead, uint64_t limit) {
  while (!p.queue.empty() && p.queue.front().due <= now) {
    Chunk& c = p.queue.front();
    size_t want = c.data.size() - c.sent;
    // Shortens the send so that the total ends exactly at the limit: with 90 bytes carried, a
    // limit of 100 and 64 waiting, 10 are sent, and the next turn finds 0 wanted and returns.
    if (p.carried + want > limit) want = static_cast<size_t>(limit - p.carried);
    if (want == 0) return;
    ssize_t n = ::send(p.to, c.data.data() + c.sent, want, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) dead = true;
      p.blocked = true;
      return;
    }
    c.sent += static_cast<size_t>(n);
    p.carried += static_cast<uint64_t>(n);
    if (c.sent == c.data.size()) {
      // Room is given back only when a whole chunk has gone, not for partial sends.
      p.queued -= c.data.size();
      p.queue.pop_front();
    }
  }
  // The end is passed on only after all queued bytes. Shutting just the writing half lets the
  // opposite direction finish, such as a reply still under way.
  if (p.queue.empty() && p.eof && !p.shut) {
    ::shutdown(p.to, SHUT_WR);
    p.shut = true;
  }
}

}  // namespace

DelayProxy::DelayProxy(size_t listeners) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  // Tags tell events apart: 0 is the wake-up, 1 to the number of listeners are the listeners, and
  // connections count up from 1000. There must be fewer than 1000 listeners.
  ev.data.u64 = 0;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  for (size_t i = 0; i < listeners; ++i) {
    Listener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, 4096) != 0)
      throw std::runtime_error("the proxy cannot listen on 127.0.0.1");
    l.port = bound_port(l.fd);
    ev.events = EPOLLIN;
    ev.data.u64 = 1 + i;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, l.fd, &ev);
    listeners_.push_back(l);
  }
  // Started last, since the loop reads `listeners_` without a lock and expects it complete.
  thread_ = std::thread([this] { loop(); });
}

DelayProxy::~DelayProxy() {
  // Writing makes the eventfd readable, and the loop then closes its connections and returns. The
  // join must come before the descriptors are closed, as the loop uses them until then.
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  for (auto& l : listeners_) ::close(l.fd);
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

void DelayProxy::reset_counters() {
  for (auto& l : listeners_) *l.accepted = 0;
}

void DelayProxy::loop() {
  // Connections by a key in the epoll data: a socket's events wake its connection.
  std::map<uint64_t, std::unique_ptr<Conn>> conns;
  // Keys are never reused, so an event left over for a closed connection finds nothing; a
  // descriptor number could already belong to a new one.
  uint64_t next_key = 1000;
  // Closing a socket also takes it out of epoll. The returned iterator lets the loops carry on
  // after the erase.
  auto close_conn = [&](std::map<uint64_t, std::unique_ptr<Conn>>::iterator it) {
    ::close(it->second->up.from);
    ::close(it->second->down.from);
    return conns.erase(it);
  };
  std::vector<epoll_event> events(256);
  for (;;) {
    // Sleep until the next chunk is due (or a socket wakes us).
    int timeout = -1;
    const auto now0 = Clock::now();
    for (auto& [key, c] : conns) {
      for (Pipe* p : {&c->up, &c->down}) {
        if (p->queue.empty() || p->blocked) continue;
        // The cast cuts fractions off, so 1 is added: 2.7 ms becomes 3, not 2, and the wake-up
        // does not come before the chunk is due. Overdue chunks give 0.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(p->queue.front().due - now0).count() + 1;
        int ms = static_cast<int>(std::max<int64_t>(0, wait));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
    }
    int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout);
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == 0) {
        for (auto it = conns.begin(); it != conns.end();) it = close_conn(it);
        return;
      }
      if (tag > listeners_.size()) {
        // Only marks the connection; the bytes move below, once per round even if both sockets had
        // events.
        if (auto it = conns.find(tag); it != conns.end()) it->second->touched = true;
        continue;
      }
      Listener& l = listeners_[tag - 1];
      // Takes every waiting client until the non-blocking listener has none left.
      for (;;) {
        int client = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        ++*l.accepted;
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Read for each connection, so a new target applies to later connections and leaves open
        // ones alone. If the target refuses, the client is closed but stays counted as accepted.
        sockaddr_in a = loopback(target_.load());
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          ::close(client);
          if (server >= 0) ::close(server);
          continue;
        }
        // Without this, small writes could be held back by the kernel, adding waits beyond the
        // intended delay.
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        set_nonblocking(client);
        set_nonblocking(server);
        auto c = std::make_unique<Conn>();
        c->up.from = c->down.to = client;
        c->up.to = c->down.from = server;
        // Stands for the handshake's round trip, as the client's connect itself is accepted at
        // once. At 40 ms, a request sent immediately goes on at 40 + 20 = 60, and an instant reply
        // arrives at 80: two round trips.
        c->open_at = Clock::now() + std::chrono::milliseconds(rtt_ms_.load());
        c->touched = true;
        const uint64_t key = next_key++;
        epoll_event ev{};
        // Edge-triggered, so a socket that stays writable does not wake the loop over and over.
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = key;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, client, &ev);
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, server, &ev);
        conns.emplace(key, std::move(c));
      }
    }
    // A connection moves what it can when one of its sockets had an event or a chunk is due.
    const auto now = Clock::now();
    // Half the round trip in microseconds, charged to each direction: 40 ms gives 20,000.
    const auto half = std::chrono::microseconds(rtt_ms_.load() * 500);
    for (auto it = conns.begin(); it != conns.end();) {
      Conn& c = *it->second;
      if (!c.touched && !due(c.up, now) && !due(c.down, now)) {
        ++it;
        continue;
      }
      // The event may have been for either socket, so both directions try again; a needless try
      // just blocks once more.
      if (c.touched) c.up.blocked = c.down.blocked = false;
      c.touched = false;
      bool dead = false;
      // Twice when a full queue stopped the reading and the writing made room.
      for (int pass = 0; pass < 2 && !dead; ++pass) {
        read_side(c.up, std::max(now, c.open_at) + half, dead);
        read_side(c.down, now + half, dead);
        // Noted before writing, since the writes may empty the queue and hide that reading had
        // stopped early.
        const bool full = c.up.queued >= kQueueCap || c.down.queued >= kQueueCap;
        write_side(c.up, now, dead, UINT64_MAX);
        uint64_t cut = cut_after_.load();
        write_side(c.down, now, dead, cut > 0 ? cut : UINT64_MAX);
        // The exchange clears the setting, so a single connection is cut and later ones run on.
        // The count is of raw bytes towards the client on one connection, TLS overhead included,
        // so slightly less than that much of the file has passed.
        if (cut > 0 && c.down.carried >= cut && cut_after_.compare_exchange_strong(cut, 0)) dead = true;
        if (!full) break;
      }
      // An orderly close waits until both ends have been passed on; a dead connection drops
      // whatever is still queued.
      if (dead || (c.up.shut && c.down.shut)) {
        it = close_conn(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace telvar::bench
