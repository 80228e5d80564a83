/*
 * Checks the argument list that starts the game and the masked copy of it. The tests take one
 * sample input, change a few fields, build the list and look at fixed positions. Without extra JVM
 * options it has 24 entries: heap sizes at 0 and 1, the natives folder at 2, the class path at 3
 * and 4, the main class at 5, then nine pairs of flag and value. Extra JVM options go in at 5 and
 * move everything after them. The input only points to the version document, so the document has
 * to live until the list is built.
 */
#include <gtest/gtest.h>

#include "launch/command_line.h"
#include "platform/profile.h"

namespace telvar::launch {
namespace {

namespace fs = std::filesystem;

// Keeps the address of version_json, not a copy, so the caller's document must outlive the
// returned input. Memory, the player's JVM options and the logging option stay unset, and tests
// that need them fill them in.
LaunchArgumentsInput sample_input(const Json& version_json) {
  LaunchArgumentsInput in;
  in.game_version = "1.20.1";
  in.game_dir = "/home/p/Games/TELVAR";
  in.natives_dir = "/home/p/Games/TELVAR/natives/1.20.1";
  in.jars = {"/g/libraries/a.jar", "/g/libraries/b.jar", "/g/versions/1.20.1/1.20.1.jar"};
  in.classpath_separator = ':';
  in.main_class = "net.minecraft.client.main.Main";
  in.version_json = &version_json;
  in.player_name = "Steve";
  in.uuid = "11111111-2222-3333-4444-555555555555";
  in.access_token = "secret-token";
  in.user_type = "msa";
  return in;
}

TEST(LaunchCommandLine, FullListInOrder) {
  // The mainClass in the document differs from the one in the input, which shows that the builder
  // takes the main class from the input alone.
  const Json version = Json::parse(R"({"assetIndex": {"id": "5", "url": "x"}, "mainClass": "ignored"})");
  auto args = launch::build_launch_arguments(sample_input(version));
  const std::vector<std::string> expected = {
      "-Xmx4G",
      "-Xms2G",
      "-Djava.library.path=/home/p/Games/TELVAR/natives/1.20.1",
      "-cp",
      "/g/libraries/a.jar:/g/libraries/b.jar:/g/versions/1.20.1/1.20.1.jar",
      "net.minecraft.client.main.Main",
      "--username",
      "Steve",
      "--version",
      "1.20.1",
      "--gameDir",
      "/home/p/Games/TELVAR",
      "--assetsDir",
      "/home/p/Games/TELVAR/assets",
      "--assetIndex",
      "5",
      "--uuid",
      "11111111-2222-3333-4444-555555555555",
      "--accessToken",
      "secret-token",
      "--userType",
      "msa",
      "--versionType",
      "release",
  };
  EXPECT_EQ(args, expected);
  EXPECT_EQ(args.size(), 24u);
}

// The version's logging option comes after the player's own JVM options, last before the
// main class, so that it is the one in force.
TEST(LaunchCommandLine, LoggingOptionIsTheLastJvmOption) {
  const Json version = Json::parse(R"({"assetIndex": {"id": "5"}})");
  LaunchArgumentsInput in = sample_input(version);
  in.java_args = "-Dlog4j.configurationFile=mine.xml -XX:+UseG1GC";
  in.logging_argument = "-Dlog4j.configurationFile=/g/assets/log_configs/client-1.12.xml";
  auto args = build_launch_arguments(in);
  // The 24 basic entries plus two player options and one logging option. The main class moves from
  // 5 to 8.
  ASSERT_EQ(args.size(), 27u);
  EXPECT_EQ(args[5], "-Dlog4j.configurationFile=mine.xml");
  EXPECT_EQ(args[6], "-XX:+UseG1GC");
  EXPECT_EQ(args[7], "-Dlog4j.configurationFile=/g/assets/log_configs/client-1.12.xml");
  EXPECT_EQ(args[8], "net.minecraft.client.main.Main");
}

// Entry 4 is the value of -cp. The paths are joined as given: switching the separator to a colon
// leaves the backslashes and drive letters alone.
TEST(LaunchCommandLine, ClassPathUsesTheProfileSeparator) {
  const Json version = Json::object();
  auto in = sample_input(version);
  in.classpath_separator = platform::windows_profile().classpath_separator;
  in.jars = {"C:\\g\\a.jar", "C:\\g\\b.jar"};
  EXPECT_EQ(launch::build_launch_arguments(in)[4], "C:\\g\\a.jar;C:\\g\\b.jar");
  in.classpath_separator = platform::linux_profile().classpath_separator;
  EXPECT_EQ(launch::build_launch_arguments(in)[4], "C:\\g\\a.jar:C:\\g\\b.jar");
  in.jars = {"/only.jar"};
  EXPECT_EQ(launch::build_launch_arguments(in)[4], "/only.jar");
  in.jars = {};
  // An empty list still yields an empty argument. Dropping it would make Java take the main class
  // as the value of -cp.
  EXPECT_EQ(launch::build_launch_arguments(in)[4], "");
  // Nothing is removed or de-duplicated.
  in.jars = {"/a.jar", "/a.jar"};
  EXPECT_EQ(launch::build_launch_arguments(in)[4], "/a.jar:/a.jar");
}

// The upper size is the memory setting, 4 when unset. The starting size is half of it, rounded
// down but at least 1: 5 gives 2, 1 gives 0 and is raised to 1, and 4294967295 gives 2147483647
// without overflow.
TEST(LaunchCommandLine, HeapSizes) {
  struct Case {
    std::optional<uint32_t> memory;
    const char* xmx;
    const char* xms;
  };
  const Case cases[] = {
      {std::nullopt, "-Xmx4G", "-Xms2G"},
      {0, "-Xmx0G", "-Xms1G"},
      {1, "-Xmx1G", "-Xms1G"},
      {2, "-Xmx2G", "-Xms1G"},
      {3, "-Xmx3G", "-Xms1G"},
      {4, "-Xmx4G", "-Xms2G"},
      {5, "-Xmx5G", "-Xms2G"},
      {16, "-Xmx16G", "-Xms8G"},
      {4294967295u, "-Xmx4294967295G", "-Xms2147483647G"},
  };
  const Json version = Json::object();
  for (const auto& c : cases) {
    auto in = sample_input(version);
    in.memory = c.memory;
    auto args = launch::build_launch_arguments(in);
    EXPECT_EQ(args[0], c.xmx);
    EXPECT_EQ(args[1], c.xms);
  }
}

// Several of these separators take two or three bytes in UTF-8, so the text has to be cut by code
// points, not bytes. Input that is unset, empty or only white space adds no argument, not an empty
// one.
TEST(LaunchCommandLine, JavaArgsAreCutAtUnicodeWhiteSpace) {
  struct Case {
    std::optional<std::string> java_args;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"-Xss1M  \t-XX:+UseG1GC", {"-Xss1M", "-XX:+UseG1GC"}},
      // Quotes mean nothing: a quoted value with a blank inside is cut in two.
      {"-Dname=\"a b\" -Dq=\"", {"-Dname=\"a", "b\"", "-Dq=\""}},
      // No-break space, next line, em space, ideographic space, line and form feeds.
      {"\u00A0-Da\u0085-Db\u2003-Dc\u3000-Dd\n\r\f\v-De ", {"-Da", "-Db", "-Dc", "-Dd", "-De"}},
      // Zero-width space is not white space.
      {"-Da\u200B-Db", {"-Da\u200B-Db"}},
      {std::nullopt, {}},
      {"", {}},
      {" \t\u00A0\u2028 ", {}},
  };
  const Json version = Json::object();
  for (const auto& c : cases) {
    auto in = sample_input(version);
    in.java_args = c.java_args;
    auto args = launch::build_launch_arguments(in);
    // Stops the test on a wrong count, because the slice below would otherwise run past the end of
    // the list.
    ASSERT_EQ(args.size(), 24u + c.pieces.size());
    // The pieces start at 5, right after the class path, so with n pieces the main class stands at
    // 5 + n.
    std::vector<std::string> got(args.begin() + 5, args.begin() + 5 + static_cast<long>(c.pieces.size()));
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(args[4], "/g/libraries/a.jar:/g/libraries/b.jar:/g/versions/1.20.1/1.20.1.jar");
    EXPECT_EQ(args[5 + c.pieces.size()], "net.minecraft.client.main.Main");
    EXPECT_EQ(args[6 + c.pieces.size()], "--username");
  }
}

// Only a string id inside an assetIndex object is used. The number 5 is not turned into "5", and a
// document that is an array is accepted and falls back like the rest.
TEST(LaunchCommandLine, AssetIndexFallsBackToTheGameVersion) {
  const char* versions[] = {
      R"({})", R"({"assetIndex": {"id": 5}})", R"({"assetIndex": {"url": "x"}})", R"({"assetIndex": "5"})", R"([])",
  };
  for (const char* v : versions) {
    const Json version = Json::parse(v);
    auto args = launch::build_launch_arguments(sample_input(version));
    EXPECT_EQ(args[14], "--assetIndex");
    EXPECT_EQ(args[15], "1.20.1") << v;
  }
  auto in = sample_input(Json());
  // A null document takes the same fallback. It also replaces the address of the temporary above,
  // which is gone by now, so this must come before the list is built.
  in.version_json = nullptr;
  EXPECT_EQ(launch::build_launch_arguments(in)[15], "1.20.1");
}

// Each byte that cannot be decoded becomes one U+FFFD: 0xFF and 0xFE give two. 0xC3 opens a
// two-byte character that has no second byte, at the end of the path as well as before "/assets",
// and gives one.
TEST(LaunchCommandLine, InvalidPathBytesBecomeReplacementCharacters) {
  const Json version = Json::object();
  auto in = sample_input(version);
  in.jars = {fs::path(std::string("/g/bad\xff\xfe.jar")), "/g/good.jar"};
  in.game_dir = fs::path(std::string("/g/\xc3"));
  auto args = launch::build_launch_arguments(in);
  EXPECT_EQ(args[4], "/g/bad\uFFFD\uFFFD.jar:/g/good.jar");
  EXPECT_EQ(args[11], "/g/\uFFFD");
  EXPECT_EQ(args[13], "/g/\uFFFD/assets");
  EXPECT_EQ(launch::path_list_to_strings({fs::path(std::string("a\x80")), "b"}),
            (std::vector<std::string>{"a\uFFFD", "b"}));
}

// An argument is masked only when it equals the token or the uuid as a whole. The player name and
// the JVM options here merely contain those texts, so they come through unchanged.
TEST(LaunchCommandLine, MaskingReplacesOnlyWholeTokenAndUuid) {
  const Json version = Json::object();
  auto in = sample_input(version);
  in.player_name = "secret-token-holder";
  in.java_args = "-Dsecret-token -Dx=11111111-2222-3333-4444-555555555555";
  const auto args = launch::build_launch_arguments(in);
  const auto masked = launch::redact_launch_args(args, in.access_token, in.uuid);
  ASSERT_EQ(masked.size(), args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == in.access_token || args[i] == in.uuid) {
      EXPECT_EQ(masked[i], "[REDACTED]");
    } else {
      EXPECT_EQ(masked[i], args[i]) << i;
    }
  }
  // Returns the entry after a flag. The flag must be in the list with a value behind it, since the
  // result of the search is not checked.
  auto at = [&](const std::string& flag) {
    auto it = std::find(masked.begin(), masked.end(), flag);
    return *(it + 1);
  };
  EXPECT_EQ(at("--uuid"), "[REDACTED]");
  EXPECT_EQ(at("--accessToken"), "[REDACTED]");
  EXPECT_EQ(at("--username"), "secret-token-holder");
  // The list the process gets is unchanged.
  EXPECT_EQ(args[args.size() - 5], "secret-token");
}

// Matching looks at the text alone, not at the flag before it, so a player named like the token is
// masked too. "-Xmx0G" and "00" contain the zero but do not equal it.
TEST(LaunchCommandLine, DefaultTokenMasksEveryArgumentThatIsExactlyZero) {
  const Json version = Json::object();
  auto in = sample_input(version);
  in.player_name = "0";
  in.access_token = "0";
  in.memory = 0;
  const auto masked = launch::redact_launch_args(launch::build_launch_arguments(in), "0", in.uuid);
  EXPECT_EQ(masked[7], "[REDACTED]");  // the player name
  EXPECT_EQ(masked[0], "-Xmx0G");
  EXPECT_EQ(launch::redact_launch_arg("00", "0", "u"), "00");
  EXPECT_EQ(launch::redact_launch_arg("u", "0", "u"), "[REDACTED]");
  EXPECT_EQ(launch::redact_launch_arg("", "0", "u"), "");
}

}  // namespace
}  // namespace telvar::launch
