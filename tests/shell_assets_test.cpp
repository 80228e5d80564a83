/*
 * Follows a request from its path to the body that is served, using small tables of Brotli
 * streams. The early tests take the steps singly: finding the key and choosing the content type.
 * The serve_asset tests then show them joined: a page comes back decompressed with its policy and
 * values placed in the head, while a script comes back unchanged. The last tests cover the placing
 * of the policy in odd markup and the handling of damaged streams.
 */
#include <gtest/gtest.h>

#include "platform/profile.h"
#include "shell/assets.h"
#include "shell/policy.h"

namespace telvar::shell {
namespace {

// A table built the way the build tool builds it, from plain texts.
struct Table {
  // Owns the streams that table.files only views, so a Table must outlive each use of its table,
  // and a copied Table would still view the streams of the first.
  std::map<std::string, std::string> compressed;
  AssetTable table;
  explicit Table(const std::map<std::string, std::string>& files) {
    for (const auto& [k, v] : files) compressed[k] = *brotli_compress(v);
    for (const auto& [k, v] : compressed) {
      table.files.emplace(k, std::string_view(v));
      // The digest is taken from the plain text, not from the stream. The map is walked in key
      // order, so the digests come out sorted by path. The size check keeps the subtraction from
      // wrapping on short keys.
      if (k.size() > 3 && k.substr(k.size() - 3) == ".js") table.script_digests.push_back(script_digest(files.at(k)));
    }
    // Registers the page with an empty list, as kPage has no inline scripts.
    table.inline_digests["/launcher.html"] = {};
  }
};

const char* kPage =
    "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body></body>\n</html>\n";

// The steps are the exact key, the key with ".html", the key with "/index.html", and at last the
// root "/index.html". For "/docs" the first two find nothing and the third finds
// "/docs/index.html". Two tables are needed because a root index catches every path that would
// otherwise fail.
TEST(ShellAssets, LookupTakesTheFourStepsWithExactKeys) {
  Table plain({{"/launcher.html", kPage}, {"/js/main.js", "x()"}, {"/docs/index.html", "<p>"}});
  Table with_index({{"/launcher.html", kPage}, {"/index.html", "<p>"}});
  struct Case {
    const AssetTable* table;
    const char* path;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {&plain.table, "/launcher.html", "/launcher.html"},
      {&plain.table, "/launcher", "/launcher.html"},  // ".html" step
      {&plain.table, "launcher", "/launcher.html"},   // no leading slash
      {&plain.table, "/js/main.js", "/js/main.js"},
      {&plain.table, "/docs", "/docs/index.html"},  // "/index.html" step
      {&plain.table, "/", std::nullopt},            // no "index.html" in the table
      {&plain.table, "", std::nullopt},
      {&plain.table, "/missing.png", std::nullopt},
      {&plain.table, "/Launcher.html", std::nullopt},  // letter case differs
      {&plain.table, "/JS/main.js", std::nullopt},
      {&plain.table, "/launcher.HTML", std::nullopt},
      {&with_index.table, "/", "/index.html"},
      {&with_index.table, "/anything/else", "/index.html"},  // last step
  };
  for (const auto& c : cases) EXPECT_EQ(find_asset_key(*c.table, c.path), c.key) << c.path;
}

// The extension is matched without regard to letter case, unlike the table keys. An unknown or
// absent extension gives application/octet-stream.
TEST(ShellAssets, ContentTypesFitTheFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"/launcher.html", "text/html; charset=utf-8"},
      {"/js/main.js", "text/javascript; charset=utf-8"},
      {"/style/main.css", "text/css; charset=utf-8"},
      {"/images/logo.svg", "image/svg+xml"},
      {"/images/hero.jpg", "image/jpeg"},
      {"/images/user.jpeg", "image/jpeg"},
      {"/images/skins/steve.png", "image/png"},
      {"/style/fonts/Manrope.woff2", "font/woff2"},
      {"/IMAGES/LOGO.PNG", "image/png"},
      {"/data/file.bin", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(ShellAssets, PagesAreServedUnderThePolicyWithOneDigestPerScript) {
  Table t({{"/launcher.html", kPage},
           {"/js/main.js", "main()"},
           {"/js/bridge.js", "bridge()"},
           {"/style/main.css", "body{}"}});
  CommunityEndpoints community;
  auto page = serve_asset(t.table, "/launcher", community, "/home/p/Games/TELVAR",
                          platform::linux_profile().rule_os_name);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->key, "/launcher.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page->policy.has_value());
  // bridge.js stands before main.js because the digests follow key order, not the order of the
  // list above. The closing semicolon shows that nothing else, such as the style sheet, added a
  // source.
  std::string script_src = "script-src 'self' " + script_digest("bridge()") + " " + script_digest("main()") + ";";
  EXPECT_NE(page->policy->find(script_src), std::string::npos) << *page->policy;
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + *page->policy + "\">";
  // The policy comes first, then the site's address, the default game folder and the system for
  // the page.
  std::string site = "<meta name=\"telvar-site\" content=\"" + community.site + "\">";
  std::string dir = "<meta name=\"telvar-game-dir\" content=\"/home/p/Games/TELVAR\">";
  std::string os = "<meta name=\"telvar-os\" content=\"linux\">";
  // The whole body is compared, so the values must sit directly after the head tag and the rest of
  // the page must stay byte for byte. The policy leads because a policy meta does not govern
  // content that precedes it.
  EXPECT_EQ(page->body, "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>" + meta + site + dir + os +
                            "\n<meta charset=\"utf-8\">\n</head>\n<body></body>\n</html>\n");

  auto script = serve_asset(t.table, "/js/main.js", community);
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script->body, "main()");
  EXPECT_FALSE(script->policy.has_value());

  // Only the letter case differs from a real key. The error repeats the path as it was asked for.
  auto missing = serve_asset(t.table, "/js/Main.js", community);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "asset not found: /js/Main.js");
}

// The launcher's version reaches the page as the last of its values; scripts carry none.
TEST(ShellAssets, PagesCarryTheLauncherVersionAfterTheSystem) {
  Table t({{"/launcher.html", kPage}, {"/js/main.js", "main()"}});
  CommunityEndpoints community;
  auto page = serve_asset(t.table, "/launcher.html", community, "C:\\Games\\TELVAR", "windows", "1.2.3");
  ASSERT_TRUE(page.ok()) << page.error();
  const std::string os = "<meta name=\"telvar-os\" content=\"windows\">";
  const std::string version = "<meta name=\"telvar-version\" content=\"1.2.3\">";
  // Joining the system tag, the version tag and the page's own charset line into one search text
  // proves both the order and that nothing follows the version.
  EXPECT_NE(page->body.find(os + version + "\n<meta charset=\"utf-8\">"), std::string::npos) << page->body;

  // Without a version argument the tag is left out altogether rather than written empty.
  auto without = serve_asset(t.table, "/launcher.html", community);
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(without->body.find("telvar-version"), std::string::npos);
  auto script = serve_asset(t.table, "/js/main.js", community, "", "windows", "1.2.3");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script->body, "main()");
}

// The end of the head tag has to be found with quotes in mind: in lang="a>b" the first ">" belongs
// to the value, and stopping there would split the tag.
TEST(ShellAssets, PolicyMetaGoesFirstIntoTheHead) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"P\">";
  const std::pair<std::string, std::string> cases[] = {
      {"<html><head><title>t</title></head></html>", "<html><head>" + meta + "<title>t</title></head></html>"},
      {"<HTML><HEAD lang=\"a>b\"><title>", "<HTML><HEAD lang=\"a>b\">" + meta + "<title>"},
      // <header> is not <head>: with no head element the meta opens the document after its doctype
      {"<!doctype html><header>x</header>", "<!doctype html>" + meta + "<header>x</header>"},
      {"<p>no head</p>", meta + "<p>no head</p>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(insert_policy_meta(in, "P"), out) << in;
  // The policy is escaped for use inside a quoted attribute, and each character just once: the "&"
  // of "&quot;" is not escaped again.
  EXPECT_EQ(insert_policy_meta("<head>", "a\"b<c>&"),
            "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;b&lt;c&gt;&amp;\">");
}

TEST(ShellAssets, BrotliStreamsRoundTripAndBrokenOnesFail) {
  std::string binary;
  uint32_t x = 1;
  // Unsigned arithmetic wraps at 32 bits, so this yields the same scattered bytes on every run.
  // The first x is 1103527590, whose top byte is 65.
  for (int i = 0; i < 300000; ++i) binary += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  // The explicit length 3 is needed because the text starts with a zero byte, which would
  // otherwise end it at once.
  for (const std::string& data : {std::string(), std::string("\0\x01\xff", 3), binary}) {
    auto c = brotli_compress(data);
    ASSERT_TRUE(c.ok());
    auto d = brotli_decompress(*c);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(*d, data);
  }
  std::string stream = *brotli_compress(binary);
  // A stream cut short and one with bytes after its end must both fail, not give partial data.
  EXPECT_FALSE(brotli_decompress(stream.substr(0, stream.size() / 2)).ok());
  EXPECT_FALSE(brotli_decompress(stream + "trailing").ok());
  std::string flipped = stream;
  flipped[flipped.size() / 2] ^= 0x55;
  auto broken = brotli_decompress(flipped);
  // Brotli carries no checksum, so a changed byte may still decode. The test accepts an error or
  // different content, and reads the content only when decoding succeeded.
  EXPECT_TRUE(!broken.ok() || *broken != binary);
}

}  // namespace
}  // namespace telvar::shell
