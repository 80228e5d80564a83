#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <mutex>
#include <system_error>

#include "gamefiles/libraries.h"
#include "gamefiles/paths.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::gamefiles {

namespace {

// Entry names flagged as UTF-8 come back only under a UTF-8 character type; the program normally
// sets one at start, this makes sure of it once.
void ensure_utf8_ctype() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
  });
}

struct ArchiveReader {
  struct archive* a = archive_read_new();
  int fd = -1;
  ~ArchiveReader() {
    archive_read_free(a);
    if (fd >= 0) ::close(fd);
  }
  std::string error_text() const {
    const char* e = archive_error_string(a);
    return e ? e : "unknown archive error";
  }
};

// Copies the current entry's data to `target` through "{target}.tmp".
Status extract_entry(ArchiveReader& r, const std::string& name, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("Не удалось распаковать " + name + ": " + os_error_text(ec));
  fs::path tmp = target;
  tmp += ".tmp";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return fail("Не удалось распаковать " + name + ": " + last_os_error_text());

  std::string failure;
  char buf[8192];
  while (failure.empty()) {
    la_ssize_t n = archive_read_data(r.a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      failure = "Ошибка распаковки " + name + ": " + r.error_text();
    } else if (!write_all_fd(out, buf, static_cast<size_t>(n))) {
      failure = "Ошибка распаковки " + name + ": " + last_os_error_text();
    }
  }
  if (::close(out) != 0 && failure.empty()) failure = "Ошибка распаковки " + name + ": " + last_os_error_text();
  if (failure.empty()) {
    fs::rename(tmp, target, ec);
    if (ec) failure = "Не удалось распаковать " + name + ": " + os_error_text(ec);
  }
  if (!failure.empty()) {
    fs::remove(tmp, ec);
    return fail(failure);
  }
  return {};
}

}  // namespace

Status extract_natives(const fs::path& archive, const fs::path& natives_dir, const platform::Profile& profile) {
  ensure_utf8_ctype();
  const std::string shown = path_to_string_lossy(archive);
  ArchiveReader r;
  r.fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd < 0) return fail("Не найден архив нативных библиотек " + shown + ": " + last_os_error_text());
  archive_read_support_format_zip_seekable(r.a);
  if (archive_read_open_fd(r.a, r.fd, 8192) != ARCHIVE_OK) {
    return fail("Повреждён архив нативных библиотек " + shown + ": " + r.error_text());
  }
  for (bool first = true;; first = false) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) {
      // The directory could not be read at all: not a usable archive. Later on, the rest of the
      // entries cannot be reached and are skipped like unreadable ones.
      if (first) return fail("Повреждён архив нативных библиотек " + shown + ": " + r.error_text());
      break;
    }
    if (rc == ARCHIVE_RETRY || rc == ARCHIVE_FAILED) continue;  // this entry cannot be read
    if (archive_entry_is_encrypted(entry)) continue;            // nor can one behind a password
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    if (!raw) continue;
    const std::string name = raw;
    const bool is_folder = archive_entry_filetype(entry) == AE_IFDIR || ends_with(name, "/");
    if (!native_entry_wanted(name, is_folder, profile)) continue;
    const fs::path target = natives_dir / name;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) continue;  // present: never rewritten
    TRY_STATUS(extract_entry(r, name, target));
  }
  return {};
}

}  // namespace telvar::gamefiles
