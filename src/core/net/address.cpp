/*
 * Turns text into its percent-encoded form and back, one byte at a time, without regard to
 * character sets. The encoders share one template and differ in the predicate that names the bytes
 * kept raw, plus the blank-as-plus switch of the form variant. Nothing is kept between calls.
 */
#include "net/address.h"

namespace telvar::net {

namespace {

// Copies `text`, writing each byte `keep` refuses as %XX (upper-case hex); with `plus_for_blank`
// a blank becomes "+".
template <typename Keep>
std::string encode(std::string_view text, Keep keep, bool plus_for_blank = false) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that a byte above 0x7F gives table indexes of 0 to 15 below instead of negative
  // ones: 0xE9 becomes "%E9".
  for (unsigned char ch : text) {
    if (keep(ch)) {
      out += static_cast<char>(ch);
    } else if (plus_for_blank && ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

bool alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string escape_address(std::string_view text) {
  return encode(text, [](unsigned char ch) {
    return !(ch <= 0x20 || ch >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' || ch == '`' ||
             ch == '{' || ch == '|' || ch == '}');
  });
}

std::string percent_encode(std::string_view s) {
  return encode(s, [](unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

std::string form_encode(std::string_view s) {
  return encode(
      s, [](unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == '_' || c == '*'; }, true);
}

// One pass, so decoded output is not decoded again: "%2541" gives "%41". A "+" is copied as it is,
// so the blanks form_encode wrote do not come back.
std::string percent_decode(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = val(s[i + 1]);
      int lo = val(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace telvar::net
