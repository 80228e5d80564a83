/*
 * Walks a ZIP archive through libarchive and hands its entries to a callback one at a time. `open`
 * comes first, then `for_each`, whose callback may read the current entry with `copy_to_fd` or
 * `read_all`; both take their blocks from `read_block`, which applies the size cap. An entry
 * shares the reader's archive handle, so its data must be read before the callback returns.
 */
#include "modpack/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <mutex>

#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::modpack {

namespace {

std::string reader_error(struct archive* a) {
  const char* e = a ? archive_error_string(a) : nullptr;
  return e ? e : "unknown archive error";
}

// Entry names flagged as UTF-8 come back only under a UTF-8 character type.
void ensure_utf8_names() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* codeset = nl_langinfo(CODESET);
    // The locale belongs to the whole process, so it is changed at most once, and only when the
    // character type is not UTF-8 already.
    if (!codeset || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  });
}

}  // namespace

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
  // The handle goes first because it reads from the descriptor, which libarchive leaves open for
  // its owner to close.
  if (a_) archive_read_free(a_);
  if (fd_ >= 0) ::close(fd_);
}

Result<void> ZipReader::open(const std::filesystem::path& file, OpenError* why) {
  ensure_utf8_names();
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    std::string text = last_os_error_text();
    // The flag tells the two failures apart: false when the file itself cannot be opened, true
    // below when libarchive refuses its content.
    if (why) *why = {false, text};
    return fail(text);
  }
  a_ = archive_read_new();
  archive_read_support_format_zip_seekable(a_);
  if (archive_read_open_fd(a_, fd_, 8192) != ARCHIVE_OK) {
    std::string text = reader_error(a_);
    if (why) *why = {true, text};
    return fail(text);
  }
  return {};
}

Status ZipReader::for_each(const std::function<bool(Entry&)>& fn) {
  if (!a_) return fail("archive not open");
  for (bool first = true;; first = false) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a_, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) {
      // Only a fatal error on the very first header fails the walk. A later one ends it normally,
      // and the entries already handed out stand.
      if (first) return fail(reader_error(a_));
      break;  // the rest cannot be reached
    }
    if (rc == ARCHIVE_RETRY || rc == ARCHIVE_FAILED) continue;
    if (archive_entry_is_encrypted(entry)) continue;
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    if (!raw) continue;
    Entry e;
    e.name = replace_all(raw, "\\", "/");
    e.is_file = archive_entry_filetype(entry) == AE_IFREG;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
      e.declared_size = static_cast<uint64_t>(archive_entry_size(entry));
    e.a_ = a_;
    if (!fn(e)) break;
  }
  return {};
}

Result<size_t> ZipReader::Entry::read_block(char* buf, size_t size, uint64_t read_so_far, uint64_t cap) {
  const la_ssize_t n = archive_read_data(a_, buf, size);
  if (n < 0) {
    // The reader refuses an entry it cannot decode (or decrypt) on the first read, before any
    // byte: such an entry cannot be opened at all.
    failure = n == ARCHIVE_FAILED && read_so_far == 0 ? Failure::CannotOpen : Failure::Data;
    return fail(reader_error(a_));
  }
  // Callers keep `read_so_far` at or below `cap`, so the subtraction cannot wrap. With a cap of
  // 10000 and 8192 bytes read, a block of 1808 passes and one of 1809 is refused before any of it
  // is stored.
  if (static_cast<uint64_t>(n) > cap - read_so_far) {
    failure = Failure::TooLarge;
    return fail("entry larger than " + std::to_string(cap) + " bytes");
  }
  return static_cast<size_t>(n);
}

Status ZipReader::Entry::copy_to_fd(int fd, uint64_t cap) {
  char buf[8192];
  failure = Failure::None;
  for (uint64_t copied = 0;;) {
    TRY(const size_t n, read_block(buf, sizeof buf, copied, cap));
    if (n == 0) return {};
    // A failed write leaves `failure` at None, which sets it apart from the failures of reading
    // the entry.
    if (!write_all_fd(fd, buf, n)) return fail(last_os_error_text());
    copied += n;
  }
}

Result<std::string> ZipReader::Entry::read_all(uint64_t cap) {
  std::string out;
  char buf[8192];
  failure = Failure::None;
  for (;;) {
    TRY(const size_t n, read_block(buf, sizeof buf, out.size(), cap));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

}  // namespace telvar::modpack
