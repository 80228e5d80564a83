// JSON helpers on nlohmann-json.
//
// `Json` keeps object keys in insertion order, so answers come out in the order they were built.
// `SortedJson` keeps them in byte order; `dump_sorted` writes any value with the keys of every
// object in byte order (settings, records, free objects).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace telvar {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

// How deep objects and arrays may nest in a document from outside. Nothing the launcher reads
// comes near it; a limit keeps the reader's memory and every later walk over the value bounded.
inline constexpr int kJsonMaxDepth = 512;

struct StrictJsonOptions {
  bool refuse_duplicate_keys = true;  // a key given twice in one object fails the read
  bool refuse_bom = true;             // a leading UTF-8 byte-order mark fails the read
  bool top_must_be_object = false;    // anything but an object at the top fails the read
  int max_depth = kJsonMaxDepth;      // objects/arrays nested deeper than this fail (0: no limit)
  // When set, decides for each repeated key instead of `refuse_duplicate_keys`; depth 1 is the
  // top object. A repeated key that is not refused keeps its last value.
  std::function<bool(int depth, const std::string& key)> duplicate_refused;
};

// Parses exactly one JSON value; white space may surround it, nothing else may follow.
// Also refuses ill-formed UTF-8. The error is the reader's own message.
Result<Json> parse_json_strict(std::string_view text, const StrictJsonOptions& opts = {});

// The deepest nesting taken from outside where the value is later relayed with its keys sorted
// (`sort_keys` copies recursively): the server list and the news feed.
constexpr int kMaxOutsideJsonDepth = 127;

// Plain parse: one value, surrounding white space allowed, no trailing data; duplicate keys keep
// the last value; a BOM is refused; nesting deeper than `max_depth` is refused.
Result<Json> parse_json(std::string_view text, int max_depth = kJsonMaxDepth);

// Plain parse into a key-sorted value (large indexes whose members are looked up by key): as
// `parse_json`, with the library's own error texts.
Result<SortedJson> parse_json_sorted(std::string_view text);

// Writes `v` with the keys of every object in byte order. indent < 0: compact. Walks the value
// without recursion, so any depth is written.
std::string dump_sorted(const Json& v, int indent = -1);
// A copy with the keys of every object in byte order (free values relayed or built in place).
Json sort_keys(const Json& v);
// Compact or pretty dump keeping the value's own key order. Never throws: invalid UTF-8 in
// strings is replaced.
std::string dump(const Json& v, int indent = -1);

// Describes a value the way type errors name what was found: `string "x"`, `integer `-1``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string describe_unexpected(const Json& v);
// A text in double quotes, the way the reader's messages and other quoted texts show it:
// quotes and backslashes escaped, \n \r \t \0, other control characters as \u{..}.
std::string debug_quote(const std::string& s);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const Json& found, std::string_view expected);

// Typed reads with the type-error texts above. Each gives the cause text on failure.
Result<std::string> json_to_string(const Json& v);  // expected "a string"
Result<bool> json_to_bool(const Json& v);           // expected "a boolean"
Result<uint64_t> json_to_u64(const Json& v);        // expected "u64"
Result<uint32_t> json_to_u32(const Json& v);        // expected "u32"
// The same with null read as "not given".
Result<std::optional<std::string>> json_to_opt_string(const Json& v);
Result<std::optional<bool>> json_to_opt_bool(const Json& v);
Result<std::optional<uint32_t>> json_to_opt_u32(const Json& v);

// Convenience lookups that never fail: the member as text/object when present with that type.
const Json* json_member(const Json& obj, std::string_view key);
std::optional<std::string> json_text(const Json& obj, std::string_view key);
const Json* json_object(const Json& obj, std::string_view key);
const Json* json_array(const Json& obj, std::string_view key);

}  // namespace telvar
