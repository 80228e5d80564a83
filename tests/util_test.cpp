/*
 * Runs helpers for JSON, text, errors, digests and files against fixed expected results. Many
 * checks compare a call with a literal, error texts included, so a reworded message fails here.
 * The tests that need files write them into a temporary folder of their own and read them back.
 * The one test with a second thread shares two atomics with it and joins it before the verdict.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "net/http.h"
#include "support/test_core.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace telvar {
namespace {

TEST(StrictJson, RefusesWhatTheReaderMustRefuse) {
  StrictJsonOptions strict;
  // Each pair is an input and whether the strict reader takes it. The last row repeats a value,
  // not a key, so it catches a duplicate check that is too eager.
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
  // Depth is counted in open arrays here: [[[1]]] reaches 3 and passes, [[[[1]]]] reaches 4 and
  // fails.
  o.max_depth = 3;
  EXPECT_TRUE(parse_json_strict("[[[1]]]", o).ok());
  EXPECT_FALSE(parse_json_strict("[[[[1]]]]", o).ok());
}

TEST(StrictJson, TypeErrorTextsNameWhatWasFoundAndExpected) {
  EXPECT_EQ(invalid_type(Json("yes"), "a boolean"), "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(invalid_type(Json(4.0), "u32"), "invalid type: floating point `4.0`, expected u32");
  EXPECT_EQ(invalid_type(Json(1.5), "u64"), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(invalid_type(Json(1e20), "u64"), "invalid type: floating point `100000000000000000000.0`, expected u64");
  EXPECT_EQ(invalid_type(Json(0.1), "u64"), "invalid type: floating point `0.1`, expected u64");
  EXPECT_EQ(invalid_type(Json(nullptr), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_type(Json(true), "a string"), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(invalid_type(Json::array(), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(invalid_type(Json::object(), "a string"), "invalid type: map, expected a string");
  EXPECT_EQ(invalid_value(Json(-1), "u64"), "invalid value: integer `-1`, expected u64");
  // One above the u32 maximum of 4294967295: refused rather than wrapped to 0.
  EXPECT_EQ(json_to_u32(Json(4294967296ull)).error(), "invalid value: integer `4294967296`, expected u32");
  // A non-negative integer built in code (stored signed) reads like a parsed one.
  EXPECT_EQ(*json_to_u32(Json(int64_t{8})), 8u);
  EXPECT_EQ(*json_to_u64(Json(0)), 0u);
  // Cast to u32, -3 would become 4294967293; the error shows the signed number instead.
  EXPECT_EQ(json_to_u32(Json(int64_t{-3})).error(), "invalid value: integer `-3`, expected u32");
  // Quotes and backslashes inside the found string are escaped in the message, so its end stays
  // clear.
  EXPECT_EQ(invalid_type(Json("a\"b\\"), "x"), "invalid type: string \"a\\\"b\\\\\", expected x");
}

TEST(StrictJson, SortedDumpOrdersKeysByBytesAtEveryLevel) {
  Json v = Json::parse(R"({"b":{"z":1,"A":2},"a":[{"d":1,"c":2}],"B":null})");
  EXPECT_EQ(dump_sorted(v), R"({"B":null,"a":[{"c":2,"d":1}],"b":{"A":2,"z":1}})");
  EXPECT_EQ(dump(Json("ü")), "\"ü\"");
}

TEST(Text, UnicodeTrimSplitAndLowerCase) {
  EXPECT_EQ(trim_unicode("\u00a0\t Steve \u2003\n"), "Steve");
  EXPECT_EQ(trim_unicode(" a b "), "a b");
  EXPECT_EQ(trim_unicode("\u3000"), "");
  // Quotes do not group: "a b" is cut at its space. A run of blanks yields no empty piece, and
  // U+0085 separates too.
  EXPECT_EQ(split_unicode_whitespace("-Xss1M  \t-Dx=\"a b\"\u0085-Dy"),
            (std::vector<std::string>{"-Xss1M", "-Dx=\"a", "b\"", "-Dy"}));
  EXPECT_TRUE(split_unicode_whitespace(" \u00a0 ").empty());
  EXPECT_EQ(to_lower_unicode("FABRIC"), "fabric");
  EXPECT_EQ(to_lower_unicode("İ"), "i\u0307");  // full mapping: one character becomes two
  EXPECT_EQ(to_lower_unicode("ÇILGIN"), "çilgin");
  EXPECT_TRUE(equals_ignore_ascii_case("C:\\Games", "c:\\GAMES"));
  EXPECT_FALSE(equals_ignore_ascii_case("Ä", "ä"));
}

TEST(Text, Utf8ChecksAndLossyPaths) {
  EXPECT_TRUE(is_valid_utf8("привет"));
  EXPECT_FALSE(is_valid_utf8("a\xff" "b"));
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
  EXPECT_EQ(path_to_string_lossy(std::filesystem::path("/x/\xfe.jar")), "/x/\uFFFD.jar");
  EXPECT_EQ(net::percent_encode("http://127.0.0.1:50123/callback"), "http%3A%2F%2F127.0.0.1%3A50123%2Fcallback");
  // A percent sign needs two hex digits to be decoded: %2F becomes /, while %zz and the cut-off %4
  // stay as they are.
  EXPECT_EQ(net::percent_decode("M.A%2FB%zz%4"), "M.A/B%zz%4");
}

TEST(Errors, SystemAndStatusTexts) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(Digest, KnownValuesAndStreamingFiles) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::TempDir d;
  // 3 MiB plus 17 bytes is an odd length, so reading in even-sized blocks ends on a short one; the
  // file digest must still match the one taken in memory.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  ASSERT_TRUE(write_file(d / "big", big).ok());
  EXPECT_EQ(*file_sha1_hex(d / "big"), sha1_hex(big));
  EXPECT_EQ(*file_sha256_hex(d / "big"), sha256_hex(big));
  EXPECT_EQ(file_sha256_hex(d / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(hex_equal("ABCdef", "abcDEF"));
  EXPECT_FALSE(hex_equal("abc", "abcd"));
  // Four bytes are one full group of three plus one left over, hence eight characters ending in
  // ==.
  EXPECT_EQ(base64_encode("\x89PNG"), "iVBORw==");
  EXPECT_EQ(*base64_decode("iVBORw=="), "\x89PNG");
  EXPECT_EQ(base64_encode(""), "");
  auto u = uuid_v4();
  EXPECT_EQ(u.size(), 36u);
  // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the version.
  EXPECT_EQ(u[14], '4');
}

TEST(SafeWrite, ReplacesWholeAndKeepsTheMode) {
  test::TempDir d;
  auto p = d / "auth.json";
  ASSERT_TRUE(write_file_atomic(p, "first", 0600).ok());
  ASSERT_TRUE(write_file_atomic(p, "second", 0600).ok());
  EXPECT_EQ(*read_file(p), "second");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(d.path())) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 1u);
  // The missing parent folder is not created; the write fails with the system's text for error 2.
  auto r = write_file_atomic(d / "no-such-folder" / "x", "y");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(SafeWrite, ConcurrentReadersNeverSeeATornFile) {
  test::TempDir d;
  auto p = d / "settings.json";
  std::string a(200000, 'a'), b(200000, 'b');
  ASSERT_TRUE(write_file_atomic(p, a).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto t = read_file(p);
      // A failed read is not counted; content that is neither all of a nor all of b is.
      if (t.ok() && *t != a && *t != b) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_file_atomic(p, i % 2 ? a : b).ok());
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(SafePaths, RelativePathsAndComponents) {
  const std::pair<const char*, bool> rel[] = {
      {"a/b.jar", true}, {"net\\x\\y.jar", true}, {"..", false},        {"a/../b", false}, {"/etc/x", false},
      {"\\x", false},    {"C:/x", false},         {"C:x", false},        {"", false},       {"a/./b", true},
  };
  for (const auto& [p, ok] : rel) EXPECT_EQ(is_safe_relative_path(p), ok) << p;
  // A component must be one name: separators of either kind, one or two dots alone, a drive prefix
  // and the empty string are refused, while the dots inside 1.20.1 are fine.
  const std::pair<const char*, bool> comp[] = {{"1.20.1", true}, {"..", false}, {".", false}, {"a/b", false},
                                               {"a\\b", false},  {"", false},   {"c:", false}, {"0.15.11", true}};
  for (const auto& [c, ok] : comp) EXPECT_EQ(is_safe_component(c), ok) << c;
}

}  // namespace
}  // namespace telvar
