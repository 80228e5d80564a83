#include "java/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::java {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenFailed = "zip acilamadi: ";
constexpr const char* kArchiveFailed = "zip arsiv hatasi: ";
constexpr const char* kUnpackFailed = "zip cikarilamadi: ";

Err unpack_error(const std::string& cause) { return fail(kUnpackFailed + cause); }

std::string archive_error(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// The components of a checked relative entry name, "." and empty ones dropped.
std::vector<std::string> clean_components(std::string_view name) {
  std::vector<std::string> out;
  for (auto& part : split(replace_all(std::string(name), "\\", "/"), '/'))
    if (!part.empty() && part != ".") out.push_back(std::move(part));
  return out;
}

fs::path join_components(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path p = root;
  for (const auto& part : parts) p /= part;
  return p;
}

// True when some folder on the way from `root` to `parts` (the last one excluded) is a link.
bool passes_through_link(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path p = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    p /= parts[i];
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(p, ec))) return true;
  }
  return false;
}

// A link target that, read from the link's own folder, stays below the root.
bool link_target_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
  if (target.size() >= 2 && target[1] == ':') return false;
  if (target.find('\0') != std::string_view::npos) return false;
  size_t depth = link_parts.size() - 1;  // folders above the link inside the root
  for (const auto& part : clean_components(target)) {
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

bool is_below(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

// Removes a file or link in the way of a new entry; a folder in the way is an error.
Status clear_place(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  if (!fs::exists(st) && !fs::is_symlink(st)) return {};
  if (fs::is_directory(st)) return unpack_error(path_to_string_lossy(p) + ": a folder is in the way");
  if (!fs::remove(p, ec)) return unpack_error(path_to_string_lossy(p) + ": " + os_error_text(ec));
  return {};
}

Status make_parent(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return unpack_error(path_to_string_lossy(p.parent_path()) + ": " + os_error_text(ec));
  return {};
}

Status write_entry_file(archive* a, const fs::path& p, mode_t mode) {
  TRY_STATUS(make_parent(p));
  TRY_STATUS(clear_place(p));
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unpack_error(path_to_string_lossy(p) + ": " + last_os_error_text());
  static thread_local std::string buf(1 << 16, '\0');
  Status result;
  while (true) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) {
      result = unpack_error(archive_error(a));
      break;
    }
    if (n == 0) break;
    if (!write_all_fd(fd, buf.data(), static_cast<size_t>(n))) {
      result = unpack_error(path_to_string_lossy(p) + ": " + last_os_error_text());
      break;
    }
  }
  // The entry's own permission bits, executable ones included; never set-id bits, and the
  // owner can always read and replace what was unpacked.
  if (result.ok() && ::fchmod(fd, (mode & 0777) | 0600) != 0)
    result = unpack_error(path_to_string_lossy(p) + ": " + last_os_error_text());
  if (::close(fd) != 0 && result.ok()) result = unpack_error(path_to_string_lossy(p) + ": " + last_os_error_text());
  return result;
}

struct PendingLink {
  std::vector<std::string> parts;
  std::string target;
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// An archive opened for reading entry by entry, with the descriptor it reads from (the reader
// never closes a descriptor it was handed; it is closed after the reader is freed).
struct ArchiveReader {
  struct Fd {
    int fd = -1;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } file;
  std::unique_ptr<archive, ArchiveCloser> a{archive_read_new()};
};

Status open_archive(ArchiveReader& r, const fs::path& archive_path, ArchiveKind kind) {
  r.file.fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.file.fd < 0) return fail(kOpenFailed + last_os_error_text());
  if (kind == ArchiveKind::Zip) {
    archive_read_support_format_zip_seekable(r.a.get());
  } else {
    archive_read_support_filter_gzip(r.a.get());
    archive_read_support_format_tar(r.a.get());
  }
  if (archive_read_open_fd(r.a.get(), r.file.fd, 1 << 16) != ARCHIVE_OK)
    return fail(kArchiveFailed + archive_error(r.a.get()));
  return {};
}

// A hard link entry at `target`, to a file unpacked before it (`to`, as the archive names it).
Status make_hard_link(const fs::path& root, const std::string& name, const fs::path& target, const std::string& to) {
  std::vector<std::string> to_parts = clean_components(to);
  if (!is_safe_relative_path(to) || to_parts.empty())
    return unpack_error("link outside the target folder: " + utf8_lossy(name) + " -> " + utf8_lossy(to));
  fs::path source = join_components(root, to_parts);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(source, ec)))
    return unpack_error("link to nothing unpacked: " + utf8_lossy(name) + " -> " + utf8_lossy(to));
  TRY_STATUS(make_parent(target));
  TRY_STATUS(clear_place(target));
  if (::link(source.c_str(), target.c_str()) != 0)
    return unpack_error(path_to_string_lossy(target) + ": " + last_os_error_text());
  return {};
}

// Unpacks the entry just read: folders, files and hard links now; symbolic links are only
// checked and added to `links`.
Status unpack_entry(archive* a, archive_entry* entry, const fs::path& root, std::vector<PendingLink>& links) {
  const char* raw = archive_entry_pathname_utf8(entry);
  if (!raw) raw = archive_entry_pathname(entry);
  if (!raw) return unpack_error("an entry has no readable name");
  std::string name = raw;
  if (!is_safe_relative_path(name)) return unpack_error("entry outside the target folder: " + utf8_lossy(name));
  std::vector<std::string> parts = clean_components(name);
  if (parts.empty()) return {};  // the archive's own top folder ("./")
  fs::path target = join_components(root, parts);

  if (const char* hard = archive_entry_hardlink(entry)) return make_hard_link(root, name, target, hard);

  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec || !fs::is_directory(fs::symlink_status(target, ec)))
        return unpack_error(path_to_string_lossy(target) + ": " + (ec ? os_error_text(ec) : "not a folder"));
      break;
    }
    case AE_IFREG: TRY_STATUS(write_entry_file(a, target, archive_entry_perm(entry))); break;
    case AE_IFLNK: {
      const char* t = archive_entry_symlink_utf8(entry);
      if (!t) t = archive_entry_symlink(entry);
      std::string link_target = t ? t : "";
      if (!link_target_stays_inside(parts, link_target))
        return unpack_error("link outside the target folder: " + utf8_lossy(name) + " -> " + utf8_lossy(link_target));
      links.push_back({std::move(parts), std::move(link_target)});
      break;
    }
    default: break;  // devices, pipes and sockets have no place in a runtime
  }
  return {};
}

// Makes the symbolic links once every file is in place, so no file is ever written through one.
Status place_links(const fs::path& root, const std::vector<PendingLink>& links) {
  for (const auto& link : links) {
    fs::path at = join_components(root, link.parts);
    if (passes_through_link(root, link.parts))
      return unpack_error("link placed through another link: " + path_to_string_lossy(at));
    TRY_STATUS(make_parent(at));
    TRY_STATUS(clear_place(at));
    if (::symlink(link.target.c_str(), at.c_str()) != 0)
      return unpack_error(path_to_string_lossy(at) + ": " + last_os_error_text());
  }
  // Each target stays inside on its own; checked once more where they all stand, since one link
  // may lead through another.
  for (const auto& link : links) {
    fs::path at = join_components(root, link.parts);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(at, ec);
    if (ec || !is_below(root, resolved))
      return unpack_error("link outside the target folder: " + path_to_string_lossy(at) + " -> " + link.target);
  }
  return {};
}

}  // namespace

Status unpack_runtime_archive(const fs::path& archive_path, ArchiveKind kind, const fs::path& dest) {
  ArchiveReader r;
  TRY_STATUS(open_archive(r, archive_path, kind));

  std::error_code ec;
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return unpack_error(path_to_string_lossy(dest) + ": " + os_error_text(ec));

  std::vector<PendingLink> links;
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(r.a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      // An archive whose very first header cannot be read is no archive of this kind at all.
      return fail((first ? kArchiveFailed : kUnpackFailed) + archive_error(r.a.get()));
    }
    TRY_STATUS(unpack_entry(r.a.get(), entry, root, links));
  }
  return place_links(root, links);
}

}  // namespace telvar::java
