#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/no_hang.h"
#include "support/test_core.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar {
namespace {

TEST(Digest, KnownValuesAndStreamingFiles) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::TempDir d;
  std::string big(3 * 1024 * 1024 + 17, 'x');
  ASSERT_TRUE(write_file(d / "big", big).ok());
  EXPECT_EQ(*file_sha1_hex(d / "big"), sha1_hex(big));
  EXPECT_EQ(*file_sha256_hex(d / "big"), sha256_hex(big));
  EXPECT_EQ(file_sha256_hex(d / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(hex_equal("ABCdef", "abcDEF"));
  EXPECT_FALSE(hex_equal("abc", "abcd"));
  EXPECT_EQ(base64_encode("\x89PNG"), "iVBORw==");
  EXPECT_EQ(*base64_decode("iVBORw=="), "\x89PNG");
  EXPECT_EQ(base64_encode(""), "");
  auto u = uuid_v4();
  EXPECT_EQ(u.size(), 36u);
  EXPECT_EQ(u[14], '4');
}

// Only a regular file is digested, reached through links as any reader reaches it: what else
// stands at a path fails at once, never blocks or reads without end (a FIFO without a writer, a
// device, a link to either, a folder).
TEST(Digest, OnlyRegularFilesAreRead) {
  test::TempDir d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  ASSERT_TRUE(write_file(d / "real", "abc").ok());
  fs::create_symlink("/dev/zero", d / "to-zero");
  fs::create_symlink(d / "fifo", d / "to-fifo");
  fs::create_symlink(d / "real", d / "to-real");
  fs::create_symlink("to-real", d / "to-link-to-real");
  fs::create_directory(d / "folder");
  fs::create_symlink(d / "folder", d / "to-folder");
  for (const char* name : {"fifo", "to-zero", "to-fifo", "folder", "to-folder"}) {
    auto sha256 = test::must_end(std::string("file_sha256_hex of ") + name, [&] { return file_sha256_hex(d / name); });
    EXPECT_FALSE(sha256.ok()) << name;
    auto sha1 = test::must_end(std::string("file_sha1_hex of ") + name, [&] { return file_sha1_hex(d / name); });
    EXPECT_FALSE(sha1.ok()) << name;
  }
  for (const char* name : {"real", "to-real", "to-link-to-real"}) {
    EXPECT_EQ(*file_sha256_hex(d / name), sha256_hex("abc")) << name;
    EXPECT_EQ(*file_sha1_hex(d / name), sha1_hex("abc")) << name;
  }
}

}  // namespace
}  // namespace telvar
