/*
 * Pins down the exact text of the content security policy and the script digests that go into it.
 * Digests come from whole script files or from the inline scripts of a page, and
 * content_security_policy adds those it is given to script-src.
 */
#include <gtest/gtest.h>

#include "shell/policy.h"

namespace telvar::shell {
namespace {

TEST(ShellPolicy, PolicyTextHasTheSixDirectivesInOrder) {
  CommunityEndpoints community;
  EXPECT_EQ(content_security_policy(community, {}),
            "default-src 'self' asset: https://asset.localhost; script-src 'self'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https://telvar.ru; "
            "connect-src 'self' https://telvar.ru; font-src 'self' data:");
  // The site feeds both img-src and connect-src, the file origin feeds default-src, and the
  // digests follow 'self' in the order given.
  community.site = "https://site.example";
  community.file_asset_origin = "https://files.example";
  std::string p = content_security_policy(community, {"'sha256-a'", "'sha256-b'"});
  EXPECT_EQ(p,
            "default-src 'self' asset: https://files.example; script-src 'self' 'sha256-a' 'sha256-b'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https://site.example; "
            "connect-src 'self' https://site.example; font-src 'self' data:");
}

TEST(ShellPolicy, ScriptDigestForm) {
  // SHA-256 of the empty text, in the quoted Base64 form.
  EXPECT_EQ(script_digest(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  for (const char* s : {"", "a", "console.log('x');\r\n", "\xd0\x92\xd1\x8b\xd1\x85\xd0\xbe\xd0\xb4"}) {
    std::string d = script_digest(s);
    // 8 characters of opening quote and prefix, 44 of Base64 for the 32 bytes, and a closing quote
    // make 53.
    EXPECT_EQ(d.size(), 53u) << s;
    EXPECT_EQ(d.substr(0, 8), "'sha256-");
    EXPECT_EQ(d.back(), '\'');
  }
  // CR LF pairs count as LF; a lone CR and a lone LF stay what they are.
  EXPECT_EQ(script_digest("a\r\nb\r\n"), script_digest("a\nb\n"));
  EXPECT_NE(script_digest("a\rb"), script_digest("a\nb"));
}

// Only scripts without a src attribute count, in page order. Tag names match in any letter case
// but as whole names, so "scripts" is passed over. The line break after the opening tag belongs to
// the digested text.
TEST(ShellPolicy, InlineScriptsOfAPageAreDigested) {
  EXPECT_TRUE(inline_script_digests("<head><script src=\"js/main.js\"></script></head>").empty());
  EXPECT_TRUE(inline_script_digests("<scripts>no</scripts><p>script</p>").empty());
  EXPECT_EQ(inline_script_digests(
                "<SCRIPT type=\"module\">a()</SCRIPT><script src='x.js'></script><script>\r\nb()</script>"),
            (std::vector<std::string>{script_digest("a()"), script_digest("\nb()")}));
  // "src" inside another attribute's value is not a src attribute.
  EXPECT_EQ(inline_script_digests("<script data-x=\"src\">c()</script>"),
            std::vector<std::string>{script_digest("c()")});
}

}  // namespace
}  // namespace telvar::shell
