#include "util/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar {

std::string to_hex(const unsigned char* data, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // High four bits first: 0xAF gives index 10, "a", then index 15, "f".
    out[2 * i] = hex[data[i] >> 4];
    out[2 * i + 1] = hex[data[i] & 15];
  }
  return out;
}

static std::string evp_hex(const EVP_MD* md, std::string_view data) {
  // Large enough for whichever digest is passed; `len` then tells how much was written, 20 bytes
  // for SHA-1 (40 digits) or 32 for SHA-256 (64 digits).
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return to_hex(out, len);
}

std::string sha1_hex(std::string_view data) { return evp_hex(EVP_sha1(), data); }
std::string sha256_hex(std::string_view data) { return evp_hex(EVP_sha256(), data); }

std::array<unsigned char, 32> sha256_bytes(std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::array<unsigned char, 16> md5_bytes(std::string_view data) {
  std::array<unsigned char, 16> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr);
  return out;
}

// A kind other than Sha1 and Sha256 selects SHA-512. The context is kept as void* so that the
// header needs no OpenSSL types, hence the casts.
Hasher::Hasher(Kind k) : ctx_(EVP_MD_CTX_new()) {
  const EVP_MD* md = k == Kind::Sha1 ? EVP_sha1() : k == Kind::Sha256 ? EVP_sha256() : EVP_sha512();
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), md, nullptr);
}
Hasher::~Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Hasher::update(const void* data, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n); }
// Ends the digest: update() must not follow, and a Hasher gives one result only.
std::string Hasher::hex_final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
  return to_hex(out, len);
}

Status Hasher::update_piece(int fd, bool& at_end) {
  // On the stack: nothing stays allocated per hashing thread between files.
  char buf[kReadPiece];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    at_end = n == 0;
    update(buf, static_cast<size_t>(n));
    return {};
  }
}

Status Hasher::update_file(const std::filesystem::path& p) {
  TRY(UniqueFd file, open_regular_file(p));
  const int fd = file.get();
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  for (bool at_end = false; !at_end;) TRY_STATUS(update_piece(fd, at_end));
  return {};
}

static Result<std::string> file_digest(const std::filesystem::path& p, Hasher::Kind kind) {
  Hasher h(kind);
  TRY_STATUS(h.update_file(p));
  return h.hex_final();
}

Result<std::string> file_sha1_hex(const std::filesystem::path& p) { return file_digest(p, Hasher::Kind::Sha1); }
Result<std::string> file_sha256_hex(const std::filesystem::path& p) { return file_digest(p, Hasher::Kind::Sha256); }

bool hex_equal(std::string_view a, std::string_view b) { return equals_ignore_ascii_case(a, b); }

std::string base64_encode(std::string_view data) {
  if (data.empty()) return {};
  // Rounds up to whole groups of three: 4 bytes need 4 * 2 = 8 characters. EVP_EncodeBlock also
  // writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return fail("invalid base64 length");
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return fail("invalid base64");
  // EVP_DecodeBlock counts padding as decoded bytes: "TQ==" gives n = 3, and its two "=" bring the
  // result down to 1 byte.
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  // Throws instead of returning a Result, so callers never receive the zero-filled string as if it
  // were random.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("random generator unavailable");
  }
  return out;
}

std::string random_token(size_t n) { return base64url_encode(random_bytes(n)); }

// For 16 bytes, base64_encode gives 24 characters ending in "=="; without the padding 22 remain.
std::string base64url_encode(std::string_view data) {
  std::string b = base64_encode(data);
  for (char& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

std::string uuid_text(const std::array<unsigned char, 16>& b) {
  std::string h = to_hex(b.data(), b.size());
  // Cuts the 32 digits into 8-4-4-4-12; the four hyphens bring the text to 36 characters.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string uuid_v4() {
  std::string r = random_bytes(16);
  std::array<unsigned char, 16> b{};
  for (size_t i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(r[i]);
  // Version and variant replace random bits: 0xAB in byte 6 becomes 0x4B and 0xFF in byte 8
  // becomes 0xBF, which leaves 122 bits random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return uuid_text(b);
}

}  // namespace telvar
