/*
 * Drives the settings record through the get_settings and save_settings commands of a TestCore,
 * with settings.json in its data folder as the shared state. Most tests put raw text into that
 * file, ask for the record and compare the answer with defaults taken from the core's config. The
 * answered gameDir and the folder from game_dir are checked separately, because one stored value
 * can give a different result in each. The file is read again after every rewrite, so one core can
 * serve several cases in a row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "data_folder.h"
#include "settings/settings.h"
#include "support/test_core.h"
#include "util/fs.h"

namespace telvar::settings {
namespace {

using test::TestCore;

// Bypasses save_settings so that malformed text can reach the reader. Binary mode keeps the bytes
// exact, and the temporary stream closes at the end of its statement, so the file is complete
// before the next command runs.
void write_settings(TestCore& tc, const std::string& text) {
  std::filesystem::create_directories(tc.data_dir());
  std::ofstream(tc.data_dir() / "settings.json", std::ios::binary) << text;
}

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only stand in a function that
// returns void.
Json get_settings(TestCore& tc) {
  commands::Answer a = tc.call("get_settings");
  EXPECT_TRUE(a.ok);
  return a.value;
}

// Reports the keys in the order the Json holds them. Json has to keep insertion order for this to
// match kTableOrder, which is not alphabetical.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The order in which get_settings answers the known keys. The literal 14 in the unknown-keys test
// is the length of this list, so both change together.
const std::vector<std::string> kTableOrder = {
    "gameDir", "modpackUrls",     "javaArgs",  "password", "openConsole",   "serverListUrl", "curseforgeProxyUrl",
    "memory",  "activeModpackId", "mcVersion", "loader",   "loaderVersion", "freePanorama",  "panoramaDim"};

TEST(Settings, MissingFileAnswersTheWholeRecordDefaults) {
  TestCore tc;
  Json s = get_settings(tc);
  EXPECT_EQ(keys_of(s), kTableOrder);
  const auto& c = tc.core->config;
  EXPECT_EQ(s["gameDir"], tc.default_game_dir.string());
  EXPECT_EQ(s["modpackUrls"], Json::array({c.community.default_server_list}));
  EXPECT_EQ(s["javaArgs"], "");
  EXPECT_EQ(s["password"], "");
  EXPECT_EQ(s["openConsole"], false);
  EXPECT_EQ(s["serverListUrl"], c.community.default_server_list);
  EXPECT_EQ(s["curseforgeProxyUrl"], c.community.default_curseforge_proxy);
  // Indexing a mutable Json with an absent key inserts null, so these checks alone would not show
  // that the keys were answered. The keys_of comparison above does that, and must run first.
  for (const char* k :
       {"memory", "activeModpackId", "mcVersion", "loader", "loaderVersion", "freePanorama", "panoramaDim"})
    EXPECT_TRUE(s[k].is_null()) << k;
  EXPECT_EQ(settings::game_dir(tc.core->config), tc.default_game_dir);
  EXPECT_TRUE(std::filesystem::is_directory(tc.default_game_dir));
}

// An empty object differs from a missing file: gameDir is answered as null instead of the default
// path, while modpackUrls still gets its default.
TEST(Settings, EmptyObjectReadsGameDirAsNullButTheFolderStaysTheDefault) {
  TestCore tc;
  write_settings(tc, "{}");
  Json s = get_settings(tc);
  EXPECT_TRUE(s["gameDir"].is_null());
  EXPECT_EQ(s["modpackUrls"], Json::array({tc.core->config.community.default_server_list}));
  EXPECT_EQ(settings::game_dir(tc.core->config), tc.default_game_dir);
}

// Trimming covers Unicode white space such as U+00A0 and U+3000 as well as ASCII. A value made
// only of white space trims to nothing and counts as unset, so the folder falls back to the
// default.
TEST(Settings, GameDirIsTrimmedForTheFolderButAnsweredAsStored) {
  TestCore tc;
  auto custom = tc.dir / "my games";
  write_settings(tc, Json{{"gameDir", " \t" + custom.string() + "\u00a0\n"}}.dump());
  EXPECT_EQ(get_settings(tc)["gameDir"], " \t" + custom.string() + "\u00a0\n");
  EXPECT_EQ(settings::game_dir(tc.core->config), custom);
  // The test body never makes this folder itself; it has to exist once the calls above have run.
  EXPECT_TRUE(std::filesystem::is_directory(custom));

  write_settings(tc, R"({"gameDir":" \u3000 "})");
  EXPECT_EQ(get_settings(tc)["gameDir"], " \u3000 ");
  EXPECT_EQ(settings::game_dir(tc.core->config), tc.default_game_dir);
}

// A stored null is kept as a value here, and only absence brings the default. This holds per key:
// the next test shows null refused for javaArgs, modpackUrls and serverListUrl.
TEST(Settings, ProxyNullStaysNullWhileAMissingKeyTakesTheDefault) {
  TestCore tc;
  write_settings(tc, R"({"curseforgeProxyUrl":null})");
  EXPECT_TRUE(get_settings(tc)["curseforgeProxyUrl"].is_null());
  write_settings(tc, R"({"memory":8})");
  EXPECT_EQ(get_settings(tc)["curseforgeProxyUrl"], tc.core->config.community.default_curseforge_proxy);
  EXPECT_EQ(get_settings(tc)["memory"], 8);
}

TEST(Settings, OneBadValueLosesTheWholeFile) {
  TestCore tc;
  auto custom = (tc.dir / "custom").string();
  // memory must be written as an integer from 0 to 4294967295: 4.0 and 4e0 are refused although
  // their value is whole, and 4294967296 is one past the end.
  const std::string bad[] = {
      R"("memory":4.0)",      R"("memory":4e0)",         R"("memory":-1)",          R"("memory":4294967296)",
      R"("openConsole":"1")", R"("javaArgs":null)",      R"("modpackUrls":null)",   R"("modpackUrls":["a",1])",
      R"("panoramaDim":1.5)", R"("freePanorama":"yes")", R"("serverListUrl":null)", R"("gameDir":5)",
  };
  for (const auto& member : bad) {
    SCOPED_TRACE(member);
    // The custom gameDir is the probe: it would show up in the answer if the reader dropped only
    // the bad member. Dumping it through Json adds the quotes and escapes a path needs.
    write_settings(tc, "{\"gameDir\":" + Json(custom).dump() + "," + member + "}");
    Json s = get_settings(tc);
    EXPECT_EQ(s["gameDir"], tc.default_game_dir.string());
    EXPECT_EQ(settings::game_dir(tc.core->config), tc.default_game_dir);
  }
  // The upper bound itself is fine.
  write_settings(tc, R"({"memory":4294967295,"panoramaDim":0})");
  // memory would read as null had panoramaDim 0 been refused, so this one check covers both
  // values.
  EXPECT_EQ(get_settings(tc)["memory"], 4294967295u);
}

TEST(Settings, ShapesTheReaderRefuses) {
  TestCore tc;
  // The enclosing object counts as a level too: 127 arrays inside it make 128 and are refused, 126
  // make 127 and pass.
  std::string deep;
  for (int i = 0; i < 127; ++i) deep += "[";
  for (int i = 0; i < 127; ++i) deep += "]";
  std::string deep_ok;
  for (int i = 0; i < 126; ++i) deep_ok += "[";
  for (int i = 0; i < 126; ++i) deep_ok += "]";
  const std::pair<std::string, bool> cases[] = {
      {"\xEF\xBB\xBF{\"memory\":2}", false},   // byte-order mark
      {R"({"memory":2}{"memory":3})", false},  // two objects
      {R"({"memory":2} x)", false},            // trailing data
      {R"([{"memory":2}])", false},            // not an object
      {"null", false},
      {R"({"memory":2,"memory":3})", false},           // a known key twice
      {"{\"gameDir\":\"\xff\"}", false},               // not UTF-8
      {"{\"memory\":2,\"x\":" + deep + "}", false},    // 128 levels
      {"{\"memory\":2,\"x\":" + deep_ok + "}", true},  // 127 levels
      {" \r\n\t{\"memory\":2} \n", true},              // white space around
      {R"({"extra":1,"extra":2,"memory":2})", true},   // an unknown key twice: the last wins
  };
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    write_settings(tc, text);
    Json s = get_settings(tc);
    // memory has no default, so null here means that the whole text was refused; the accepted
    // texts all carry a memory of 2.
    EXPECT_EQ(s["memory"].is_null(), !accepted);
  }
  write_settings(tc, R"({"extra":1,"extra":2})");
  EXPECT_EQ(get_settings(tc)["extra"], 2);
}

TEST(Settings, UnknownKeysComeAfterTheKnownOnesAndSurviveARoundTrip) {
  TestCore tc;
  write_settings(tc, R"({"zeta":{"b":1,"a":[true]},"GameDir":"x","memory":6,"theme":"dark"})");
  Json s = get_settings(tc);
  auto keys = keys_of(s);
  // Has to be fatal, since the next line steps 14 places from begin(). The three extra keys are
  // zeta, GameDir and theme.
  ASSERT_EQ(keys.size(), kTableOrder.size() + 3);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 14), kTableOrder);
  EXPECT_EQ(s["GameDir"], "x");  // letter case differs: not the known key
  EXPECT_TRUE(s["gameDir"].is_null());
  EXPECT_EQ(s["theme"], "dark");

  // What the page does: read, change two keys, send the whole object back.
  s["memory"] = 10;
  // The object sent back also holds the nulls and defaults that the read filled in. The reader
  // must accept them all, or memory would not come back as 10.
  ASSERT_TRUE(tc.call("save_settings", Json{{"settings", s}}).ok);
  Json again = get_settings(tc);
  EXPECT_EQ(again["memory"], 10);
  EXPECT_EQ(again["theme"], "dark");
  // Saving sorts nested keys as well, so zeta, first written as b then a, comes back as a then b.
  EXPECT_EQ(again["zeta"], Json::parse(R"({"a":[true],"b":1})"));
}

// Byte order puts capitals before small letters, so Zed precedes gameDir and B precedes a. Array
// elements keep their places, ü is written as itself rather than as an escape, and no newline ends
// the file.
TEST(Settings, SaveWritesPrettyWithKeysInByteOrderAtEveryLevel) {
  TestCore tc;
  Json v = Json::parse(R"({"memory":8,"gameDir":"D","Zed":1,"nested":{"b":"ü","B":2,"a":[{"y":1,"x":2}]}})");
  ASSERT_TRUE(tc.call("save_settings", Json{{"settings", v}}).ok);
  auto text = read_file(tc.data_dir() / "settings.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"Zed\": 1,\n"
            "  \"gameDir\": \"D\",\n"
            "  \"memory\": 8,\n"
            "  \"nested\": {\n"
            "    \"B\": 2,\n"
            "    \"a\": [\n"
            "      {\n"
            "        \"x\": 2,\n"
            "        \"y\": 1\n"
            "      }\n"
            "    ],\n"
            "    \"b\": \"ü\"\n"
            "  }\n"
            "}");
}

// Saving does not check the shape: null is stored as such, and the reader then treats it like a
// missing file. Leaving the settings argument out is a different case and fails the command.
TEST(Settings, SaveTakesAnyValueAndNullReadsAsDefaults) {
  TestCore tc;
  ASSERT_TRUE(tc.call("save_settings", Json{{"settings", nullptr}}).ok);
  EXPECT_EQ(*read_file(tc.data_dir() / "settings.json"), "null");
  EXPECT_EQ(get_settings(tc)["gameDir"], tc.default_game_dir.string());
  commands::Answer missing = tc.call("save_settings", Json::object());
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value.get<std::string>(),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
}

// The second save meets an existing file, so it exercises replacement and not just creation.
TEST(Settings, SaveReplacesTheFileWholeAndLeavesNoTemporaryFiles) {
  TestCore tc;
  ASSERT_TRUE(tc.call("save_settings", Json{{"settings", Json{{"memory", 1}}}}).ok);
  ASSERT_TRUE(tc.call("save_settings", Json{{"settings", Json{{"memory", 2}}}}).ok);
  EXPECT_EQ(get_settings(tc)["memory"], 2);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(tc.data_dir())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
  struct stat st;
  ASSERT_EQ(::stat((tc.data_dir() / "settings.json").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; 0600 leaves read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Settings, WithoutARoamingFolderEverythingUsesDotData) {
  TestCore tc;
  tc.core->config.folders.roaming.reset();
  EXPECT_EQ(data_dir(tc.core->config), std::filesystem::path("./data"));
  // The working folder of the tests has no "data" folder.
  std::error_code ec;
  // With a ./data folder present the save could succeed and write into the working folder, so the
  // failure is only checked when there is none.
  if (!std::filesystem::exists("./data", ec)) {
    commands::Answer a = tc.call("save_settings", Json{{"settings", Json::object()}});
    ASSERT_FALSE(a.ok);
    // rfind with position 0 can match only at the start, which makes this a prefix test; text may
    // follow the prefix.
    EXPECT_EQ(a.value.get<std::string>().rfind("ayarlar kaydedilemedi: No such file or directory (os error 2)", 0), 0u)
        << a.value;
    // Reading does not fail where saving did: without a file the defaults are answered.
    EXPECT_EQ(get_settings(tc)["gameDir"], tc.default_game_dir.string());
  }
}

}  // namespace
}  // namespace telvar::settings
