#include "support/h2_server.h"

#include <unistd.h>

#include <stdexcept>

#include "support/tls_cert.h"
#include "support/wait.h"

namespace telvar::test {

std::string h2_body(const std::string& path) { return "h2 body of " + path; }

H2Server::H2Server(std::string host, int goaway_every) : host_(std::move(host)) {
  const TlsFiles& tls = loopback_tls();
  platform::SpawnSpec spec;
  spec.program = "node";
  spec.args = {TELVAR_SOURCE_DIR "/tests/support/h2_server.js", host_, tls.cert, tls.key, std::to_string(goaway_every)};
  spec.pipe_stdout = true;
  platform::Platform p;
  auto child = p.spawn(spec);
  if (!child.ok()) throw std::runtime_error("h2 server: " + child.error());
  child_ = std::move(*child);
  reader_ = std::thread([this, fd = child_->take_stdout()] { read_lines(fd); });
  if (!wait_until([this] {
        std::lock_guard lk(mu_);
        return port_ != 0;
      })) {
    stop();
    throw std::runtime_error("h2 server on " + host_ + " did not start");
  }
}

H2Server::~H2Server() { stop(); }

void H2Server::stop() {
  child_->kill_now();
  child_->wait();
  if (reader_.joinable()) reader_.join();
}

std::string H2Server::base() const { return "https://" + host_ + ":" + std::to_string(port_); }

const std::string& H2Server::ca_file() const { return loopback_tls().cert; }

int H2Server::served(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = served_.find(path);
  return it == served_.end() ? 0 : it->second;
}

int H2Server::unprocessed() const {
  std::lock_guard lk(mu_);
  return unprocessed_;
}

void H2Server::read_lines(int fd) {
  std::string buf;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
    buf.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = buf.find('\n')) != std::string::npos) {
      const std::string line = buf.substr(0, end);
      buf.erase(0, end + 1);
      const size_t space = line.find(' ');
      const std::string word = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
      std::lock_guard lk(mu_);
      if (word == "listening") port_ = std::stoi(rest);
      if (word == "served") ++served_[rest];
      if (word == "unprocessed") ++unprocessed_;
    }
  }
  ::close(fd);
}

}  // namespace telvar::test
