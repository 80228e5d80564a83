// The JSON reader and writer under hostile shapes: deep nesting and objects with many keys.
#include <gtest/gtest.h>

#include <string>

#include "util/json.h"

namespace telvar {
namespace {

std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// Every reader of outside documents refuses nesting past the limit and reads up to it.
TEST(JsonBounds, DeepNestingIsRefusedByEveryReader) {
  const std::string deep_arrays = nested_arrays(200000), deep_objects = nested_objects(200000);
  for (const std::string* text : {&deep_arrays, &deep_objects}) {
    auto plain = parse_json(*text);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "recursion limit exceeded");
    auto strict = parse_json_strict(*text);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error(), "recursion limit exceeded");
    auto sorted = parse_json_sorted(*text);
    ASSERT_FALSE(sorted.ok());
    EXPECT_EQ(sorted.error(), "recursion limit exceeded");
  }
  // The limit itself: the top value counts as depth 1.
  EXPECT_TRUE(parse_json(nested_arrays(kJsonMaxDepth)).ok());
  EXPECT_FALSE(parse_json(nested_arrays(kJsonMaxDepth + 1)).ok());
  EXPECT_TRUE(parse_json_sorted(nested_objects(kJsonMaxDepth)).ok());
  EXPECT_FALSE(parse_json_sorted(nested_objects(kJsonMaxDepth + 1)).ok());
  // At the limit a value is written back, pretty and key-sorted, without trouble.
  auto at_limit = parse_json(nested_objects(kJsonMaxDepth));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(*parse_json(dump_sorted(*at_limit, 2)), *at_limit);
  // The sorted reader still reports the library's own texts and refuses a BOM.
  EXPECT_NE(parse_json_sorted("{\"a\":}").error().find("parse error"), std::string::npos);
  EXPECT_FALSE(parse_json_sorted("\xEF\xBB\xBF{}").ok());
  EXPECT_EQ((*parse_json_sorted(R"({"b":1,"a":2,"b":3})")).dump(), R"({"a":2,"b":3})");
}

// A value built in code is written at any depth: the sorted dump does not recurse.
TEST(JsonBounds, SortedDumpWritesAnyDepth) {
  constexpr size_t depth = 200000;
  Json root = Json::array();
  Json* cur = &root;
  for (size_t i = 1; i < depth; ++i) {
    cur->push_back(Json::object());
    (*cur)[0]["k"] = Json::array();
    cur = &(*cur)[0]["k"];
  }
  std::string out = dump_sorted(root);
  ASSERT_EQ(out.size(), 2 + (depth - 1) * (2 + 6));
  EXPECT_EQ(out.substr(0, 14), R"([{"k":[{"k":[{)");
  EXPECT_EQ(out.find("[]"), out.size() - 2 - (depth - 1) * 2);  // the innermost, then every close
  EXPECT_EQ(out.substr(out.size() - 8), "}]}]}]}]");
}

// The sorted dump writes what the library writes for a key-sorted copy, in every layout.
TEST(JsonBounds, SortedDumpMatchesTheLibrarysLayout) {
  Json v = Json::parse(R"({"z":[1,-2,3.5,1e300,true,null,"s",[],{},[[]],[{}]],
                           "a":{"y":{"\u00fc":"\u00e9","B":"\n\t\"\\","A":[{"d":1,"c":{}}]}},
                           "":"", "M":{}, "m":[]})");
  v["bad"] = std::string(
      "a\xff"
      "b");  // ill-formed UTF-8 is replaced, as elsewhere
  for (const Json& value : {v, Json(1), Json("x"), Json::array(), Json::object(), Json::array({Json::object()})}) {
    for (int indent : {-1, 0, 1, 2, 4}) {
      SCOPED_TRACE(indent);
      SortedJson copy = value;
      EXPECT_EQ(dump_sorted(value, indent), copy.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
    }
  }
}

// Many keys in one object: read whole, in order, duplicates found wherever they stand.
TEST(JsonBounds, ObjectsWithManyKeys) {
  constexpr size_t n = 100000;
  std::string text = "{";
  for (size_t i = 0; i < n; ++i) {
    // Keys out of byte order, so the reader's order is visible.
    text += (i ? ",\"k" : "\"k") + std::to_string((i * 7919) % n) + "\":" + std::to_string(i);
  }
  auto v = parse_json_strict(text + "}");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->size(), n);
  size_t i = 0;
  for (auto it = v->begin(); it != v->end(); ++it, ++i) {
    ASSERT_EQ(it.key(), "k" + std::to_string((i * 7919) % n));
    ASSERT_EQ(it.value(), i);
  }
  EXPECT_EQ((*v)["k7919"], 1);

  // A key given again late in a large object, early in a small one.
  auto twice = parse_json_strict(text + ",\"k7919\":-1}");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "duplicate field `k7919`");
  EXPECT_EQ(parse_json_strict(R"({"a":1,"b":{"c":1,"c":2}})").error(), "duplicate field `c`");
  // The plain reader keeps the last value in the first one's place.
  auto last = parse_json(text + ",\"k7919\":-1,\"new\":0}");
  ASSERT_TRUE(last.ok());
  ASSERT_EQ(last->size(), n + 1);
  EXPECT_EQ((*last)["k7919"], -1);
  EXPECT_EQ(std::next(last->begin())->get<int>(), -1);
  EXPECT_EQ(std::prev(last->end()).key(), "new");
  // An object kept as a value is rebuilt member by member, and a small object the same way.
  auto mixed = parse_json(R"({"a":{"x":1},"b":[1,{"y":2}],"a":{"z":3},"c":1})");
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(dump(*mixed), R"({"a":{"z":3},"b":[1,{"y":2}],"c":1})");

  // Written back sorted, the many keys keep their values.
  auto again = parse_json(dump_sorted(*v));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), n);
  EXPECT_EQ(again->begin().key(), "k0");
  EXPECT_EQ((*again)["k7919"], 1);
}

}  // namespace
}  // namespace telvar
