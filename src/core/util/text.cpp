/*
 * Trims, splits, lower-cases, checks and searches UTF-8 text, using ICU where Unicode rules count
 * and plain bytes elsewhere. Unicode trimming and splitting walk the input through one shared
 * decoder and copy the original bytes, so ill-formed input passes through them unchanged. The
 * functions keep no state between calls, and those that give text return new strings that do not
 * depend on the input's lifetime.
 */
#include "util/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace telvar {

bool is_unicode_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

namespace {

// begin and end are byte offsets, end exclusive, so end is also where the next code point starts.
struct CodePoint {
  char32_t cp;
  size_t begin;
  size_t end;
};

// Decodes one code point at `i`; an ill-formed sequence yields U+FFFD covering its bytes.
CodePoint next_cp(std::string_view s, size_t i) {
  int32_t idx = static_cast<int32_t>(i);
  UChar32 c;
  // Moves idx on by at least one byte even for an ill-formed sequence, so the loops built on it
  // come to an end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
  // U+FFFD is not white space, so broken bytes stop a trim and stay part of a word.
  if (c < 0) c = 0xFFFD;
  return {static_cast<char32_t>(c), i, static_cast<size_t>(idx)};
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    CodePoint c = next_cp(s, begin);
    if (!is_unicode_space(c.cp)) break;
    begin = c.end;
  }
  // Walk forward recording the end of the last non-space code point.
  size_t last = begin;
  size_t i = begin;
  while (i < end) {
    CodePoint c = next_cp(s, i);
    // For "a b " last becomes 1, then 3, and the final space leaves it there, giving "a b".
    if (!is_unicode_space(c.cp)) last = c.end;
    i = c.end;
  }
  return std::string(s.substr(begin, last - begin));
}

std::vector<std::string> split_unicode_whitespace(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    CodePoint c = next_cp(s, i);
    if (is_unicode_space(c.cp)) {
      // Later spaces of a run find cur empty, so no empty piece is stored.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(c.begin, c.end - c.begin));
    }
    i = c.end;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string to_lower_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps "I" mapping to "i"; Turkish rules would give a dotless letter.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string trim_ascii(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

static char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    int32_t idx = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    if (c < 0) return false;
    i = static_cast<size_t>(idx);
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    int32_t idx = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    if (c < 0) {
      // U+FFFD in UTF-8; one broken byte may thus grow to three.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, static_cast<size_t>(idx) - i));
    }
    i = static_cast<size_t>(idx);
  }
  return out;
}

std::string path_to_string_lossy(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

// substr clamps to the text's length, so a longer prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and empty input gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues behind the inserted text, so replacing "a" by "aa" ends.
    pos += to.size();
  }
  return s;
}

}  // namespace telvar
