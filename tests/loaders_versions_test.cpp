// Game and loader version lists, their ordering, and the version preview, through the real
// command layer against loopback services.
#include <gtest/gtest.h>

#include "loaders/loaders.h"
#include "support/game_services.h"
#include "support/test_core.h"

namespace telvar::loaders {
namespace {

using test::GameServices;
using test::TestCore;

// The expected orders fit a part by part comparison split at dots: numeric when both parts fit a
// signed 64-bit integer, by text otherwise. So 10 beats 9, while "3+build" beats "207" because '3'
// sorts after '2', and "+5" sorts before "5" because the plus sign keeps it from being read as a
// number. When one version is a prefix of the other, the longer one is greater, as with 1.0.0 and
// 1.0.
TEST(LoaderVersionOrder, CompareCases) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a against b
  } cases[] = {
      {"0.16.10", "0.16.9", 1},
      {"0.15.11", "0.15.3", 1},
      {"1.0.0", "1.0", 1},
      {"1.0", "1.0", 0},
      {"0.9.3+build.207", "0.9.207", 1},
      {"-1", "0", -1},
      {"+5", "5", -1},
      {"99999999999999999999", "0", 1},
      {"9223372036854775807", "1", 1},
      {"-9223372036854775808", "-1", -1},
      {"1.a.2", "1.2", 1},
      {"47.2.0", "47.10.1", -1},
      {"", "0", -1},
      {"a", "b", -1},
  };
  for (const auto& c : cases) {
    auto o = compare_loader_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so a row states the direction of the order and not a
    // magnitude.
    int got = o < 0 ? -1 : (o > 0 ? 1 : 0);
    EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign. A comparison that broke this could not be used
    // for sorting, and the table would not show it from one direction alone.
    auto back = compare_loader_versions(c.b, c.a);
    EXPECT_EQ(back < 0 ? -1 : (back > 0 ? 1 : 0), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(LoaderVersionOrder, SortIsGreatestFirst) {
  // 0.15.3 is in the input twice and must come out twice: sorting does not remove duplicates.
  std::vector<std::string> v = {"0.15.3", "0.16.9", "1.0", "0.16.10", "0.15.11", "1.0.0", "0.15.3"};
  sort_loader_versions(v);
  EXPECT_EQ(v, (std::vector<std::string>{"1.0.0", "1.0", "0.16.10", "0.16.9", "0.15.11", "0.15.3", "0.15.3"}));
}

// Pins the client settings that a default Config gives for list requests: no user agent, ten
// seconds to connect, thirty seconds in total, redirects followed.
TEST(LoaderLists, ClientSettings) {
  Config c;
  net::ClientOptions o = list_client_options(c);
  EXPECT_EQ(o.user_agent, "");
  EXPECT_EQ(o.connect_timeout.count(), 10000);
  EXPECT_EQ(o.total_timeout.count(), 30000);
  EXPECT_TRUE(o.follow_redirects);
}

TEST(ForgeMetadata, EntriesOfOneGameVersion) {
  // The dash belongs to the match, so 1.20.10-47.0.1 is not taken for game version 1.20.1. The
  // entry "1.20.1-" matches with nothing after the dash and yields an empty string. The unclosed
  // 47.1.0 entry is dropped, but the 47.0.3 entry that starts inside it is still found.
  const std::string xml = R"(<metadata><versioning><versions>
    <version>1.20.1-47.2.0</version><version>1.20.10-47.0.1</version>
    <version>1.20.1-</version><version>1.19-40.1.0</version><version></version>
    <version>1.20.1-47.1.0<version>1.20.1-47.0.3</version>
    <version>1.20.1-47.10.1</version></versions></versioning></metadata>)";
  // The result keeps document order, with 47.2.0 ahead of 47.10.1; sorting is a separate step that
  // the command adds.
  EXPECT_EQ(forge_versions_in_metadata(xml, "1.20.1"), (std::vector<std::string>{"47.2.0", "", "47.0.3", "47.10.1"}));
  EXPECT_TRUE(forge_versions_in_metadata("no versions", "1.20.1").empty());
}

// Builds a fresh core and fresh services for each test and points the core's config at them. Tests
// that need an unreachable service overwrite one address afterwards.
struct LoaderCommandsTest : ::testing::Test {
  TestCore tc;
  GameServices svc{8};
  LoaderCommandsTest() { svc.apply(tc.core->config); }

  commands::Answer call(const std::string& name, Json args = Json::object()) { return tc.call(name, std::move(args)); }
  // Wraps the value under the "options" key that preview_version expects. It takes any JSON, so
  // the tests can also pass a string or an array where a record belongs.
  static Json preview(Json options) { return Json{{"options", std::move(options)}}; }
};

TEST_F(LoaderCommandsTest, ReleasedVersionsInManifestOrder) {
  // Two of the six entries survive. The type must be exactly "release", so "Release" and
  // "snapshot" are dropped, and so are the release without an id and the bare string.
  svc.meta.serve("/mc/game/version_manifest_v2.json",
                 R"({"latest":{},"versions":[{"id":"1.20.1","type":"release"},{"id":"23w31a","type":"snapshot"},)"
                 R"({"id":"1.20","type":"Release"},{"type":"release"},"x",{"id":"1.8.9","type":"release"}]})",
                 "application/json", 500);  // the status is not looked at
  commands::Answer a = call("get_versions");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json::array({"1.20.1", "1.8.9"}));
  EXPECT_EQ(svc.meta.requests().at(0).header("User-Agent"), "");

  // Serving the same path again replaces the reply. A manifest without a versions list is an empty
  // result, not an error.
  svc.meta.serve("/mc/game/version_manifest_v2.json", R"({"latest":{}})", "application/json");
  a = call("get_versions");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json::array());

  svc.meta.serve("/mc/game/version_manifest_v2.json", "<html>", "text/html");
  a = call("get_versions");
  ASSERT_FALSE(a.ok);
  // rfind with position 0 tests for a prefix. The rest of the message is the cause, whose wording
  // is not pinned here.
  EXPECT_EQ(a.value.get<std::string>().rfind("mojang manifest json hatasi: ", 0), 0u) << a.value;

  // Nothing is expected to listen on this port, so the request itself fails and the message gets
  // the fetch prefix instead of the json one.
  tc.core->config.game_files.version_meta = "http://127.0.0.11:1";
  a = call("get_versions");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>().rfind("mojang manifest alinamadi: ", 0), 0u) << a.value;
}

TEST_F(LoaderCommandsTest, LoaderVersionLists) {
  // The versions are served out of order, and two entries carry no loader version. Those two are
  // skipped and the rest come back greatest first.
  svc.fabric_meta.serve("/v2/versions/loader/1.20.1",
                        R"([{"loader":{"version":"0.15.3","stable":true}},{"loader":{"version":"0.16.10"}},)"
                        R"({"loader":{"version":"0.16.9"}},{"loader":{}},{"other":1}])",
                        "application/json");
  svc.forge.serve("/maven/net/minecraftforge/forge/maven-metadata.xml",
                  "<version>1.20.1-47.2.0</version><version>1.20.10-47.0.1</version><version>1.20.1-47.10.1</version>",
                  "text/xml");
  // The loader name is matched without regard to case: FABRIC here, and Forge in the last call of
  // this test.
  commands::Answer a = call("get_loader_versions", {{"mcVersion", "1.20.1"}, {"loader", "FABRIC"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json::array({"0.16.10", "0.16.9", "0.15.3"}));
  a = call("get_loader_versions", {{"mcVersion", "1.20.1"}, {"loader", "forge"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json::array({"47.10.1", "47.2.0"}));

  // The two calls above reached both services. Clearing their logs makes the total below count
  // requests from the loop alone.
  svc.fabric_meta.clear_log();
  svc.forge.clear_log();
  // An unknown loader, or a known one padded with a blank, gives an empty list and no request. The
  // name is not trimmed before it is matched.
  for (const char* loader : {"vanilla", "quilt", " fabric", "fabric "}) {
    a = call("get_loader_versions", {{"mcVersion", "1.20.1"}, {"loader", loader}});
    ASSERT_TRUE(a.ok) << loader;
    EXPECT_EQ(a.value, Json::array()) << loader;
  }
  EXPECT_EQ(svc.total_requests(), 0u);

  a = call("get_loader_versions", {{"loader", "fabric"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `mcVersion` for command `get_loader_versions`: command get_loader_versions "
            "missing required key mcVersion");

  // The 502 is not reported as such. The body is parsed anyway, and the error comes from its not
  // being JSON.
  svc.fabric_meta.serve("/v2/versions/loader/1.20.1", "oops", "text/plain", 502);
  a = call("get_loader_versions", {{"mcVersion", "1.20.1"}, {"loader", "fabric"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>().rfind("fabric json hatasi: ", 0), 0u) << a.value;

  tc.core->config.loaders.forge_maven = "http://127.0.0.11:1";
  a = call("get_loader_versions", {{"mcVersion", "1.20.1"}, {"loader", "Forge"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>().rfind("forge metadata alinamadi: ", 0), 0u) << a.value;
}

TEST_F(LoaderCommandsTest, PreviewOfEachChoice) {
  // The smaller version is served first, so an answer of 47.10.1 shows that the preview picks the
  // greatest version by number, not the first one listed.
  svc.forge.serve("/maven/net/minecraftforge/forge/maven-metadata.xml",
                  "<version>1.20.1-47.2.0</version><version>1.20.1-47.10.1</version>", "text/xml");
  // The raw strings need the j delimiter because a label such as "Forge 1.20.1 (47.1.0)" puts a
  // closing parenthesis right before a quote, which would end a plain raw string.
  struct Case {
    Json options;
    const char* answer;
  } cases[] = {
      {{{"loader", "forge"}, {"mcVersion", "1.20.1"}, {"loaderVersion", "47.1.0"}},
       R"j({"label":"Forge 1.20.1 (47.1.0)","loaderVersion":"47.1.0","available":true})j"},
      {{{"loader", "FORGE"}, {"mcVersion", "1.20.1"}},
       R"j({"label":"Forge 1.20.1 (47.10.1)","loaderVersion":"47.10.1","available":true})j"},
      {{{"loader", "fabric"}, {"mcVersion", "1.20.1"}, {"loaderVersion", ""}},
       R"j({"label":"Fabric 1.20.1 ()","loaderVersion":"","available":true})j"},
      {{{"loader", "vanilla"}, {"mcVersion", "1.20.1"}},
       R"j({"label":"Vanilla 1.20.1","loaderVersion":null,"available":true})j"},
      {{{"loader", "Vanilla"}, {"mcVersion", "1.20.1"}, {"loaderVersion", "x"}},
       R"j({"label":"Vanilla 1.20.1","loaderVersion":"x","available":true})j"},
      {{{"loader", "quilt"}, {"mcVersion", " 1.20.1"}, {"loaderVersion", nullptr}},
       R"j({"label":" 1.20.1","loaderVersion":null,"available":false})j"},
      {{{"loader", "quilt"}, {"mcVersion", "1.20.1"}, {"loaderVersion", "0.1"}, {"extra", 1}},
       R"j({"label":"1.20.1","loaderVersion":"0.1","available":true})j"},
      {Json::array({"fabric", "1.20.1", "0.15.0"}),
       R"j({"label":"Fabric 1.20.1 (0.15.0)","loaderVersion":"0.15.0","available":true})j"},
  };
  // A given loader version is accepted without a lookup: 47.1.0 is reported available though the
  // metadata does not list it, and an empty string counts as given. An unknown loader is available
  // just when a version was given, and its label is the game version untouched, leading blank
  // included. An array is read by position as loader, game version, loader version.
  for (const auto& c : cases) {
    commands::Answer a = call("preview_version", preview(c.options));
    ASSERT_TRUE(a.ok) << c.options << " " << a.value;
    EXPECT_EQ(dump(a.value), c.answer) << c.options;
  }
  EXPECT_EQ(svc.forge.request_count(), 1u);  // only the choice without a loader version asked
  EXPECT_EQ(svc.fabric_meta.request_count(), 0u);
}

TEST_F(LoaderCommandsTest, PreviewWithoutTheFabricService) {
  tc.core->config.loaders.fabric_meta = "http://127.0.0.11:1";
  // A failed lookup does not fail the preview. It answers with a null version, no brackets in the
  // label and available false, whereas get_loader_versions returns an error when its service
  // cannot be reached.
  commands::Answer a = call("preview_version", preview({{"loader", "Fabric"}, {"mcVersion", "1.20.1"}}));
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(dump(a.value), R"j({"label":"Fabric 1.20.1","loaderVersion":null,"available":false})j");
}

TEST_F(LoaderCommandsTest, PreviewOptionsRecordRules) {
  const std::string p = "invalid args `options` for command `preview_version`: ";
  // Fields that are present are type-checked before absent ones are reported: {"mcVersion": 5}
  // complains about the integer, not about the absent loader. Null is refused for loader, although
  // the preview test above accepts it for loaderVersion.
  struct Case {
    Json args;
    std::string text;
  } cases[] = {
      {Json::object(), p + "command preview_version missing required key options"},
      {preview(Json::object()), p + "missing field `loader`"},
      {preview({{"loader", "fabric"}}), p + "missing field `mcVersion`"},
      {preview({{"mcVersion", 5}}), p + "invalid type: integer `5`, expected a string"},
      {preview({{"loader", nullptr}, {"mcVersion", "1"}}), p + "invalid type: null, expected a string"},
      {preview({{"loader", "fabric"}, {"mcVersion", "1"}, {"loaderVersion", true}}),
       p + "invalid type: boolean `true`, expected a string"},
      {preview("fabric"), p + "invalid type: string \"fabric\", expected struct PreviewOptions"},
      {preview(Json::array({"fabric"})), p + "invalid length 1, expected struct PreviewOptions with 3 elements"},
      {preview(Json::array({"fabric", "1", nullptr, 4})), p + "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    commands::Answer a = call("preview_version", c.args);
    ASSERT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.value, c.text) << c.args;
  }
}

}  // namespace
}  // namespace telvar::loaders
