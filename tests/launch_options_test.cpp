/*
 * Pins down how launch options are read from JSON: which inputs are accepted, which values missing
 * fields take, and the exact text of each listed refusal. Most tests go through one small helper
 * that parses the text and hands the value to parse_launch_options, then look at either the fields
 * or the error. Options may come as an object or as an array of nine positions, and both forms are
 * covered. The last test runs the same parser through commands::Args, where a refusal gains a
 * prefix naming the argument and the command.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "launch/options.h"

namespace telvar {
namespace {

// The literals passed here are all well-formed JSON, so a refusal seen by a test comes from
// parse_launch_options and not from the text parser.
Result<launch::LaunchOptions> read(const std::string& json_text) {
  return launch::parse_launch_options(Json::parse(json_text));
}

TEST(LaunchOptions, MinimalObjectTakesTheDefaults) {
  auto o = read(R"({"loader": "fabric", "mcVersion": "1.20.1"})");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->loader, "fabric");
  EXPECT_EQ(o->mcVersion, "1.20.1");
  EXPECT_EQ(o->memory_or_default(), 4u);
  EXPECT_FALSE(o->open_console());
  EXPECT_FALSE(o->close_on_launch());
  // The default shows up only in the accessor's text. The field itself stays empty, so code can
  // still tell "not given" from a choice of "mirror".
  EXPECT_EQ(o->download_mirror_text(), "mirror");
  EXPECT_FALSE(o->downloadMirror.has_value());
  EXPECT_FALSE(o->fabricLoaderVersion.has_value());
  EXPECT_FALSE(o->javaArgs.has_value());
}

TEST(LaunchOptions, EveryFieldIsReadUnchanged) {
  // Spaces at the ends and the double space in javaArgs must survive, so nothing is trimmed or
  // normalised. The last two keys are unknown and ignored: "Loader" holds a number, which would be
  // refused if keys were matched without regard to case.
  auto o = read(R"({"loader": " Fabric", "mcVersion": " 1.20.1 ", "memory": 8, "forgeVersion": "47.2.0",
                    "fabricLoaderVersion": "0.15.11", "javaArgs": "-Xss1M  -Dx=y", "openConsole": true,
                    "closeOnLaunch": true, "downloadMirror": "Official", "gameDir": "/elsewhere", "Loader": 5})");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->loader, " Fabric");
  EXPECT_EQ(o->mcVersion, " 1.20.1 ");
  EXPECT_EQ(o->memory, 8u);
  EXPECT_EQ(o->forgeVersion, "47.2.0");
  EXPECT_EQ(o->fabricLoaderVersion, "0.15.11");
  EXPECT_EQ(o->javaArgs, "-Xss1M  -Dx=y");
  EXPECT_TRUE(o->open_console());
  EXPECT_TRUE(o->close_on_launch());
  EXPECT_EQ(o->downloadMirror, "Official");
}

TEST(LaunchOptions, NullCountsAsMissingForOptionalFields) {
  // Covers the seven optional fields at once. The two required ones do not get this treatment: a
  // null loader or mcVersion is refused as a wrong type in RefusalTexts.
  auto o = read(R"({"loader": "vanilla", "mcVersion": "1.8.9", "memory": null, "forgeVersion": null,
                    "fabricLoaderVersion": null, "javaArgs": null, "openConsole": null, "closeOnLaunch": null,
                    "downloadMirror": null})");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->memory_or_default(), 4u);
  EXPECT_FALSE(o->open_console());
  EXPECT_FALSE(o->close_on_launch());
  EXPECT_EQ(o->download_mirror_text(), "mirror");
}

TEST(LaunchOptions, MemoryBounds) {
  // 4294967295 is 2^32 - 1, the largest u32. One more is refused in RefusalTexts.
  auto max = read(R"({"loader": "x", "mcVersion": "1", "memory": 4294967295})");
  ASSERT_TRUE(max.ok()) << max.error();
  EXPECT_EQ(max->memory, 4294967295u);
  // Zero is a given value and is stored as 0, not treated as missing.
  auto zero = read(R"({"loader": "x", "mcVersion": "1", "memory": 0})");
  ASSERT_TRUE(zero.ok()) << zero.error();
  EXPECT_EQ(zero->memory, 0u);
}

struct Refusal {
  const char* input;
  const char* text;
};

TEST(LaunchOptions, RefusalTexts) {
  // Two wordings are kept apart: a wrong JSON type is an "invalid type", while an integer outside
  // u32, such as -1 or 4294967296, is an "invalid value". 4.0 counts as floating point although it
  // is whole. For byte order, "closeOnLaunch" sorts before "memory", so its error wins even when
  // memory is written first. In arrays an element error comes before the length check: the
  // eight-element array with 2.5 reports the 2.5.
  const Refusal cases[] = {
      {R"({"loader": "x", "mcVersion": "1", "memory": 8.5})", "invalid type: floating point `8.5`, expected u32"},
      {R"({"loader": "x", "mcVersion": "1", "memory": 4.0})", "invalid type: floating point `4.0`, expected u32"},
      {R"({"loader": "x", "mcVersion": "1", "memory": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"loader": "x", "mcVersion": "1", "memory": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"loader": "x", "mcVersion": "1", "memory": "8"})", "invalid type: string \"8\", expected u32"},
      {R"({"loader": "x", "mcVersion": "1", "closeOnLaunch": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"loader": "x", "mcVersion": "1", "openConsole": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"loader": "x", "mcVersion": "1", "downloadMirror": false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"loader": "x", "mcVersion": "1", "javaArgs": ["-Xss1M"]})", "invalid type: sequence, expected a string"},
      {R"({"loader": "x", "mcVersion": "1", "forgeVersion": {}})", "invalid type: map, expected a string"},
      {R"({})", "missing field `loader`"},
      {R"({"gameDir": "x"})", "missing field `loader`"},
      {R"({"mcVersion": "1.20.1"})", "missing field `loader`"},
      {R"({"loader": "fabric"})", "missing field `mcVersion`"},
      {R"({"loader": null, "mcVersion": "1"})", "invalid type: null, expected a string"},
      {R"({"loader": "x", "mcVersion": null})", "invalid type: null, expected a string"},
      {R"({"loader": 5, "mcVersion": "1"})", "invalid type: integer `5`, expected a string"},
      // Keys are converted in byte order, not in the order they were written.
      {R"({"memory": 1.5, "closeOnLaunch": "yes", "loader": "x", "mcVersion": "1"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"mcVersion": 1, "loader": 2})", "invalid type: integer `2`, expected a string"},
      {R"({"openConsole": "no", "mcVersion": 1})", "invalid type: integer `1`, expected a string"},
      // A value refused before the required fields are checked.
      {R"({"memory": -3})", "invalid value: integer `-3`, expected u32"},
      // Neither object nor array.
      {R"("fabric")", "invalid type: string \"fabric\", expected struct LaunchOptions"},
      {R"(7)", "invalid type: integer `7`, expected struct LaunchOptions"},
      {R"(null)", "invalid type: null, expected struct LaunchOptions"},
      {R"(true)", "invalid type: boolean `true`, expected struct LaunchOptions"},
      // Arrays.
      {R"([])", "invalid length 0, expected struct LaunchOptions with 9 elements"},
      {R"(["fabric", "1.20.1", 4, null, null, null, null, null])",
       "invalid length 8, expected struct LaunchOptions with 9 elements"},
      {R"(["fabric", "1.20.1", 4, null, null, null, null, null, null, null])",
       "invalid length 10, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"([null, "1", null, null, null, null, null, null, null])", "invalid type: null, expected a string"},
      {R"(["x", "1", 2.5, null, null, null, null, null])", "invalid type: floating point `2.5`, expected u32"},
  };
  for (const auto& c : cases) {
    auto o = read(c.input);
    // Stops the test at the first input that is accepted, since there is no error text to compare
    // then. The streamed input tells which row failed.
    ASSERT_FALSE(o.ok()) << c.input;
    EXPECT_EQ(o.error(), c.text) << c.input;
  }
}

TEST(LaunchOptions, NineElementArrayInFieldOrder) {
  // Position alone decides the field: loader, mcVersion, memory, forgeVersion,
  // fabricLoaderVersion, javaArgs, openConsole, closeOnLaunch, downloadMirror. Reordering them
  // would silently change what an array means.
  auto o = read(R"(["fabric", "1.20.1", 6, "47.1", "0.15.0", "-Xss2M", true, false, "official"])");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->loader, "fabric");
  EXPECT_EQ(o->mcVersion, "1.20.1");
  EXPECT_EQ(o->memory, 6u);
  EXPECT_EQ(o->forgeVersion, "47.1");
  EXPECT_EQ(o->fabricLoaderVersion, "0.15.0");
  EXPECT_EQ(o->javaArgs, "-Xss2M");
  EXPECT_EQ(o->openConsole, true);
  EXPECT_EQ(o->closeOnLaunch, false);
  EXPECT_EQ(o->downloadMirror, "official");

  // An array cannot leave out trailing fields, because eight elements are refused. Null holds the
  // place of an optional field and gives the same defaults as a missing key.
  auto nulls = read(R"(["vanilla", "1.8.9", null, null, null, null, null, null, null])");
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_EQ(nulls->memory_or_default(), 4u);
  EXPECT_EQ(nulls->download_mirror_text(), "mirror");
}

TEST(LaunchOptions, RefusalsAreWrappedByTheCommandLayer) {
  // Takes the path of a real command: the whole payload goes into Args, and record picks out
  // "options" and runs the parser on it.
  auto read_args = [](Json payload) {
    commands::Args args("launch", std::move(payload));
    return args.record<launch::LaunchOptions>("options", launch::parse_launch_options);
  };
  auto missing_field = read_args(Json::parse(R"({"options": {"mcVersion": "1.20.1"}})"));
  ASSERT_FALSE(missing_field.ok());
  EXPECT_EQ(missing_field.error(), "invalid args `options` for command `launch`: missing field `loader`");

  // Here the "options" key itself is absent, so the inner text comes from the command layer. The
  // prefix is the same as for a refusal by the parser.
  auto missing_key = read_args(Json::object());
  ASSERT_FALSE(missing_key.ok());
  EXPECT_EQ(missing_key.error(),
            "invalid args `options` for command `launch`: command launch missing required key options");

  auto ok = read_args(Json::parse(R"({"options": {"loader": "fabric", "mcVersion": "1.20.1"}})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->mcVersion, "1.20.1");
}

}  // namespace
}  // namespace telvar
