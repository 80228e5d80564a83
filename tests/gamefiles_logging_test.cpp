// The logging configuration a version names: its file checked like any game file below
// assets/log_configs, and its JVM option with the file's path.
#include <gtest/gtest.h>

#include "gamefiles/gamefiles.h"
#include "support/game_services.h"
#include "support/test_core.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::gamefiles {
namespace {

using test::GameServices;
using test::TestCore;

// Hands ensure_logging_config version documents built by logging_of and checks the returned
// option, the file on disk and the requests made. The served bytes and their path are shared
// constants, so digest, size and address agree unless a test breaks that on purpose. In the first
// test the steps build on each other: the file the first call fetches is found in place by the
// second and overwritten before the third.
const std::string kConfig = "<Configuration status=\"WARN\"><Appenders/></Configuration>\n";
const std::string kConfigPath = "/v1/objects/abc/client-1.12.xml";

// The size is that of kConfig whatever digest or id is passed. The id becomes the file name below
// log_configs, and ${path} stays literal here because the tested code has to replace it.
Json logging_of(const std::string& url, const std::string& sha1, const std::string& id = "client-1.12.xml") {
  return Json{{"logging",
               {{"client",
                 {{"argument", "-Dlog4j.configurationFile=${path}"},
                  {"file", {{"id", id}, {"sha1", sha1}, {"size", kConfig.size()}, {"url", url}}},
                  {"type", "log4j2-xml"}}}}}};
}

TEST(GameLogging, ConfigIsDownloadedCheckedAndNamedInTheOption) {
  TestCore tc;
  GameServices svc;
  svc.apply(tc.core->config);
  const fs::path game = tc.dir / "game";
  const fs::path target = game / "assets" / "log_configs" / "client-1.12.xml";
  svc.meta.serve(kConfigPath, kConfig);
  svc.mirror.serve(kConfigPath, kConfig);
  const Json version = logging_of(svc.meta.base() + kConfigPath, sha1_hex(kConfig));

  // Through the mirror first, as every game file.
  auto arg = ensure_logging_config({*tc.core, game, {}, true}, version);
  ASSERT_TRUE(arg.ok()) << arg.error();
  ASSERT_TRUE(arg->has_value());
  EXPECT_EQ(**arg, "-Dlog4j.configurationFile=" + target.string());
  EXPECT_EQ(*read_file(target), kConfig);
  EXPECT_EQ(svc.mirror.count(kConfigPath), 1u);
  // The official service holds the file too, so zero requests there means the mirror's good answer
  // ended the search.
  EXPECT_EQ(svc.meta.count(kConfigPath), 0u);

  // In place and matching: nothing is asked for.
  arg = ensure_logging_config({*tc.core, game, {}, false}, version);
  ASSERT_TRUE(arg.ok());
  // Counts run on through the test: the 1 is still the first call's mirror request.
  EXPECT_EQ(svc.meta.count(kConfigPath) + svc.mirror.count(kConfigPath), 1u);

  // Wrong bytes are never kept: the launch fails.
  ASSERT_TRUE(write_file(target, "tampered").ok());
  // The mirror still serves the good bytes, so this call must run with the mirror off for the
  // mismatch to count.
  svc.meta.serve(kConfigPath, "<Configuration>lookup</Configuration>");
  arg = ensure_logging_config({*tc.core, game, {}, false}, version);
  EXPECT_FALSE(arg.ok());
  EXPECT_NE(*read_file(target), "<Configuration>lookup</Configuration>");
}

TEST(GameLogging, VersionsWithoutAUsableConfigGetNoOption) {
  TestCore tc;
  GameServices svc;
  svc.apply(tc.core->config);
  const fs::path game = tc.dir / "game";
  const std::string url = svc.meta.base() + kConfigPath;
  Json no_argument = logging_of(url, sha1_hex(kConfig));
  no_argument["logging"]["client"].erase("argument");
  // In order: no logging, no client, a client that is no object, no argument, an id that climbs
  // out of the folder, and an empty id. Each gives success without a value, so a launch can go on
  // without the option.
  const Json cases[] = {
      Json::object(),
      Json{{"logging", Json::object()}},
      Json{{"logging", {{"client", "x"}}}},
      no_argument,
      logging_of(url, sha1_hex(kConfig), "../escape.xml"),
      logging_of(url, sha1_hex(kConfig), ""),
  };
  for (const Json& version : cases) {
    auto arg = ensure_logging_config({*tc.core, game, {}, false}, version);
    ASSERT_TRUE(arg.ok()) << version.dump();
    EXPECT_FALSE(arg->has_value()) << version.dump();
  }
  // The last cases carry a complete address and digest, so no request shows that the id is judged
  // before downloading.
  EXPECT_EQ(svc.total_requests(), 0u);
  EXPECT_FALSE(fs::exists(game / "assets"));
}

}  // namespace
}  // namespace telvar::gamefiles
