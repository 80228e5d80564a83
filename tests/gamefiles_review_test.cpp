// Failure texts of single-file downloads for answers that are final without being 2xx.
#include <gtest/gtest.h>

#include "gamefiles/downloads.h"
#include "support/game_services.h"
#include "support/test_core.h"
#include "util/fs.h"

namespace telvar::gamefiles {
namespace {

using test::GameServices;
using test::TestCore;

TEST(DownloadStatusTexts, FinalAnswersOutsideTwoHundredsNameTheirStatus) {
  TestCore tc;
  GameServices svc;
  Config& cfg = tc.core->config;
  svc.apply(cfg);
  const fs::path dir = tc.dir / "game";
  // A redirect status without a Location is the final answer; like any other status outside
  // 200 to 299 it is named in the text, whether or not it carries a body.
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {"/found.jar", 302, "moved somewhere", "302 Found"},
      {"/choices.jar", 300, "pick one", "300 Multiple Choices"},
      {"/empty302.jar", 302, "", "302 Found"},
      {"/gone.jar", 410, "gone", "410 Gone"},
      {"/busy.jar", 503, "later", "503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    svc.libraries.on(c.path, [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    const std::string url = svc.libraries.base() + c.path;
    const fs::path target = dir / (std::string(c.path).substr(1));
    Status st = download_file(cfg, url, target, std::nullopt, false);
    ASSERT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error(), "Не удалось скачать файл " + target.string() + ": HTTP " + c.text + " (" + url + ")")
        << c.path;
    EXPECT_EQ(svc.libraries.count(c.path), 2u) << c.path;
    EXPECT_FALSE(path_exists(target)) << c.path;
    EXPECT_FALSE(path_exists(fs::path(target.string() + ".tmp"))) << c.path;
  }
}

}  // namespace
}  // namespace telvar::gamefiles
