#include "support/tls_site.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"
#include "util/fs.h"
#include "web_server.h"

namespace telvar::test {

namespace {

void openssl(const std::vector<std::string>& args) {
  platform::Platform p;
  auto r = p.run_captured("openssl", args);
  if (!r.ok() || r->exit_code != 0)
    throw std::runtime_error("openssl " + args.front() + " failed: " + (r.ok() ? r->err : r.error()));
}

}  // namespace

TlsSite::TlsSite(const fs::path& work) : work_(work), root_(work / "site"), ca_(work / "ca.pem") {
  fs::create_directories(work_);
  fs::create_directories(root_);
  const std::string w = work_.string();
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", w + "/ca.key", "-out", ca_.string(), "-days",
           "2", "-subj", "/CN=telvar test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", w + "/server.key", "-out", w + "/server.csr", "-subj",
           "/CN=127.0.0.1"});
  if (!write_file(work_ / "server.ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n").ok())
    throw std::runtime_error("cannot write the certificate's extensions");
  openssl({"x509", "-req", "-in", w + "/server.csr", "-CA", ca_.string(), "-CAkey", w + "/ca.key", "-CAcreateserial",
           "-out", w + "/server.pem", "-days", "2", "-extfile", w + "/server.ext"});
  nginx_ = std::make_unique<bench::Nginx>(work_ / "nginx", root_, work_ / "server.pem", work_ / "server.key");
}

TlsSite::~TlsSite() = default;

std::string TlsSite::base(bool http2) const {
  return "https://127.0.0.1:" + std::to_string(http2 ? nginx_->http2_port() : nginx_->http1_port());
}

std::vector<TlsSite::Logged> TlsSite::requests() const {
  // Lines of "$server_protocol $status \"$uri\" ..." (the benchmarks' log format).
  std::vector<Logged> out;
  std::ifstream in(work_ / "nginx" / "access.log");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Logged l;
    std::string status, uri;
    fields >> l.protocol >> status >> uri;
    if (uri.size() >= 2 && uri.front() == '"' && uri.back() == '"') l.path = uri.substr(1, uri.size() - 2);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace telvar::test
