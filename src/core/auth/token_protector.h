// Protection of the stored access token for the current user.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace telvar {

class TokenProtector {
 public:
  virtual ~TokenProtector() = default;
  // The protected text that goes into the file in place of the plain token.
  virtual Result<std::string> protect(std::string_view plain) = 0;
  // None: `stored` is not in the protected form (a plain token of an older file).
  // A failure: it is in the protected form but cannot be opened for this user.
  virtual std::optional<Result<std::string>> unprotect(std::string_view stored) = 0;
};

struct Config;
// The protector for the current user on this system (the one the shipped program uses).
std::shared_ptr<TokenProtector> make_user_token_protector(const Config& config);

}  // namespace telvar
