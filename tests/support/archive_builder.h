// Archives built in memory for tests: ZIP and tar.gz through libarchive, and ZIP written byte by
// byte for archives libarchive would not make (any compression method id, sizes that lie).
// Entry names are written exactly as given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telvar::test {

struct ArchiveEntry {
  enum Kind { File, Folder, Symlink, Hardlink };
  std::string name;  // a name ending in "/" is a folder whatever `kind` says
  std::string data;  // file contents
  Kind kind = File;
  int mode = 0644;     // permission bits of a file
  std::string target;  // of a link
  // Read by make_raw_zip only: the method id, the uncompressed size and the CRC-32 both headers
  // give (`data` is then the bytes as stored).
  uint16_t method = 0;  // 0 stored, 8 deflate, anything else as given
  uint32_t declared_size = 0;
  uint32_t crc = 0;
};
using ArchiveEntries = std::vector<ArchiveEntry>;

inline ArchiveEntry file_entry(std::string name, std::string data, int mode = 0644) {
  return {std::move(name), std::move(data), ArchiveEntry::File, mode};
}
inline ArchiveEntry folder_entry(std::string name) { return {std::move(name), {}, ArchiveEntry::Folder, 0755}; }
inline ArchiveEntry symlink_entry(std::string name, std::string target) {
  return {std::move(name), {}, ArchiveEntry::Symlink, 0777, std::move(target)};
}
inline ArchiveEntry hardlink_entry(std::string name, std::string target) {
  return {std::move(name), {}, ArchiveEntry::Hardlink, 0644, std::move(target)};
}

enum class ArchiveFormat { Zip, TarGz };

struct ArchiveOptions {
  ArchiveFormat format = ArchiveFormat::Zip;
  bool stored = false;     // ZIP: entries stored rather than deflated
  std::string passphrase;  // ZIP: every entry encrypted (ZipCrypto) with this when set
};

// The entries in order, written by libarchive.
std::string make_archive(const ArchiveEntries& entries, const ArchiveOptions& options = {});
inline std::string make_archive(const ArchiveEntries& entries, ArchiveFormat format) {
  return make_archive(entries, ArchiveOptions{format});
}
// A ZIP archive (deflate) of the entries.
inline std::string make_zip(const ArchiveEntries& entries) { return make_archive(entries); }

// Entries for make_raw_zip. A stored entry, honest:
ArchiveEntry stored_entry(const std::string& name, const std::string& content);
// A deflated entry of `content` whose headers declare `declared_size` (and the true CRC).
ArchiveEntry deflated_entry(const std::string& name, const std::string& content, uint32_t declared_size);
// A ZIP archive written byte by byte from the entries' name, method, stored bytes, declared size
// and CRC.
std::string make_raw_zip(const ArchiveEntries& entries);

}  // namespace telvar::test
