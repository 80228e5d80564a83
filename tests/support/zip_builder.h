// ZIP archives built in memory for tests (libarchive): entries stored with the names exactly as
// given ("x/" is a folder entry).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace telvar::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

std::string make_zip(const ZipEntries& entries);

// An entry of a ZIP archive written byte by byte, for archives the reader would not make: any
// compression method id, sizes that lie.
struct RawZipEntry {
  std::string name;
  uint16_t method = 0;           // 0 stored, 8 deflate, anything else as given
  std::string data;              // the bytes as stored (compressed for method 8)
  uint32_t declared_size = 0;    // the uncompressed size both headers give
  uint32_t crc = 0;              // the CRC-32 both headers give
};
// A stored entry, honest.
RawZipEntry stored_entry(const std::string& name, const std::string& content);
// A deflated entry of `content` whose headers declare `declared_size` (and the true CRC).
RawZipEntry deflated_entry(const std::string& name, const std::string& content, uint32_t declared_size);
std::string make_raw_zip(const std::vector<RawZipEntry>& entries);

}  // namespace telvar::test
