// Extracting the native libraries of a version from their archives.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "gamefiles/libraries.h"
#include "support/game_services.h"
#include "support/test_core.h"
#include "util/fs.h"

namespace telvar::gamefiles {
namespace {

// A ZIP archive whose entries are all encrypted with a password.
std::string encrypted_zip(const std::vector<test::ZipEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK ||
      archive_write_set_passphrase(a, "secret") != ARCHIVE_OK) {
    std::string e = archive_error_string(a);
    archive_write_free(a);
    throw std::runtime_error(e);
  }
  auto write_cb = [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, write_cb, nullptr) != ARCHIVE_OK) throw std::runtime_error("open");
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, e.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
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
