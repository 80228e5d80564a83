// Helpers of the Java tests: an environment handed in through the platform, small shell scripts
// that stand in for Java programs, and runtime archives built on the spot.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "java/java.h"
#include "platform/platform.h"

namespace telvar::test {

namespace fs = std::filesystem;

// The real platform with an environment of the test's choosing (unset names stay unset).
class EnvPlatform : public platform::Platform {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> env(const std::string& name) override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

inline void write_text(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
  }
  fs::permissions(p, perms);
}

// A shell script at `p` with `body` after the "#!/bin/sh" line.
inline void write_script(const fs::path& p, const std::string& body, fs::perms perms = fs::perms(0755)) {
  write_text(p, "#!/bin/sh\n" + body + "\n", perms);
}

// A stand-in Java that prints `version "{version}"` on its error output, the way Java does.
inline void write_fake_java(const fs::path& p, const std::string& version) {
  write_script(p, "echo 'openjdk version \"" + version + "\" 2030-01-01' >&2");
}

struct ArchiveItem {
  enum Kind { File, Folder, Symlink, Hardlink };
  Kind kind;
  std::string name;
  std::string data;    // file contents
  int mode = 0644;     // permission bits of a file
  std::string target;  // of a link
};

inline ArchiveItem file_item(std::string name, std::string data, int mode = 0644) {
  return {ArchiveItem::File, std::move(name), std::move(data), mode, {}};
}
inline ArchiveItem folder_item(std::string name) { return {ArchiveItem::Folder, std::move(name), {}, 0755, {}}; }
inline ArchiveItem symlink_item(std::string name, std::string target) {
  return {ArchiveItem::Symlink, std::move(name), {}, 0777, std::move(target)};
}
inline ArchiveItem hardlink_item(std::string name, std::string target) {
  return {ArchiveItem::Hardlink, std::move(name), {}, 0644, std::move(target)};
}

// The items as a tar.gz or ZIP archive, names written exactly as given.
inline std::string build_archive(const std::vector<ArchiveItem>& items, java::ArchiveKind kind) {
  std::string out;
  archive* a = archive_write_new();
  if (kind == java::ArchiveKind::TarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  } else {
    archive_write_set_format_zip(a);
  }
  archive_write_set_bytes_in_last_block(a, 1);
  auto writer = [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, writer, nullptr) != ARCHIVE_OK) throw std::runtime_error("archive open");
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (item.kind) {
      case ArchiveItem::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
        archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveItem::Folder:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case ArchiveItem::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, item.target.c_str());
        break;
      case ArchiveItem::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_hardlink(e, item.target.c_str());
        archive_entry_set_size(e, 0);
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (item.kind == ArchiveItem::File && !item.data.empty())
      archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace telvar::test
