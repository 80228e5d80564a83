// Unicode text helpers (ICU): white space in the Unicode sense, full lower-casing, UTF-8 checks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

// True for a code point with the Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// Removes leading and trailing Unicode white space.
std::string trim_unicode(std::string_view s);
// Splits at runs of Unicode white space; empty pieces are dropped.
std::vector<std::string> split_unicode_whitespace(std::string_view s);
// Full Unicode lower-case mapping (one character may become several), locale-independent.
std::string to_lower_unicode(std::string_view s);
// Removes ASCII white space (space, tab, LF, CR, FF, VT) at both ends.
std::string trim_ascii(std::string_view s);
// ASCII-only case-insensitive comparison (other bytes must match exactly).
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Replaces every ill-formed sequence by U+FFFD.
std::string utf8_lossy(std::string_view s);
// A path as text: well-formed parts stay, anything else becomes U+FFFD.
std::string path_to_string_lossy(const std::filesystem::path& p);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string replace_all(std::string s, std::string_view from, std::string_view to);

}  // namespace telvar
