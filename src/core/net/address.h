// The one percent-encoder: address texts made fit for the client (libcurl refuses raw blanks,
// controls and a few other characters that a browser quietly percent-encodes), values inside an
// address, and form fields.
#pragma once

#include <string>
#include <string_view>

namespace telvar::net {

// Percent-encodes (upper-case hex) every byte that may not stand raw in an address: controls,
// blanks, bytes above 0x7E and `"<>\^`{|}`. Everything else, "%" included, stays, so an
// address that is already encoded is unchanged.
std::string escape_address(std::string_view text);

// %XX for every byte but A-Z a-z 0-9 "-" "." "_" "~" (a value inside an address).
std::string percent_encode(std::string_view s);
// application/x-www-form-urlencoded encoding of one value: as percent_encode, but a blank
// becomes "+", "*" stays and "~" is encoded.
std::string form_encode(std::string_view s);
// Decodes %XX (either letter case); a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace telvar::net
