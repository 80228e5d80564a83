// Protection of the stored access token: the key file and the protected form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auth/token_protector.h"
#include "support/test_core.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::test {
namespace {

bool opens_to(auth::TokenProtector& p, const std::string& stored, const std::string& plain) {
  auto r = p.unprotect(stored);
  return r.has_value() && r->ok() && **r == plain;
}

// The failure text when `stored` is refused; "<not refused>" otherwise.
std::string refusal(auth::TokenProtector& p, const std::string& stored) {
  auto r = p.unprotect(stored);
  if (!r.has_value()) return "<not refused: plain>";
  if (r->ok()) return "<not refused: opened>";
  return r->error();
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}

TEST(AuthToken, RoundTripAndPlainValues) {
  TestCore tc;
  auth::TokenProtector& p = *tc.core->protector;
  for (std::string plain : {std::string("0"), std::string("eyJhbGciOi.payload.sig"), std::string("Игрок токен"),
                            std::string(), std::string(5000, 'x')}) {
    auto sealed = p.protect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(sealed->rfind(std::string(auth::kProtectedTokenPrefix), 0), 0u);
    EXPECT_TRUE(base64_decode(sealed->substr(auth::kProtectedTokenPrefix.size())).ok());
    if (plain.size() > 3) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    EXPECT_TRUE(opens_to(p, *sealed, plain)) << plain.substr(0, 20);
  }
  // A fresh nonce every time.
  EXPECT_NE(*p.protect("same"), *p.protect("same"));
  // Anything without the prefix is a plain token of an older file.
  for (const char* plain : {"0", "plain-token", "", "enc:v2:AAAA", "ENC:V1:AAAA", " enc:v1:AAAA"}) {
    EXPECT_FALSE(p.unprotect(plain).has_value()) << plain;
  }
}

TEST(AuthToken, AlteredOrForeignValuesAreRefused) {
  TestCore tc;
  auth::TokenProtector& p = *tc.core->protector;
  std::string sealed = *p.protect("the-real-token");
  std::string raw = *base64_decode(sealed.substr(auth::kProtectedTokenPrefix.size()));
  auto with_raw = [](const std::string& r) { return std::string(auth::kProtectedTokenPrefix) + base64_encode(r); };
  auto flipped = [&](size_t at) {
    std::string r = raw;
    r[at] = static_cast<char>(r[at] ^ 1);
    return with_raw(r);
  };
  struct Case {
    const char* what;
    std::string stored;
  };
  const Case cases[] = {
      {"nonce altered", flipped(0)},
      {"ciphertext altered", flipped(12)},
      {"tag altered", flipped(raw.size() - 1)},
      {"cut short", with_raw(raw.substr(0, raw.size() - 1))},
      {"shorter than nonce and tag", with_raw(raw.substr(0, 27))},
      {"prefix only", std::string(auth::kProtectedTokenPrefix)},
      {"not Base64", std::string(auth::kProtectedTokenPrefix) + "!!!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(p, c.stored).rfind("<not refused", 0), std::string::npos) << c.what;
  }

  // Another user's value (another data folder, another key) does not open here.
  TestCore other;
  ASSERT_TRUE(other.core->protector->protect("theirs").ok());
  EXPECT_EQ(refusal(*other.core->protector, sealed), "the stored token cannot be opened with this user's key");

  // Without its key the value cannot be opened, and reading does not make a new key.
  fs::remove(auth::token_key_path(tc.core->config));
  EXPECT_NE(refusal(p, sealed).find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(auth::token_key_path(tc.core->config)));
  // A new key is made for the next write; the old value stays closed.
  std::string again = *p.protect("next");
  EXPECT_TRUE(opens_to(p, again, "next"));
  EXPECT_EQ(refusal(p, sealed), "the stored token cannot be opened with this user's key");
}

TEST(AuthToken, KeyFileIsPrivateAndMadeOnce) {
  TestCore tc;
  auth::TokenProtector& p = *tc.core->protector;
  fs::path key = auth::token_key_path(tc.core->config);
  EXPECT_EQ(key, tc.data_dir() / "token.key");
  EXPECT_FALSE(fs::exists(key));
  std::string sealed = *p.protect("t");
  struct stat st = stat_of(key);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(st.st_uid, ::geteuid());
  std::string bytes = *read_file(key);
  ASSERT_TRUE(p.protect("u").ok());
  EXPECT_EQ(*read_file(key), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(tc.data_dir()), fs::directory_iterator()), 1);

  // A key others can reach is refused for writing and reading alike.
  for (mode_t mode : {0644, 0640, 0604, 0620}) {
    ::chmod(key.c_str(), mode);
    auto w = p.protect("t");
    ASSERT_FALSE(w.ok()) << std::oct << mode;
    EXPECT_NE(w.error().find("open to other users"), std::string::npos) << w.error();
    EXPECT_NE(refusal(p, sealed).find("open to other users"), std::string::npos);
  }
  ::chmod(key.c_str(), 0600);
  EXPECT_TRUE(opens_to(p, sealed, "t"));

  // A key of the wrong size, or a link in the key's place, is refused and left alone.
  fs::path real = tc.dir / "elsewhere.key";
  fs::rename(key, real);
  fs::create_symlink(real, key);
  EXPECT_FALSE(p.protect("t").ok());
  EXPECT_EQ(refusal(p, sealed).rfind("<not refused", 0), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(key));
  fs::remove(key);
  fs::rename(real, key);
  ::truncate(key.c_str(), 16);
  EXPECT_NE(p.protect("t").error().find("wrong size"), std::string::npos);

  // A key that belongs to someone else (only root can arrange one).
  if (::geteuid() == 0) {
    fs::remove(key);
    ASSERT_TRUE(p.protect("t").ok());
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    auto w = p.protect("t");
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().find("owned by another user"), std::string::npos) << w.error();
  }
}

TEST(AuthToken, FilesNeverHoldThePlainToken) {
  TestCore tc;
  Json a = Json::object();
  a["username"] = "Steve";
  a["accessToken"] = "community-site-token-1234";
  commands::Answer t = tc.call("login_telvar", a);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.value["access_token"], "community-site-token-1234");
  std::string text = *read_file(tc.data_dir() / "auth.json");
  EXPECT_EQ(text.find("community-site-token-1234"), std::string::npos) << text;
  auto j = parse_json(text);
  EXPECT_TRUE(opens_to(*tc.core->protector, (*j)["access_token"].get<std::string>(), "community-site-token-1234"));
}

}  // namespace
}  // namespace telvar::test
