#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/test_core.h"
#include "util/fs.h"

namespace telvar {
namespace {

TEST(SafeWrite, ReplacesWholeAndKeepsTheMode) {
  test::TempDir d;
  auto p = d / "auth.json";
  ASSERT_TRUE(write_file_atomic(p, "first", 0600).ok());
  ASSERT_TRUE(write_file_atomic(p, "second", 0600).ok());
  EXPECT_EQ(*read_file(p), "second");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(d.path())) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 1u);
  auto r = write_file_atomic(d / "no-such-folder" / "x", "y");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(SafeWrite, ConcurrentReadersNeverSeeATornFile) {
  test::TempDir d;
  auto p = d / "settings.json";
  std::string a(200000, 'a'), b(200000, 'b');
  ASSERT_TRUE(write_file_atomic(p, a).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto t = read_file(p);
      if (t.ok() && *t != a && *t != b) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_file_atomic(p, i % 2 ? a : b).ok());
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(SafePaths, RelativePathsAndComponents) {
  const std::pair<const char*, bool> rel[] = {
      {"a/b.jar", true}, {"net\\x\\y.jar", true}, {"..", false},        {"a/../b", false}, {"/etc/x", false},
      {"\\x", false},    {"C:/x", false},         {"C:x", false},        {"", false},       {"a/./b", true},
  };
  for (const auto& [p, ok] : rel) EXPECT_EQ(is_safe_relative_path(p), ok) << p;
  const std::pair<const char*, bool> comp[] = {{"1.20.1", true}, {"..", false}, {".", false}, {"a/b", false},
                                               {"a\\b", false},  {"", false},   {"c:", false}, {"0.15.11", true}};
  for (const auto& [c, ok] : comp) EXPECT_EQ(is_safe_component(c), ok) << c;
}

}  // namespace
}  // namespace telvar
