// Microsoft account sign-in: the browser's authorisation on the loopback listener, then the
// token, Xbox Live, XSTS and game-services exchanges, and the account stored as "msa".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/store.h"
#include "config.h"
#include "util/result.h"

namespace telvar {
struct Core;
}

namespace telvar::auth {

// "http://127.0.0.1:{port}/callback"
std::string redirect_uri_for(uint16_t port);

// The PKCE S256 challenge of a verifier: base64url (no padding) of its SHA-256.
std::string pkce_challenge(std::string_view verifier);

// The authorise address: the OAuth base, "/oauth20_authorize.srf" and the query `client_id`,
// `response_type`, `scope`, `state`, `code_challenge`, `code_challenge_method`, `redirect_uri`
// (percent-encoded) in this order, so the address ends with the redirect address.
std::string authorize_address(const MicrosoftEndpoints& ms, const std::string& redirect_uri, const std::string& state,
                              const std::string& code_challenge);

// The command body. Blocks until the browser comes back or the wait's deadline passes.
Result<AccountInfo> login_microsoft(Core& core);

}  // namespace telvar::auth
