// Protection of the stored access token for the current user.
//
// Every writer of `auth.json` stores `access_token` as `protect(token)`. Every reader of the
// token (the launch) calls `unprotect` on the stored text and must follow its three outcomes:
//   - none: the text is not in the protected form; it is the plain token of an older file and
//     is used unchanged;
//   - a value: the plain token;
//   - a failure: the text is in the protected form but cannot be opened for this user (another
//     user's file, a lost or foreign key, a damaged or altered value). The reader treats the
//     account as absent ("no account") and never hands the stored text to the game.
//
// Linux: AES-256-GCM under a random 32-byte key in `token.key` in the data folder (0600, owned
// by the user, created once), stored as "enc:v1:" + Base64(nonce | ciphertext | tag).
// Windows: the system's per-user data protection, stored as "dpapi:v1:" + Base64(blob).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "util/result.h"

namespace telvar::auth {

class TokenProtector {
 public:
  virtual ~TokenProtector() = default;
  // The protected text that goes into the file in place of the plain token.
  virtual Result<std::string> protect(std::string_view plain) = 0;
  // None: `stored` is not in the protected form (a plain token of an older file).
  // A failure: it is in the protected form but cannot be opened for this user.
  virtual std::optional<Result<std::string>> unprotect(std::string_view stored) = 0;
};

// The protector for the current user on this system (the one the shipped program uses).
std::shared_ptr<TokenProtector> make_user_token_protector(const Config& config);

#ifndef _WIN32
// The text that starts every protected value on this system.
inline constexpr std::string_view kProtectedTokenPrefix = "enc:v1:";
// The key file: data_dir / "token.key".
std::filesystem::path token_key_path(const Config& config);
#endif

}  // namespace telvar::auth
