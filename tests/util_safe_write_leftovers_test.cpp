// What interrupted safe writes leave behind, and what the next write of the same file clears.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "support/test_core.h"
#include "util/fs.h"

namespace telvar {
namespace {

void set_age(const fs::path& p, time_t seconds) {
  const time_t then = ::time(nullptr) - seconds;
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(SafeWrite, RemovesItsOwnStaleTemporaryFilesOnly) {
  test::TempDir tmp;
  const fs::path target = tmp / "settings.json";
  ASSERT_TRUE(write_file(target, "old").ok());
  constexpr time_t kHour = 3600;
  struct Leftover {
    std::string name;
    time_t age;
    bool removed;
  };
  const Leftover leftovers[] = {
      {"settings.json.0123456789abcdef.part", kHour, true},  // a write killed half-way
      {"settings.json.a0a0a0a0a0a0a0a0.part", 3 * kHour, true},
      {"settings.json.fedcba9876543210.part", 0, false},      // a writer at work right now
      {"settings.json.0123456789ABCDEF.part", kHour, false},  // not a name it gives
      {"settings.json.0123456789abcde.part", kHour, false},
      {"settings.json.0123456789abcdef.partx", kHour, false},
      {"settings.json.part", kHour, false},
      {"settings.json.tmp", kHour, false},
      {"xsettings.json.0123456789abcdef.part", kHour, false},
      {"auth.json.0123456789abcdef.part", kHour, false},  // another file's
  };
  for (const auto& l : leftovers) {
    ASSERT_TRUE(write_file(tmp / l.name, std::string(1000, 'x')).ok());
    set_age(tmp / l.name, l.age);
  }
  // Only plain files: a folder or a link of that name is left alone.
  fs::create_directory(tmp / "settings.json.1111111111111111.part");
  set_age(tmp / "settings.json.1111111111111111.part", kHour);
  fs::create_symlink(tmp / "settings.json.tmp", tmp / "settings.json.2222222222222222.part");
  set_age(tmp / "settings.json.2222222222222222.part", kHour);

  ASSERT_TRUE(write_file_atomic(target, "new").ok());
  EXPECT_EQ(*read_file(target), "new");
  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(tmp / l.name), !l.removed) << l.name;
  EXPECT_TRUE(fs::is_directory(tmp / "settings.json.1111111111111111.part"));
  EXPECT_TRUE(fs::is_symlink(tmp / "settings.json.2222222222222222.part"));
  EXPECT_TRUE(fs::exists(tmp / "settings.json.tmp"));  // behind the link

  // The write's own temporary file is gone too: nothing but the list above stands beside it.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1 + std::size(leftovers) - 2 + 2);
}

}  // namespace
}  // namespace telvar
