// An HTTPS site for tests: nginx on loopback (the benchmarks' own, bench/web_server.h) serving
// the files below `root()` over HTTP/1.1 on one port and HTTP/2 on another, with a certificate
// for 127.0.0.1 from a CA made for this site alone (`ca()`, for ClientOptions::ca_file). Each
// request's protocol and path go to an access log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace telvar::bench {
class Nginx;
}

namespace telvar::test {

namespace fs = std::filesystem;

class TlsSite {
 public:
  // Everything of the site (certificates, configuration, logs, the files served) lives below
  // `work`.
  explicit TlsSite(const fs::path& work);
  ~TlsSite();
  TlsSite(const TlsSite&) = delete;
  TlsSite& operator=(const TlsSite&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& ca() const { return ca_; }
  // "https://127.0.0.1:port" of the HTTP/2 port (HTTP/1.1 by ALPN is not offered there) or of
  // the HTTP/1.1 one.
  std::string base(bool http2) const;

  struct Logged {
    std::string protocol;  // "HTTP/1.1", "HTTP/2.0"
    std::string path;
  };
  // The requests answered so far (nginx logs each right after its last byte).
  std::vector<Logged> requests() const;

 private:
  fs::path work_, root_, ca_;
  std::unique_ptr<bench::Nginx> nginx_;
};

}  // namespace telvar::test
