/*
 * Builds archives as strings in memory, in two ways. make_archive drives libarchive, whose output
 * reaches the string through the append callback. make_raw_zip writes the ZIP records itself and
 * copies method, declared size and CRC from the entry unchecked, so headers may disagree with the
 * data; stored_entry and deflated_entry prepare entries for it.
 */
#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zlib.h>

#include <stdexcept>

namespace telvar::test {

namespace {

// The client pointer is the output string given to archive_write_open. Returning n tells
// libarchive that the whole block was taken.
la_ssize_t append(struct archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// The trailing slash wins over kind: a File entry named "mods/" becomes a folder, and make_archive
// then writes none of its data.
bool is_folder(const ArchiveEntry& e) {
  return e.kind == ArchiveEntry::Folder || (!e.name.empty() && e.name.back() == '/');
}

}  // namespace

std::string make_archive(const ArchiveEntries& entries, const ArchiveOptions& options) {
  std::string out;
  struct archive* a = archive_write_new();
  auto fail = [&](const std::string& what) {
    // The error text belongs to the archive, so it is copied before the archive is freed. The
    // lambda ends in a throw, so nothing after a call to it runs.
    std::string e = what + ": " + (archive_error_string(a) ? archive_error_string(a) : "");
    archive_write_free(a);
    throw std::runtime_error(e);
  };
  if (options.format == ArchiveFormat::TarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  } else {
    archive_write_set_format_zip(a);
    if (options.stored && archive_write_set_options(a, "zip:compression=store") != ARCHIVE_OK) fail("store");
    if (!options.passphrase.empty() && (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK ||
                                        archive_write_set_passphrase(a, options.passphrase.c_str()) != ARCHIVE_OK))
      fail("encryption");
  }
  // A last block size of 1 turns padding off, so the string ends where the archive does.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK) fail("open");
  for (const ArchiveEntry& item : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, item.name.c_str());
    // A fixed time keeps entries independent of when the test runs.
    archive_entry_set_mtime(e, 1700000000, 0);
    const bool file = item.kind == ArchiveEntry::File && !is_folder(item);
    if (is_folder(item)) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else if (item.kind == ArchiveEntry::Symlink) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_perm(e, 0777);
      archive_entry_set_symlink(e, item.target.c_str());
    } else if (item.kind == ArchiveEntry::Hardlink) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_hardlink(e, item.target.c_str());
      // A hard link carries no bytes of its own; target names the entry that has them.
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
      archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) {
      // The lambda frees the archive alone, so the entry has to go first.
      archive_entry_free(e);
      fail("header of " + item.name);
    }
    if (file && !item.data.empty()) archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  // Closing sends what is still pending through append, such as the ZIP central directory; out is
  // complete only after it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

namespace {

// ZIP numbers are little-endian: 0x0102 goes out as 02, then 01. Bits above the low 16 are
// dropped.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
// Low half first, so 0x04034b50 goes out as the bytes 50 4b 03 04, which begin with "PK".
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

ArchiveEntry stored_entry(const std::string& name, const std::string& content) {
  ArchiveEntry e{name, content};
  e.declared_size = static_cast<uint32_t>(content.size());
  e.crc = crc_of(content);
  return e;
}

ArchiveEntry deflated_entry(const std::string& name, const std::string& content, uint32_t declared_size) {
  z_stream z{};
  // Raw deflate (no zlib wrapper), as ZIP stores it.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound gives the most room one pass can need, so a single deflate call with Z_FINISH can
  // end the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(content.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  ArchiveEntry e{name, out};
  e.method = 8;
  // The declared size is taken as given, while the CRC covers the uncompressed content. Passing 10
  // for 1000 bytes gives an entry that unpacks to more than its headers say.
  e.declared_size = declared_size;
  e.crc = crc_of(content);
  return e;
}

std::string make_raw_zip(const ArchiveEntries& entries) {
  // Local headers and data go straight to out; the directory grows in central because it must
  // follow the last entry.
  std::string out, central;
  for (const auto& e : entries) {
    // Taken before the header is written, since the directory has to point at the header's first
    // byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    // The fields that local and central headers share, in the same order; one lambda keeps both
    // copies equal.
    auto common = [&](std::string& to) {
      put16(to, 20);  // version needed
      put16(to, 0);   // flags
      put16(to, e.method);
      put16(to, 0);     // time
      put16(to, 0x21);  // date: 1980-01-01
      put32(to, e.crc);
      put32(to, static_cast<uint32_t>(e.data.size()));
      put32(to, e.declared_size);
      put16(to, static_cast<uint32_t>(e.name.size()));
      put16(to, 0);  // extra field length
    };
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, 0x031e);  // made by: Unix
    common(central);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    const bool folder = !e.name.empty() && e.name.back() == '/';
    // The upper 16 bits hold the Unix mode, file type included: 0100644 is 0x81a4, so a file gets
    // 0x81a40000.
    put32(central, (folder ? 040755u : 0100644u) << 16);
    put32(central, offset);
    central += e.name;
  }
  const uint32_t central_at = static_cast<uint32_t>(out.size());
  out += central;
  // End record: two disk numbers, the entry count for this disk and in total, the directory's size
  // and start, and an empty comment.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_at);
  put16(out, 0);
  return out;
}

}  // namespace telvar::test
