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
    if (!codeset || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  });
}

}  // namespace

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
  if (a_) archive_read_free(a_);
  if (fd_ >= 0) ::close(fd_);
}

Result<void> ZipReader::open(const std::filesystem::path& file, OpenError* why) {
  ensure_utf8_names();
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    std::string text = last_os_error_text();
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
    e.a_ = a_;
    if (!fn(e)) break;
  }
  return {};
}

Status ZipReader::Entry::copy_to_fd(int fd) {
  char buf[8192];
  for (;;) {
    const la_ssize_t n = archive_read_data(a_, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) return fail(reader_error(a_));
    if (!write_all_fd(fd, buf, static_cast<size_t>(n))) return fail(last_os_error_text());
  }
}

Result<std::string> ZipReader::Entry::read_all(uint64_t cap) {
  std::string out;
  char buf[8192];
  for (;;) {
    const la_ssize_t n = archive_read_data(a_, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) return fail(reader_error(a_));
    if (out.size() + static_cast<uint64_t>(n) > cap) return fail("entry larger than " + std::to_string(cap) + " bytes");
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace telvar::modpack
