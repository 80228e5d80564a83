// Digests, Base64, random bytes and UUIDs (OpenSSL libcrypto).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace telvar {

std::string to_hex(const unsigned char* data, size_t n);
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::array<unsigned char, 32> sha256_bytes(std::string_view data);
std::array<unsigned char, 16> md5_bytes(std::string_view data);

// Streams the file through the digest (never holds it whole). Only a regular file (or a link to
// one) is read: a FIFO, a device or a folder at `p`, or a link to one, fails at once
// (`open_regular_file`, fs.h) rather than blocking or reading without end. Failure: the system's
// error text.
Result<std::string> file_sha1_hex(const std::filesystem::path& p);
Result<std::string> file_sha256_hex(const std::filesystem::path& p);

// Incremental SHA-1 / SHA-256 / SHA-512 for bodies that stream to disk.
class Hasher {
 public:
  enum class Kind { Sha1, Sha256, Sha512 };
  explicit Hasher(Kind k);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(const void* data, size_t n);
  std::string hex_final();
  // Feeds the whole regular file at `p` through the digest (as `file_sha1_hex` reads it).
  // Failure: the system's error text.
  Status update_file(const std::filesystem::path& p);
  // Feeds what one read of at most `kReadPiece` bytes from `fd` gives; `at_end` becomes true
  // once the file has ended. For callers that read a file in turns. Failure: the system's text.
  static constexpr size_t kReadPiece = 64 * 1024;
  Status update_piece(int fd, bool& at_end);

 private:
  void* ctx_;
};

// Hex digests compare ignoring ASCII letter case; lengths must match.
bool hex_equal(std::string_view a, std::string_view b);

std::string base64_encode(std::string_view data);
// Standard alphabet with padding; Result fails on malformed input.
Result<std::string> base64_decode(std::string_view text);

// base64url without padding.
std::string base64url_encode(std::string_view data);

// Cryptographically strong random bytes.
std::string random_bytes(size_t n);
// base64url without padding of n random bytes.
std::string random_token(size_t n);

// The 36-character lower-case textual form of 16 bytes.
std::string uuid_text(const std::array<unsigned char, 16>& b);
// Random UUID of version 4.
std::string uuid_v4();

}  // namespace telvar
