/*
 * Scans HTML text by position without building a tree: find_start_tag locates a tag, tag_end finds
 * where it closes, and has_attribute reads the text between. Positions count from the start of the
 * text passed in, and nothing is kept between calls.
 */
#include "shell/html.h"

#include "util/text.h"

namespace telvar::shell::html {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

size_t find_ignore_case(std::string_view hay, std::string_view needle, size_t from) {
  // The sum is compared because the difference of the sizes would wrap around when the needle is
  // longer than the text.
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (equals_ignore_ascii_case(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

size_t find_start_tag(std::string_view text, std::string_view name, size_t from) {
  std::string open = "<" + std::string(name);
  size_t pos = from;
  while ((pos = find_ignore_case(text, open, pos)) != std::string_view::npos) {
    size_t next = pos + open.size();
    if (next < text.size() && (is_space(text[next]) || text[next] == '>' || text[next] == '/')) return pos;
    pos = next;  // a longer name, such as <header> when looking for <head>
  }
  return std::string_view::npos;
}

size_t tag_end(std::string_view text, size_t from) {
  // Holds the quote character of the value being read, or 0 outside one, so the ">" in title="x>y"
  // is passed over. A quote that is never closed leads to npos.
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Goes from name to name and steps over the values, so neither alt="src" nor data-src="x" counts
// as "src".
bool has_attribute(std::string_view attrs, std::string_view attr) {
  size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (is_space(attrs[i]) || attrs[i] == '/')) ++i;
    size_t name_start = i;
    while (i < attrs.size() && !is_space(attrs[i]) && attrs[i] != '=' && attrs[i] != '/') ++i;
    if (i > name_start && equals_ignore_ascii_case(attrs.substr(name_start, i - name_start), attr)) return true;
    while (i < attrs.size() && is_space(attrs[i])) ++i;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && is_space(attrs[i])) ++i;
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        char q = attrs[i++];
        while (i < attrs.size() && attrs[i] != q) ++i;
        // Steps over the closing quote; when there is none, i ends up beyond the size and the
        // outer loop stops.
        ++i;
      } else {
        while (i < attrs.size() && !is_space(attrs[i])) ++i;
      }
    }
  }
  return false;
}

// Each input character is replaced once, so the "&" of an added entity is not escaped again, but
// text that comes in already escaped is. Single quotes stay as they are.
std::string escape_attribute(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace telvar::shell::html
