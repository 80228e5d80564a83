/*
 * Checks the text helpers and error texts against literal results, with Unicode cases next to
 * ASCII ones to show how far a helper reaches; the tests share no state and need no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/test_core.h"
#include "util/errors.h"
#include "util/text.h"

namespace telvar {
namespace {

TEST(Text, UnicodeTrimSplitAndLowerCase) {
  EXPECT_EQ(trim_unicode("\u00a0\t Steve \u2003\n"), "Steve");
  EXPECT_EQ(trim_unicode(" a b "), "a b");
  EXPECT_EQ(trim_unicode("\u3000"), "");
  EXPECT_EQ(split_unicode_whitespace("-Xss1M  \t-Dx=\"a b\"\u0085-Dy"),
            (std::vector<std::string>{"-Xss1M", "-Dx=\"a", "b\"", "-Dy"}));
  // No-break space counts as whitespace, so the list is empty rather than holding one empty
  // string.
  EXPECT_TRUE(split_unicode_whitespace(" \u00a0 ").empty());
  EXPECT_EQ(to_lower_unicode("FABRIC"), "fabric");
  EXPECT_EQ(to_lower_unicode("İ"), "i\u0307");  // full mapping: one character becomes two
  EXPECT_EQ(to_lower_unicode("ÇILGIN"), "çilgin");
  EXPECT_TRUE(equals_ignore_ascii_case("C:\\Games", "c:\\GAMES"));
  EXPECT_FALSE(equals_ignore_ascii_case("Ä", "ä"));
}

TEST(Text, Utf8ChecksAndLossyPaths) {
  EXPECT_TRUE(is_valid_utf8("привет"));
  // The literal is split so that b is not read as a third hex digit of the escape.
  EXPECT_FALSE(
      is_valid_utf8("a\xff"
                    "b"));
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(path_to_string_lossy(std::filesystem::path("/x/\xfe.jar")), "/x/\uFFFD.jar");
}

TEST(Errors, SystemAndStatusTexts) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  // No reason phrase is known for 599, so a placeholder follows the number.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace telvar
