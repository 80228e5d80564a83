#include "util/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace telvar {
namespace {

// SAX handler that builds a Json value while refusing duplicate keys and deep nesting.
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
  bool key(string_t& k) override {
    Json* obj = stack_.back();
    bool refuse = opts_.duplicate_refused ? opts_.duplicate_refused(static_cast<int>(stack_.size()), k)
                                          : opts_.refuse_duplicate_keys;
    if (refuse && obj->contains(k)) {
      return fail_with("duplicate field `" + k + "`");
    }
    keys_.back() = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  Json root;
  std::string error_;

 private:
  bool fail_with(std::string e) {
    if (error_.empty()) error_ = std::move(e);
    return false;
  }
  bool put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Json* top = stack_.back();
    if (top->is_object()) {
      (*top)[keys_.back()] = std::move(v);
    } else {
      top->push_back(std::move(v));
    }
    return true;
  }
  bool open(Json v) {
    if (opts_.max_depth > 0 && static_cast<int>(stack_.size()) + 1 > opts_.max_depth) {
      return fail_with("recursion limit exceeded");
    }
    Json* slot;
    if (stack_.empty()) {
      root = std::move(v);
      slot = &root;
    } else {
      Json* top = stack_.back();
      if (top->is_object()) {
        slot = &((*top)[keys_.back()] = std::move(v));
      } else {
        top->push_back(std::move(v));
        slot = &top->back();
      }
    }
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  const StrictJsonOptions& opts_;
  std::vector<Json*> stack_;
  std::vector<std::string> keys_;
};

// The shortest digits that read back as the same double, written in plain decimal (never with an
// exponent) and always with a decimal point, independent of the process's number locale.
std::string format_float(double d) {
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

Result<Json> parse_json(std::string_view text, int max_depth) {
  StrictJsonOptions o;
  o.refuse_duplicate_keys = false;
  o.max_depth = max_depth;
  return parse_json_strict(text, o);
}

std::string dump_sorted(const Json& v, int indent) {
  SortedJson s = v;  // std::map keeps keys in byte order at every level
  return s.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json sort_keys(const Json& v) { return Json(SortedJson(v)); }

std::string dump(const Json& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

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
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    // Parsed text stores every non-negative integer unsigned; values built in code may not.
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return fail(invalid_value(v, "u64"));
  }
  return fail(invalid_type(v, "u64"));
}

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

const Json* json_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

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
