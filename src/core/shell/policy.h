// The page's content security policy and the script digests that go into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace telvar::shell {

// "'sha256-{Base64 of SHA-256}'" of a script's text after every CR LF pair has become LF:
// 53 characters, quotes included.
std::string script_digest(std::string_view script);

// Digests of the inline scripts of an HTML text (script elements without a "src" attribute),
// in document order.
std::vector<std::string> inline_script_digests(std::string_view html);

// The policy text: default-src, script-src, style-src, img-src, connect-src and font-src, joined
// by "; ". `script_digests` are appended to script-src after 'self'.
std::string content_security_policy(const CommunityEndpoints& community,
                                    const std::vector<std::string>& script_digests);

}  // namespace telvar::shell
