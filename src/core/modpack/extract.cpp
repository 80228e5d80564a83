#include "modpack/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "modpack/zip_reader.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::modpack {

namespace {

// Writes one entry to `rel` below `root`: every folder on the way is a real one (created when
// missing, never a link), and the bytes go to a temporary file beside the target that replaces
// it only once the whole entry was read, so a failed read keeps what stood there. At most `cap`
// bytes are written. Answers the bytes written, or nothing when the entry was skipped.
std::optional<uint64_t> write_entry(ZipReader::Entry& e, const fs::path& root, const fs::path& rel, uint64_t cap) {
  const std::string name = rel.filename().native();
  if (!is_safe_component(name)) return std::nullopt;
  auto dir = open_folder_beneath(root, rel.parent_path());
  if (!dir.ok()) return std::nullopt;
  const std::string salt = random_bytes(8);
  const std::string tmp = name + "." + to_hex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) +
                          ".part";
  UniqueFd fd(::openat(dir->get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::nullopt;
  bool whole = e.copy_to_fd(fd.get(), cap).ok();
  struct stat st {};
  whole = whole && ::fstat(fd.get(), &st) == 0;
  whole = ::close(fd.release()) == 0 && whole;
  // A link at the target is replaced, never written through; a folder there makes this fail.
  if (whole && ::renameat(dir->get(), tmp.c_str(), dir->get(), name.c_str()) == 0)
    return static_cast<uint64_t>(st.st_size);
  ::unlinkat(dir->get(), tmp.c_str(), 0);
  return std::nullopt;
}

}  // namespace

Status extract_zip_folder(const fs::path& archive, std::string_view prefix, const fs::path& target,
                          ExtractBudget* budget) {
  ZipReader zip;
  if (!zip.open(archive).ok()) return ok_status();
  std::string_view trimmed = prefix;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string want = std::string(trimmed) + "/";
  bool over_budget = false;
  (void)zip.for_each([&](ZipReader::Entry& e) {
    const std::string name = replace_all(e.name, "\\", "/");
    if (!starts_with(name, want) || name.size() <= want.size()) return true;
    if (ends_with(name, "/") || !e.is_file) return true;
    const std::string rel = name.substr(want.size());
    if (!is_safe_relative_path(rel)) return true;
    // An entry writes no more than its header declares; the install's total stops at its budget.
    const uint64_t left = budget ? budget->limit - std::min(budget->used, budget->limit)
                                 : std::numeric_limits<uint64_t>::max();
    const uint64_t cap = e.declared_size.value_or(left);
    if (cap > left) {
      over_budget = true;
      return false;
    }
    const std::optional<uint64_t> written = write_entry(e, target, fs::path(rel), cap);
    if (!e.declared_size && e.failure == ZipReader::Entry::Failure::TooLarge) {
      over_budget = true;
      return false;
    }
    if (budget && written) budget->used += *written;
    return true;
  });
  if (over_budget)
    return fail("ek dosyalar acilamadi: " + std::to_string(budget ? budget->limit : 0) + " bayt siniri asildi");
  return ok_status();
}

}  // namespace telvar::modpack
