#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "support/no_hang.h"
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
  // One entry means the two writes left nothing beside the target, such as a temporary file.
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
  // Two uniform contents of 200000 bytes: a read that mixes them, or gets a cut-short one, equals
  // neither.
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
  // The file starts as a and i = 0 writes b, so every round changes the content under the reader.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_file_atomic(p, i % 2 ? a : b).ok());
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// Backslash counts as a separator, so \x is refused like /etc/x, and C:x is refused even without a
// slash. A single dot passes inside a path but not as a component.
TEST(SafePaths, RelativePathsAndComponents) {
  const std::pair<const char*, bool> rel[] = {
      {"a/b.jar", true}, {"net\\x\\y.jar", true}, {"..", false},  {"a/../b", false}, {"/etc/x", false},
      {"\\x", false},    {"C:/x", false},         {"C:x", false}, {"", false},       {"a/./b", true},
  };
  for (const auto& [p, ok] : rel) EXPECT_EQ(is_safe_relative_path(p), ok) << p;
  const std::pair<const char*, bool> comp[] = {{"1.20.1", true}, {"..", false}, {".", false},  {"a/b", false},
                                               {"a\\b", false},  {"", false},   {"c:", false}, {"0.15.11", true}};
  for (const auto& [c, ok] : comp) EXPECT_EQ(is_safe_component(c), ok) << c;
}

TEST(FoldersBeneath, CreatedAsRealFoldersAndNeverThroughALink) {
  test::TempDir d;
  const fs::path base = d / "game";
  fs::create_directories(base);
  fs::create_directories(d / "elsewhere");
  ASSERT_TRUE(make_parent_folders_beneath(base, base / "mods" / "a" / "b" / "x.jar").ok());
  // symlink_status does not follow links, so this proves b is a real folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(base / "mods" / "a" / "b")));
  ASSERT_TRUE(make_parent_folders_beneath(base, base / "x.jar").ok());
  auto fd = open_folder_beneath(base, "mods/./a/");
  ASSERT_TRUE(fd.ok()) << fd.error();
  EXPECT_GE(fd->get(), 0);

  // A link on the way, at any depth, is refused and nothing is created behind it.
  fs::create_directory_symlink(d / "elsewhere", base / "mods" / "shared");
  fs::create_directory_symlink(d / "elsewhere", base / "linked");
  for (const fs::path rel : {"mods/shared", "mods/shared/deeper", "linked/x"}) {
    bool through_link = false;
    Status st = make_parent_folders_beneath(base, base / rel / "new.jar", &through_link);
    EXPECT_FALSE(st.ok()) << rel;
    EXPECT_TRUE(through_link) << rel;
  }
  EXPECT_TRUE(fs::is_empty(d / "elsewhere"));

  // A file in a folder's place fails with the system's text, not as a link; ".." is refused.
  ASSERT_TRUE(write_file(base / "plain", "x").ok());
  // Starts true, so the false below shows that the call itself cleared it.
  bool through_link = true;
  EXPECT_FALSE(make_parent_folders_beneath(base, base / "plain" / "x.jar", &through_link).ok());
  EXPECT_FALSE(through_link);
  // The folder elsewhere does exist beside base, so the refusal is not for want of a target.
  EXPECT_FALSE(open_folder_beneath(base, "../elsewhere").ok());
  EXPECT_FALSE(open_folder_beneath(base, "/tmp").ok());
}

// With the content folder's rule: the first component is followed wherever it leads; below it a
// link is followed only while it stays inside that folder.
TEST(FoldersBeneath, TheFirstFolderIsFollowedAndLinksBelowItStayInside) {
  test::TempDir d;
  const fs::path base = d / "game";
  const fs::path set = d / "shared-set";
  fs::create_directories(base / "mods-1.20" / "sub");
  fs::create_directories(set / "sub");
  fs::create_directories(d / "elsewhere");
  fs::create_directory_symlink(set, base / "mods");                            // absolute, out of the base
  fs::create_directory_symlink("mods-1.20", base / "versioned");               // relative, in the base
  fs::create_directory_symlink("sub", set / "inner");                          // stays inside the set
  fs::create_directory_symlink("../../shared-set/sub", set / "sub" / "back");  // leaves it, comes back
  fs::create_directory_symlink("../mods-1.20", set / "up");                    // leaves it
  fs::create_directory_symlink(d / "elsewhere", set / "abs");                  // absolute
  fs::create_directory_symlink(d / "nowhere", set / "dangling");
  struct Case {
    fs::path rel;      // below `base`
    fs::path made_at;  // where the folder stands when it is followed; empty: refused at a link
  } cases[] = {
      {"mods/a/b", set / "a" / "b"},
      {"versioned/c", base / "mods-1.20" / "c"},
      {"mods/inner/d", set / "sub" / "d"},
      {"mods/up/e", {}},
      {"mods/abs/f", {}},
      {"mods/dangling/g", {}},
      {"mods/sub/back/h", {}},
  };
  for (const auto& c : cases) {
    bool through_link = false;
    Status st = make_parent_folders_beneath(base, base / c.rel / "x.jar", &through_link,
                                            LinksBeneath::FollowedInsideFirst);
    if (c.made_at.empty()) {
      EXPECT_FALSE(st.ok()) << c.rel;
      EXPECT_TRUE(through_link) << c.rel;
    } else {
      EXPECT_TRUE(st.ok()) << c.rel << ": " << (st.ok() ? "" : st.error());
      EXPECT_FALSE(through_link) << c.rel;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.made_at))) << c.rel;
    }
    // The pack folder's rule refuses every one of them.
    EXPECT_FALSE(make_parent_folders_beneath(base, base / c.rel / "x.jar").ok()) << c.rel;
  }
  EXPECT_TRUE(fs::is_empty(d / "elsewhere"));
  EXPECT_FALSE(fs::exists(base / "mods-1.20" / "e"));
  EXPECT_FALSE(fs::exists(d / "nowhere"));
}

// Only a folder made by `make_marked_folder` counts as the launcher's own: not one named alike,
// a link to a marked folder, or one whose mark is a link, a FIFO or another file.
TEST(MarkedFolders, OnlyWhatTheLauncherMadeCarriesTheMark) {
  test::TempDir d;
  auto made = make_marked_folder(d.path(), "own-", 0755);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->filename().string().rfind("own-", 0), 0u);
  EXPECT_TRUE(is_marked_folder(*made));
  const fs::path mark = *made / std::string(kOwnFolderMark);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"plain folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"link to a marked folder", [&](const fs::path& p) { fs::create_directory_symlink(*made, p); }},
      {"mark a link",
       [&](const fs::path& p) {
         fs::create_directories(p);
         fs::create_symlink(mark, p / std::string(kOwnFolderMark));
       }},
      {"mark a FIFO",
       [](const fs::path& p) {
         fs::create_directories(p);
         ASSERT_EQ(::mkfifo((p / std::string(kOwnFolderMark)).c_str(), 0644), 0);
       }},
      {"mark of other content",
       [](const fs::path& p) {
         fs::create_directories(p);
         ASSERT_TRUE(write_file(p / std::string(kOwnFolderMark), "mine").ok());
       }},
      {"a file", [](const fs::path& p) { ASSERT_TRUE(write_file(p, "x").ok()); }},
  };
  for (const auto& c : cases) {
    const fs::path p = d / ("own-" + std::to_string(&c - cases));
    c.make(p);
    EXPECT_FALSE(test::must_end(c.name, [&] { return is_marked_folder(p); })) << c.name;
  }
}

}  // namespace
}  // namespace telvar
