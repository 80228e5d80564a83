// Small scanners over HTML text, enough to find start tags and their attributes in the page.
#pragma once

#include <string>
#include <string_view>

namespace telvar::shell::html {

bool is_space(char c);
// Position of `needle` in `hay` from `from`, ignoring ASCII letter case; npos when absent.
size_t find_ignore_case(std::string_view hay, std::string_view needle, size_t from = 0);
// Position of the "<" of the next start tag named `name` (any letter case) from `from`; npos.
size_t find_start_tag(std::string_view text, std::string_view name, size_t from = 0);
// The position after the ">" that closes the tag whose name ends at `from` (quoted attribute
// values skipped); npos when the tag is not closed.
size_t tag_end(std::string_view text, size_t from);
// Whether the attribute text of a start tag names the attribute `attr`.
bool has_attribute(std::string_view attrs, std::string_view attr);
// Text usable inside a double-quoted attribute value.
std::string escape_attribute(std::string_view s);

}  // namespace telvar::shell::html
