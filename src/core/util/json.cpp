/*
 * Turns JSON text into values under stricter rules than the library applies by itself, writes
 * values back as text, and reads typed values with errors that say what was found. The parsers
 * feed the text to a SAX handler that builds the value and stops the parse by returning false,
 * leaving its message for the caller to pick up. A leading byte-order mark is tested before
 * parsing, because the library would skip it silently. The typed reads share the message builders,
 * which rest on one description of the value, while the member lookups answer with a null pointer
 * or an empty optional instead of an error.
 */
#include "util/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace telvar {
namespace {

// SAX handler that builds a Json value while refusing duplicate keys and deep nesting. Members
// are appended to the object's list directly; a key is looked up by scanning while the object is
// small and through a hash index once it has grown, so an object with many keys reads in linear
// time (the list's own lookup scans every key).
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(const StrictJsonOptions& o) : opts_(o) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool b) override { return put(Json(b)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& s) override { return put(Json(std::move(s))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  // Looks the key up before its value arrives and remembers the position, so `place` knows whether
  // to append or overwrite. The depth handed to `duplicate_refused` is the number of open
  // containers, arrays included: in {"a":[{"x":1,"x":2}]} the second x is asked about with depth
  // 3.
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.existing = find_member(f, k);
    if (f.existing != kNone) {
      bool refuse = opts_.duplicate_refused ? opts_.duplicate_refused(static_cast<int>(frames_.size()), k)
                                            : opts_.refuse_duplicate_keys;
      if (refuse) return fail_with("duplicate field `" + k + "`");
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  // Returning false ends the parse; the library's exception is only read for its text, not thrown.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  Json root;
  std::string error_;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Objects with fewer members than this are searched by scanning.
  static constexpr size_t kIndexFrom = 16;

  struct Frame {
    // Points into the parent container's storage. It stays valid because a parent gains no member
    // while one of its children is still open.
    Json* value;
    std::string key;                                // the member being read (objects)
    size_t existing = kNone;                        // its position when the key was given before
    std::unordered_map<std::string, size_t> index;  // key -> position, once the object has grown
  };

  // The object's members as the plain list they are kept in.
  using Members = Json::object_t::Container;
  // Gives the underlying vector, so that appending does not go through the object's own insert,
  // which scans for the key first.
  static Members& members(Frame& f) { return f.value->get_ref<Json::object_t&>(); }

  static size_t find_member(Frame& f, const std::string& k) {
    Members& m = members(f);
    if (m.size() < kIndexFrom) {
      for (size_t i = 0; i < m.size(); ++i)
        if (m[i].first == k) return i;
      return kNone;
    }
    // Built on the first lookup that finds at least `kIndexFrom` members; from then on `place`
    // must add each new member, or a later duplicate would be missed.
    if (f.index.empty()) {
      f.index.reserve(m.size() * 2);
      for (size_t i = 0; i < m.size(); ++i) f.index.emplace(m[i].first, i);
    }
    auto it = f.index.find(k);
    return it == f.index.end() ? kNone : it->second;
  }

  // The first message wins, so the cause that stopped the parse is the one reported.
  bool fail_with(std::string e) {
    if (error_.empty()) error_ = std::move(e);
    return false;
  }
  // Stores `v` where the next value goes and gives its place.
  Json* place(Json v) {
    if (frames_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = frames_.back();
    if (!f.value->is_object()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    Members& m = members(f);
    // An accepted duplicate replaces the value but keeps the first position: {"a":1,"b":2,"a":3}
    // becomes {"a":3,"b":2}.
    if (f.existing != kNone) {
      Json& slot = m[f.existing].second;
      slot = std::move(v);
      return &slot;
    }
    m.emplace_back(std::move(f.key), std::move(v));
    // While the index is empty nothing is recorded here, since `find_member` fills it from the
    // whole list. Example: the 17th key finds 16 members and indexes positions 0 to 15, then this
    // line adds position 16.
    if (!f.index.empty()) f.index.emplace(m.back().first, m.size() - 1);
    return &m.back().second;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    // Tested before the container is stored. With `max_depth` 2, "[[" is accepted and a third "["
    // finds two frames open, so 2 + 1 > 2 fails.
    if (opts_.max_depth > 0 && static_cast<int>(frames_.size()) + 1 > opts_.max_depth) {
      return fail_with("recursion limit exceeded");
    }
    Json* slot = place(std::move(v));
    frames_.push_back(Frame{slot, {}, kNone, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  // Held by reference: the options must outlive the builder, as they do within
  // `parse_json_strict`.
  const StrictJsonOptions& opts_;
  std::vector<Frame> frames_;
};

// The library's own builder of key-sorted values with the depth limit added.
class DepthLimitedSortedBuilder : public nlohmann::detail::json_sax_dom_parser<SortedJson> {
  using Base = nlohmann::detail::json_sax_dom_parser<SortedJson>;

 public:
  // With exceptions off, a syntax error sets the base's error flag and makes the parse return
  // false instead of throwing.
  explicit DepthLimitedSortedBuilder(SortedJson& root) : Base(root, /*allow_exceptions=*/false) {}
  // These methods hide the base's rather than override them, which works because the parser is a
  // template on the handler's own type. The depth is checked first, so the base never creates a
  // container that is too deep.
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool end_object() { return leave() && Base::end_object(); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() { return leave() && Base::end_array(); }
  bool binary(SortedJson::binary_t&) { return refuse("binary values are not JSON"); }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    if (error.empty()) error = ex.what();
    return Base::parse_error(at, token, ex);
  }

  std::string error;

 private:
  bool enter() { return ++depth_ <= kJsonMaxDepth || refuse("recursion limit exceeded"); }
  bool leave() {
    --depth_;
    return true;
  }
  bool refuse(const char* why) {
    if (error.empty()) error = why;
    return false;
  }
  int depth_ = 0;
};

// The shortest digits that read back as the same double, written in plain decimal (never with an
// exponent) and always with a decimal point, independent of the process's number locale.
std::string format_float(double d) {
  // NaN and the infinities have no exponent to split at, so they must leave before the parsing
  // below.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);  // "-1.5e+23"
  std::string s(buf, r.ptr);
  bool negative = s[0] == '-';
  size_t e = s.find('e');
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  long point = std::strtol(s.c_str() + e + 1, nullptr, 10) + 1;  // digits before the point
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

// Works byte by byte. Apart from the C1 pairs, bytes from 0x80 up are copied unchanged, so other
// UTF-8 text stays readable.
std::string debug_quote(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The C1 controls U+0080 to U+009F (C2 80 to C2 9F) are escaped like the C0 ones.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      char b[12];
      std::snprintf(b, sizeof b, "\\u{%x}", static_cast<unsigned char>(s[++i]));
      out += b;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[12];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// Failures come in a fixed order: byte-order mark, then syntax, duplicates and depth as the text
// is read, and last the type of the top value. For example, "[1]" with `top_must_be_object` gives
// "invalid type: sequence, expected a map".
Result<Json> parse_json_strict(std::string_view text, const StrictJsonOptions& opts) {
  if (opts.refuse_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("expected value at line 1 column 1");
  }
  StrictBuilder b(opts);
  bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return fail(b.error_.empty() ? std::string("invalid JSON") : b.error_);
  if (opts.top_must_be_object && !b.root.is_object()) {
    return fail(invalid_type(b.root, "a map"));
  }
  return std::move(b.root);
}

// Only the duplicate rule and the depth differ from the defaults, so the byte-order mark is still
// refused and any type may stand at the top.
Result<Json> parse_json(std::string_view text, int max_depth) {
  StrictJsonOptions o;
  o.refuse_duplicate_keys = false;
  o.max_depth = max_depth;
  return parse_json_strict(text, o);
}

Result<SortedJson> parse_json_sorted(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return fail("expected value at line 1 column 1");
  SortedJson root;
  DepthLimitedSortedBuilder b(root);
  bool ok = SortedJson::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  // A refusal by the depth check returns false without setting the base's error flag, so `ok` has
  // to be tested as well.
  if (!ok || b.is_errored()) return fail(b.error.empty() ? std::string("invalid JSON") : b.error);
  return root;
}

// `open` takes the place of the call stack: each turn of the loop either closes the innermost
// container or writes its next member. {"b":1,"a":[2,3]} written compactly opens the object,
// visits "a" first, opens and finishes the array, then returns to "b": {"a":[2,3],"b":1}.
std::string dump_sorted(const Json& v, int indent) {
  // The same text as the library's own dump of a key-sorted copy, written without the copy and
  // without recursion: one frame per open container, members of an object visited in byte order.
  struct Frame {
    const Json* value;
    // Pointers into the value being written, so no member is copied; only their order is sorted.
    std::vector<const Json::object_t::value_type*> sorted;  // objects only
    size_t next = 0;
  };
  // An indent of 0 still counts as pretty: line breaks are written, with no spaces after them.
  const bool pretty = indent >= 0;
  std::string out;
  std::vector<Frame> open;
  auto newline = [&](size_t level) {
    if (!pretty) return;
    out += '\n';
    out.append(level * static_cast<size_t>(indent), ' ');
  };
  // Writes a scalar or an empty container whole; opens any other container.
  auto write = [&](const Json& x) {
    if (!x.is_structured() || x.empty()) {
      out += dump(x);
      return;
    }
    Frame f{&x, {}, 0};
    if (x.is_object()) {
      const auto& m = x.get_ref<const Json::object_t&>();
      f.sorted.reserve(m.size());
      for (const auto& member : m) f.sorted.push_back(&member);
      std::sort(f.sorted.begin(), f.sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
    } else {
      out += '[';
    }
    open.push_back(std::move(f));
  };
  write(v);
  while (!open.empty()) {
    Frame& f = open.back();
    const bool object = f.value->is_object();
    const size_t count = object ? f.sorted.size() : f.value->size();
    if (f.next == count) {
      open.pop_back();
      // After the pop, `open.size()` is the level of the container's own line, so the closing
      // bracket lines up with it; members are written one level deeper.
      newline(open.size());
      out += object ? '}' : ']';
      continue;
    }
    if (f.next > 0) out += ',';
    newline(open.size());
    // Advanced before `write`, because that call may move the frames and leave `f` dangling.
    const size_t i = f.next++;
    if (object) {
      // The key goes through `dump` as a string value to get the same quoting and escaping as any
      // other text.
      out += dump(Json(f.sorted[i]->first));
      out += pretty ? ": " : ":";
      write(f.sorted[i]->second);  // may grow `open`: `f` is not used after this
    } else {
      write((*f.value)[i]);
    }
  }
  return out;
}

// The order comes from the sorted map in the middle: converting back inserts the members in the
// order the map yields them.
Json sort_keys(const Json& v) { return Json(SortedJson(v)); }

std::string dump(const Json& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The library keeps signed and unsigned integers as separate types, and each is read with its own
// width, so values above the int64 range print correctly. Binary and discarded values reach the
// default.
std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quote(v.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

Result<std::string> json_to_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> json_to_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<uint64_t> json_to_u64(const Json& v) {
  // Tested first because `is_number_integer` is true for unsigned values too; read as int64,
  // 18446744073709551615 would turn into -1 and be refused.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    // Parsed text stores every non-negative integer unsigned; values built in code may not.
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return fail(invalid_value(v, "u64"));
  }
  return fail(invalid_type(v, "u64"));
}

// A whole number out of range is an invalid value, anything else an invalid type: 4294967296 gives
// "invalid value: integer `4294967296`, expected u32", while 3.0 gives "invalid type: floating
// point `3.0`, expected u32".
Result<uint32_t> json_to_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > 0xFFFFFFFFull) return fail(invalid_value(v, "u32"));
    return static_cast<uint32_t>(n);
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n >= 0 && n <= 0xFFFFFFFFll) return static_cast<uint32_t>(n);
    return fail(invalid_value(v, "u32"));
  }
  return fail(invalid_type(v, "u32"));
}

// Null succeeds with an empty optional; a value of another type still fails with the text of
// `json_to_string`.
Result<std::optional<std::string>> json_to_opt_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  TRY(std::string s, json_to_string(v));
  return std::optional<std::string>(std::move(s));
}

Result<std::optional<bool>> json_to_opt_bool(const Json& v) {
  if (v.is_null()) return std::optional<bool>();
  TRY(bool b, json_to_bool(v));
  return std::optional<bool>(b);
}

Result<std::optional<uint32_t>> json_to_opt_u32(const Json& v) {
  if (v.is_null()) return std::optional<uint32_t>();
  TRY(uint32_t n, json_to_u32(v));
  return std::optional<uint32_t>(n);
}

// The pointer leads into `obj` and is good only while `obj` lives and is not changed. A member
// that is present but null gives a pointer to that null, not `nullptr`.
const Json* json_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// Returns a copy, so the text may outlive `obj`. A missing member and one of another type look the
// same to the caller.
std::optional<std::string> json_text(const Json& obj, std::string_view key) {
  const Json* m = json_member(obj, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

const Json* json_object(const Json& obj, std::string_view key) {
  const Json* m = json_member(obj, key);
  return (m && m->is_object()) ? m : nullptr;
}

const Json* json_array(const Json& obj, std::string_view key) {
  const Json* m = json_member(obj, key);
  return (m && m->is_array()) ? m : nullptr;
}

}  // namespace telvar
