// Address texts made fit for the client: libcurl refuses raw blanks, controls and a few other
// characters that a browser quietly percent-encodes.
#pragma once

#include <string>
#include <string_view>

namespace telvar::net {

// Percent-encodes (upper-case hex) every byte that may not stand raw in an address: controls,
// blanks, bytes above 0x7E and `"<>\^`{|}`. Everything else, "%" included, stays, so an
// address that is already encoded is unchanged.
std::string escape_address(std::string_view text);

}  // namespace telvar::net
