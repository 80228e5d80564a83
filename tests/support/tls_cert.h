// A certificate for the https stand-ins on loopback addresses: self-signed, made once per test
// process with the machine's openssl, valid for 127.0.0.1 to 127.0.0.9. A client trusts it
// through `ClientOptions::ca_file`.
#pragma once

#include <string>

namespace telvar::test {

struct TlsFiles {
  std::string cert;  // also the CA file to trust
  std::string key;
};

// Throws when openssl fails.
const TlsFiles& loopback_tls();

}  // namespace telvar::test
