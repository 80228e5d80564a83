/*
 * Makes ZIP archives as strings in two ways. make_zip lets libarchive write consistent entries,
 * while make_raw_zip writes the records itself from prepared entries and checks nothing, so a
 * header may disagree with its data. stored_entry and deflated_entry prepare such entries; the raw
 * writer collects local records in one string and the central directory in another, then joins
 * them and adds the end record.
 */
#include "support/zip_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <zlib.h>

#include <stdexcept>

namespace telvar::test {

namespace {

la_ssize_t append(struct archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  // Answering the full length tells libarchive that the block was taken whole.
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::string make_zip(const ZipEntries& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // A last block size of 1 keeps libarchive from padding the end of the archive.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& [name, data] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    const bool folder = !name.empty() && name.back() == '/';
    archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, folder ? 0755 : 0644);
    archive_entry_set_size(e, folder ? 0 : static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    if (!folder) archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

namespace {

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
// Low half first, so the number comes out little-endian: 0x04034b50 becomes the bytes 50 4b 03 04.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

RawZipEntry stored_entry(const std::string& name, const std::string& content) {
  return {name, 0, content, static_cast<uint32_t>(content.size()), crc_of(content)};
}

RawZipEntry deflated_entry(const std::string& name, const std::string& content, uint32_t declared_size) {
  z_stream z{};
  // Raw deflate (no zlib wrapper), as ZIP stores it.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound gives room for the worst case, so one deflate call with Z_FINISH must reach the
  // end; the string is cut to total_out afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(content.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return {name, 8, out, declared_size, crc_of(content)};
}

std::string make_raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // Taken before the local header is added, since the central record must point at its start. A
    // local header is 30 bytes, so after a first entry with a 5-byte name and 10 bytes of data the
    // second offset is 45.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    auto common = [&](std::string& to) {
      put16(to, 20);        // version needed
      put16(to, 0);         // flags
      put16(to, e.method);
      put16(to, 0);         // time
      put16(to, 0x21);      // date: 1980-01-01
      put32(to, e.crc);
      put32(to, static_cast<uint32_t>(e.data.size()));
      put32(to, e.declared_size);
      put16(to, static_cast<uint32_t>(e.name.size()));
      put16(to, 0);         // extra field length
    };
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, 0x031e);  // made by: Unix
    common(central);
    put16(central, 0);       // comment length
    put16(central, 0);       // disk
    put16(central, 0);       // internal attributes
    const bool folder = !e.name.empty() && e.name.back() == '/';
    // The upper 16 bits hold the Unix mode: 040755 marks a folder, 0100644 a regular file.
    put32(central, (folder ? 040755u : 0100644u) << 16);
    put32(central, offset);
    central += e.name;
  }
  const uint32_t central_at = static_cast<uint32_t>(out.size());
  out += central;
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
