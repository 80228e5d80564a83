// An HTTP/2 server over TLS on a loopback address, for what a multiplexing host does that the
// HTTP/1.1 fixture server cannot: node's http2 module runs tests/support/h2_server.js in a child
// process. Every GET is answered with the body `h2_body(path)`. With `goaway_every` N > 0 each
// connection processes only its first N streams and then goes away gracefully (a GOAWAY naming
// the last of them, sent right after its answer); the streams beyond them are never processed.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace telvar::test {

class H2Server {
 public:
  // host: a loopback address 127.0.0.1 to 127.0.0.9 (the certificate of support/tls_cert.h).
  explicit H2Server(std::string host, int goaway_every = 0);
  ~H2Server();
  H2Server(const H2Server&) = delete;
  H2Server& operator=(const H2Server&) = delete;

  // "https://127.0.0.x:port"
  std::string base() const;
  // The certificate a client trusts for it.
  const std::string& ca_file() const;

  // Streams of `path` the server processed (answered or about to be).
  int served(const std::string& path) const;
  // Streams it never processed (above a GOAWAY's last stream).
  int unprocessed() const;

 private:
  void read_lines(int fd);
  void stop();

  std::string host_;
  int port_ = 0;
  std::unique_ptr<platform::ChildProcess> child_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::map<std::string, int> served_;
  int unprocessed_ = 0;
};

std::string h2_body(const std::string& path);

}  // namespace telvar::test
