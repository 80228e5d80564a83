// The token protector of Linux: AES-256-GCM under a per-user key file.
#ifndef _WIN32

#include "auth/token_protector.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "config.h"
#include "data_folder.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::auth {
namespace {

namespace fs = std::filesystem;

// The sizes fix the stored layout: AES-256 takes a 32-byte key, and each sealed token carries a
// 12-byte nonce in front and a 16-byte tag behind. Changing one makes tokens already stored
// unreadable.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// Key bytes that are wiped when they go out of scope.
struct Key {
  std::string bytes;
  Key() = default;
  explicit Key(std::string b) : bytes(std::move(b)) {}
  // Declaring the moves removes copying, so a key is handed on from owner to owner and not
  // duplicated by accident.
  Key(Key&&) = default;
  Key& operator=(Key&&) = default;
  ~Key() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

std::string key_error(const fs::path& path, const std::string& what) {
  return "token key " + path.string() + ": " + what;
}

// The key when the file exists and only this user can reach it; none when there is no file.
Result<std::optional<Key>> read_key(const fs::path& path) {
  // O_NOFOLLOW makes the open fail if the key's name is a symbolic link.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing file counts as "no key". Any other error must fail, or key_for_writing would
    // go on to create a key although one may exist.
    if (errno == ENOENT) return std::optional<Key>();
    return fail(key_error(path, last_os_error_text()));
  }
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below even if the name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(key_error(path, last_os_error_text()));
  if (!S_ISREG(st.st_mode)) return fail(key_error(path, "not a regular file"));
  if (st.st_uid != ::geteuid()) return fail(key_error(path, "owned by another user"));
  // Any group or other permission bit refuses the key: 0640 & 077 leaves 040 and fails with "mode
  // 0640", while 0600 leaves 0 and passes.
  if ((st.st_mode & 077) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(key_error(path, std::string("open to other users (mode ") + mode + ")"));
  }
  if (st.st_size != static_cast<off_t>(kKeyBytes)) return fail(key_error(path, "wrong size"));
  std::optional<Key> key(Key{});
  key->bytes.resize(kKeyBytes);
  size_t got = 0;
  // A read may deliver fewer bytes than asked, so the loop continues from `got`. End of file
  // before 32 bytes means the file shrank after the size check.
  while (got < kKeyBytes) {
    ssize_t n = ::read(fd.get(), key->bytes.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(key_error(path, last_os_error_text()));
    if (n == 0) return fail(key_error(path, "wrong size"));
    got += static_cast<size_t>(n);
  }
  return key;
}

// Creates the key once: the bytes go to a new private file that is then linked to the key's
// name, so the key appears whole or not at all, and a key made meanwhile by another writer wins.
Status create_key(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".new-" + random_token(8);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(key_error(path, last_os_error_text()));
  Key key{random_bytes(kKeyBytes)};
  Status st;
  // The mode given to open is reduced by the umask; this sets exactly 0600 whatever the umask is.
  if (::fchmod(fd.get(), 0600) != 0) st = fail(key_error(path, last_os_error_text()));
  size_t off = 0;
  while (st.ok() && off < kKeyBytes) {
    ssize_t n = ::write(fd.get(), key.bytes.data() + off, kKeyBytes - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) st = fail(key_error(path, last_os_error_text()));
    else off += static_cast<size_t>(n);
  }
  // The bytes are flushed before the link gives them the key's name, so a crash should not leave
  // that name on an incomplete key.
  if (st.ok() && ::fsync(fd.get()) != 0) st = fail(key_error(path, last_os_error_text()));
  // release() hands the descriptor over so that UniqueFd does not close it a second time. A close
  // error is reported only if no earlier step failed.
  if (::close(fd.release()) != 0 && st.ok()) st = fail(key_error(path, last_os_error_text()));
  // link refuses an existing name where rename would replace it, and replacing a key would make
  // tokens sealed under it impossible to open. EEXIST therefore counts as success.
  if (st.ok() && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    st = fail(key_error(path, last_os_error_text()));
  }
  ::unlink(tmp.c_str());
  return st;
}

// After creating, the key is read back from the file instead of being taken from create_key: if
// another writer's key won, that is the one to seal with. The second read also applies the
// ownership and mode checks to it.
Result<Key> key_for_writing(const fs::path& path) {
  TRY(auto existing, read_key(path));
  if (existing) return std::move(*existing);
  TRY_STATUS(create_key(path));
  TRY(auto created, read_key(path));
  if (!created) return fail(key_error(path, "vanished after it was created"));
  return std::move(*created);
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Allocation may fail and leave ctx null; seal and open_sealed test it first in their chains, and
// freeing null does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// nonce | ciphertext | tag; the prefix is bound in as associated data.
Result<std::string> seal(const Key& key, std::string_view plain) {
  // GCM must not see the same nonce twice under one key, so each call draws a new one. Sealing the
  // same token twice therefore gives different texts.
  std::string nonce = random_bytes(kNonceBytes);
  std::string ct(plain.size(), '\0');
  std::string tag(kTagBytes, '\0');
  CipherCtx c;
  int len = 0;
  // The order matters: cipher first, then nonce length, then key and nonce. The update with a null
  // output adds the prefix as associated data, so it is authenticated but not encrypted.
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(key.bytes), bytes_of(nonce)) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(kProtectedTokenPrefix),
                              static_cast<int>(kProtectedTokenPrefix.size())) == 1;
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(c.ctx, bytes_of(ct), &len, bytes_of(plain), static_cast<int>(plain.size())) == 1;
  }
  // The tag can be fetched only after the final step. That step produces no bytes in GCM; `tag`
  // merely serves as its output buffer before the real tag is written there.
  ok = ok && EVP_EncryptFinal_ex(c.ctx, bytes_of(tag), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes_of(tag)) == 1;
  if (!ok) return fail("token encryption failed");
  return nonce + ct + tag;
}

// `raw` must hold at least 28 bytes, or the length subtractions wrap around; unprotect checks
// this. The slicing mirrors seal: a 39-byte input has 12 nonce, 11 ciphertext and 16 tag bytes.
Result<std::string> open_sealed(const Key& key, std::string_view raw) {
  std::string_view nonce = raw.substr(0, kNonceBytes);
  std::string_view ct = raw.substr(kNonceBytes, raw.size() - kNonceBytes - kTagBytes);
  std::string tag(raw.substr(raw.size() - kTagBytes));
  std::string plain(ct.size(), '\0');
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(key.bytes), bytes_of(nonce)) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(kProtectedTokenPrefix),
                              static_cast<int>(kProtectedTokenPrefix.size())) == 1;
  if (ok && !ct.empty()) {
    ok = EVP_DecryptUpdate(c.ctx, bytes_of(plain), &len, bytes_of(ct), static_cast<int>(ct.size())) == 1;
  }
  // The tag must be set before the final step, which compares it. A wrong key or a changed nonce,
  // ciphertext, tag or prefix all end in the same failure.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes_of(tag)) == 1 &&
       EVP_DecryptFinal_ex(c.ctx, nullptr, &len) == 1;
  if (!ok) {
    // Decryption has already filled `plain` before the tag is checked, so the unverified bytes are
    // wiped and never returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail("the stored token cannot be opened with this user's key");
  }
  return plain;
}

class KeyFileProtector : public TokenProtector {
 public:
  explicit KeyFileProtector(const Config& config) : config_(config) {}

  // Creates the key on first use, so protecting can write to the data folder. An 11-character
  // token becomes 39 raw bytes and 52 base64 characters after the prefix.
  Result<std::string> protect(std::string_view plain) override {
    TRY(Key key, key_for_writing(token_key_path(config_)));
    TRY(std::string raw, seal(key, plain));
    return std::string(kProtectedTokenPrefix) + base64_encode(raw);
  }

  std::optional<Result<std::string>> unprotect(std::string_view stored) override {
    // No prefix means the text was not sealed here, so the caller gets none and decides what to do
    // with it. With the prefix, every problem is a failure instead.
    if (!starts_with(stored, kProtectedTokenPrefix)) return std::nullopt;
    auto raw = base64_decode(stored.substr(kProtectedTokenPrefix.size()));
    // 28 bytes is the sealed form of an empty token, the shortest that open_sealed can split.
    if (!raw || raw->size() < kNonceBytes + kTagBytes) {
      return Result<std::string>(fail("the stored token is damaged"));
    }
    fs::path path = token_key_path(config_);
    // Uses read_key, not key_for_writing: a newly made key could not open a token sealed under a
    // lost one, so a missing key is reported.
    auto key = read_key(path);
    if (!key) return Result<std::string>(key.take_error());
    if (!*key) return Result<std::string>(fail(key_error(path, "missing; the stored token cannot be opened")));
    return open_sealed(**key, *raw);
  }

 private:
  // Held by value, so the protector does not depend on how long the caller's Config lives.
  Config config_;
};

}  // namespace

fs::path token_key_path(const Config& config) { return data_dir(config) / "token.key"; }

std::shared_ptr<TokenProtector> make_user_token_protector(const Config& config) {
  return std::make_shared<KeyFileProtector>(config);
}

}  // namespace telvar::auth

#endif  // !_WIN32
