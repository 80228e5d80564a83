#include <gtest/gtest.h>

#include <fstream>

#include "modpack/store.h"
#include "support/test_core.h"

namespace telvar {
namespace {

using test::TestCore;

struct InstalledModpacks : ::testing::Test {
  TestCore tc;
  std::filesystem::path file() { return tc.default_game_dir / "lumo-modpacks" / "installed_modpacks.json"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  Json get() {
    commands::Answer a = tc.call("get_installed_modpacks");
    EXPECT_TRUE(a.ok);
    return a.value;
  }
};

TEST_F(InstalledModpacks, NoFileCreatesTheFoldersAndAnswersAnEmptyObject) {
  EXPECT_FALSE(std::filesystem::exists(tc.default_game_dir));
  EXPECT_EQ(get(), Json::object());
  EXPECT_TRUE(std::filesystem::is_directory(tc.default_game_dir / "lumo-modpacks"));
}

TEST_F(InstalledModpacks, AnyJsonValueIsAnsweredAndBrokenFilesAreEmpty) {
  write(R"({"b":{"version":"2","folder":"b"},"a":{"z":1,"name":"A"}})");
  EXPECT_EQ(get().dump(), R"({"a":{"name":"A","z":1},"b":{"folder":"b","version":"2"}})");
  write("[1, 2]");
  EXPECT_EQ(get(), Json::parse("[1,2]"));
  write("\"text\"");
  EXPECT_EQ(get(), "text");
  for (const char* broken : {"", "{\"a\":", "\xEF\xBB\xBF{}", "{} {}", "not json"}) {
    write(broken);
    EXPECT_EQ(get(), Json::object()) << broken;
  }
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());  // a folder where the file should be
  EXPECT_EQ(get(), Json::object());
}

}  // namespace
}  // namespace telvar
