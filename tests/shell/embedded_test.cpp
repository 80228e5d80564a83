// The table and icon that the build put into the program, against the files they were made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "embedded.h"
#include "shell/policy.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::app {
namespace {

namespace fs = std::filesystem;
// The served page folder (frontend/ with its script joined) and the assets the build generates
// beside it.
const fs::path kRoots[] = {fs::path(TELVAR_SERVED_PAGE_DIR), fs::path(TELVAR_PAGE_ASSETS_DIR)};

std::map<std::string, std::string> frontend_files() {
  std::map<std::string, std::string> out;
  for (const auto& root : kRoots) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) out["/" + fs::relative(e.path(), root).generic_string()] = *read_file(e.path());
    }
  }
  return out;
}

TEST(ShellEmbedded, EveryPageFileIsInTheTableAsItsBrotliStream) {
  const auto& table = embedded_assets();
  auto files = frontend_files();
  ASSERT_FALSE(files.empty());
  ASSERT_EQ(table.files.size(), files.size());
  for (const auto& [key, content] : files) {
    auto it = table.files.find(key);
    ASSERT_NE(it, table.files.end()) << key;
    auto body = shell::brotli_decompress(it->second);
    ASSERT_TRUE(body.ok()) << key << ": " << body.error();
    EXPECT_EQ(*body, content) << key;
  }
}

TEST(ShellEmbedded, ScriptDigestsAreMadeFromTheScripts) {
  const auto& table = embedded_assets();
  std::vector<std::string> expected;
  for (const auto& [key, content] : frontend_files()) {
    if (ends_with(key, ".js")) expected.push_back(shell::script_digest(content));
    if (ends_with(key, ".html")) {
      ASSERT_TRUE(table.inline_digests.count(key)) << key;
      EXPECT_EQ(table.inline_digests.at(key), shell::inline_script_digests(content)) << key;
    }
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(table.script_digests, expected);
  // The page has no inline script of its own.
  EXPECT_TRUE(table.inline_digests.at("/launcher.html").empty());

  auto page = shell::serve_asset(table, "/launcher.html", CommunityEndpoints{});
  ASSERT_TRUE(page.ok());
  EXPECT_NE(page->body.find("<head><meta http-equiv=\"Content-Security-Policy\" content=\""), std::string::npos);
}

TEST(ShellEmbedded, WindowIconIs32By32RgbaFromTheSource) {
  shell::Image icon = embedded_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto alpha = [&](int x, int y) { return static_cast<unsigned char>(icon.rgba[(y * 32 + x) * 4 + 3]); };
  EXPECT_EQ(alpha(0, 0), 0);  // outside the rounded square
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);  // the picture itself
}

}  // namespace
}  // namespace telvar::app
