/*
 * Pins down what the strict reader accepts, the wording of type and range errors, and the key
 * order of sorted output. The reader tests go from text to a value or an error. The error tests
 * skip parsing and build values directly, since the number type stored inside a value decides the
 * wording.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/test_core.h"
#include "util/json.h"

namespace telvar {
namespace {

// Refused here are repeated keys, at the top or nested, a byte order mark, text after the value,
// empty input and ill-formed UTF-8, where C3 opens a two-byte sequence that 28 cannot continue.
// Surrounding whitespace passes.
TEST(StrictJson, RefusesWhatTheReaderMustRefuse) {
  StrictJsonOptions strict;
  const std::pair<const char*, bool> cases[] = {
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"b":1,"b":1}})", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} {}", false},
      {"[1] x", false},
      {"", false},
      {"\"\xC3\x28\"", false},
      {" {\"a\":[1,{\"b\":null}]}\n", true},
      {R"({"a":1,"b":1})", true},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_json_strict(text, strict).ok(), ok);
  }
  // The plain reader keeps the last of duplicate keys.
  auto v = parse_json(R"({"a":1,"a":2})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["a"], 2);
  EXPECT_FALSE(parse_json("\xEF\xBB\xBF{}").ok());
}

TEST(StrictJson, DepthLimitCountsTheTopValue) {
  StrictJsonOptions o;
  // Three nested arrays use up the limit; the number inside adds no level, and a fourth bracket
  // goes over.
  o.max_depth = 3;
  EXPECT_TRUE(parse_json_strict("[[[1]]]", o).ok());
  EXPECT_FALSE(parse_json_strict("[[[[1]]]]", o).ok());
}

TEST(StrictJson, TypeErrorTextsNameWhatWasFoundAndExpected) {
  EXPECT_EQ(invalid_type(Json("yes"), "a boolean"), "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(invalid_type(Json(4.0), "u32"), "invalid type: floating point `4.0`, expected u32");
  EXPECT_EQ(invalid_type(Json(1.5), "u64"), "invalid type: floating point `1.5`, expected u64");
  // 1e20 is written out in full with .0, not in exponent form.
  EXPECT_EQ(invalid_type(Json(1e20), "u64"), "invalid type: floating point `100000000000000000000.0`, expected u64");
  EXPECT_EQ(invalid_type(Json(0.1), "u64"), "invalid type: floating point `0.1`, expected u64");
  EXPECT_EQ(invalid_type(Json(nullptr), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_type(Json(true), "a string"), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(invalid_type(Json::array(), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(invalid_type(Json::object(), "a string"), "invalid type: map, expected a string");
  EXPECT_EQ(invalid_value(Json(-1), "u64"), "invalid value: integer `-1`, expected u64");
  // 4294967296 is 2^32, one past the largest u32, so the type is right and the value is at fault.
  EXPECT_EQ(json_to_u32(Json(4294967296ull)).error(), "invalid value: integer `4294967296`, expected u32");
  // A non-negative integer built in code (stored signed) reads like a parsed one.
  EXPECT_EQ(*json_to_u32(Json(int64_t{8})), 8u);
  EXPECT_EQ(*json_to_u64(Json(0)), 0u);
  EXPECT_EQ(json_to_u32(Json(int64_t{-3})).error(), "invalid value: integer `-3`, expected u32");
  EXPECT_EQ(invalid_type(Json("a\"b\\"), "x"), "invalid type: string \"a\\\"b\\\\\", expected x");
}

TEST(StrictJson, SortedDumpOrdersKeysByBytesAtEveryLevel) {
  Json v = Json::parse(R"({"b":{"z":1,"A":2},"a":[{"d":1,"c":2}],"B":null})");
  // B (0x42) sorts before a (0x61), and the object inside the array is sorted too.
  EXPECT_EQ(dump_sorted(v), R"({"B":null,"a":[{"c":2,"d":1}],"b":{"A":2,"z":1}})");
  EXPECT_EQ(dump(Json("ü")), "\"ü\"");
}

}  // namespace
}  // namespace telvar
