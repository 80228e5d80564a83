// Extracting the native libraries of a version from their archives.
#include <gtest/gtest.h>

#include "gamefiles/libraries.h"
#include "support/archive_builder.h"
#include "support/test_core.h"
#include "util/fs.h"

namespace telvar::gamefiles {
namespace {

// A ZIP archive whose entries are all encrypted with a password.
std::string encrypted_zip(const test::ArchiveEntries& entries) {
  test::ArchiveOptions options;
  options.passphrase = "secret";
  return test::make_archive(entries, options);
}

TEST(NativeExtraction, EntriesThatCannotBeReadAreSkipped) {
  test::TempDir tmp;
  const fs::path archive = tmp / "locked.jar";
  ASSERT_TRUE(write_file(archive, encrypted_zip({{"lwjgl.dll", "locked"}, {"openal.dll", "locked too"}})).ok());
  const fs::path natives = tmp / "natives" / "1.20.1";
  fs::create_directories(natives);
  Status st = extract_natives(archive, natives, platform::windows_profile());
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(fs::is_empty(natives));
}

}  // namespace
}  // namespace telvar::gamefiles
