#include "support/tls_cert.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/platform.h"
#include "support/test_core.h"

namespace telvar::test {

const TlsFiles& loopback_tls() {
  static std::once_flag once;
  static std::unique_ptr<TempDir> dir;
  static TlsFiles files;
  std::call_once(once, [] {
    dir = std::make_unique<TempDir>();
    files.cert = (*dir / "cert.pem").string();
    files.key = (*dir / "key.pem").string();
    std::string names = "subjectAltName=";
    for (int i = 1; i <= 9; ++i) names += (i > 1 ? ",IP:127.0.0." : "IP:127.0.0.") + std::to_string(i);
    platform::Platform p;
    auto r = p.run_captured("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes", "-keyout", files.key, "-out", files.cert, "-days", "7", "-subj",
                                        "/CN=127.0.0.1", "-addext", names});
    if (!r.ok() || r->exit_code != 0) throw std::runtime_error("openssl: " + (r.ok() ? r->err : r.error()));
  });
  return files;
}

}  // namespace telvar::test
