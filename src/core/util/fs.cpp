#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define TELVAR_HAVE_OPENAT2 1
#endif

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <vector>

#include "util/errors.h"
#include "util/text.h"

namespace telvar {

// Follows links and takes whatever open() accepts; open_regular_file is the stricter way in.
Result<std::string> read_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is formed before close(), which may change errno.
      std::string e = last_os_error_text();
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken: 10 bytes with 4
// written leaves 6 to go. On false, errno still holds the cause for the caller.
bool write_all_fd(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

static Status write_all(int fd, std::string_view data) {
  if (!write_all_fd(fd, data.data(), data.size())) return fail(last_os_error_text());
  return {};
}

// Temporary files of `write_file_atomic` for `target_name`: "<name>.<16 hex digits>.part".
static bool is_own_temporary(std::string_view name, std::string_view target_name) {
  constexpr std::string_view kEnd = ".part";
  // The exact length is checked first, which keeps the substr calls below in range: for "a.txt" it
  // is 5 + 1 + 16 + 5 = 27.
  if (name.size() != target_name.size() + 1 + 16 + kEnd.size()) return false;
  if (name.substr(0, target_name.size()) != target_name || name[target_name.size()] != '.') return false;
  if (name.substr(name.size() - kEnd.size()) != kEnd) return false;
  std::string_view hex = name.substr(target_name.size() + 1, 16);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes what writes of `p` killed half-way left behind. Only plain files older than a few
// minutes go: a writer at work right now has just written its own.
static void remove_stale_temporaries(const fs::path& p) {
  constexpr time_t kStaleAfterSeconds = 10 * 60;
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string target_name = p.filename().string();
  const time_t now = ::time(nullptr);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_own_temporary(it->path().filename().native(), target_name)) continue;
    struct stat st;
    // lstat looks at the entry itself, so a link is passed over whatever it points to.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // At 599 seconds the file stays, at 600 it goes. A time stamp in the future gives a negative
    // age and stays as well.
    if (now - st.st_mtime < kStaleAfterSeconds) continue;
    ::unlink(it->path().c_str());
  }
}

// Makes a rename in the folder of `p` durable. Best effort: the new file is in place either way.
static void sync_folder_of(const fs::path& p) {
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  // A rename is an entry in the folder, so it is the folder that has to be flushed, not the file.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The data is written to a new file in the same folder, flushed, closed and only then renamed, so
// a reader of `p` finds either the old content or the whole new one. Being in the same folder also
// keeps the rename within one file system.
Status write_file_atomic(const fs::path& p, std::string_view data, mode_t mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(rng()));
    tmp = p;
    tmp += suffix;
    // O_EXCL makes the open fail on a name already taken, a link included. Only that case draws a
    // new name, up to 16 times; other errors return at once.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return fail(last_os_error_text());
  }
  if (fd < 0) return fail(os_error_text(EEXIST));
  // The umask may have narrowed the mode; the caller's mode is what the file must carry.
  ::fchmod(fd, mode);
  Status st = write_all(fd, data);
  // Flushed before the rename; otherwise a crash could leave the new name pointing at content that
  // never reached the disk.
  if (st.ok() && ::fsync(fd) != 0) st = fail(last_os_error_text());
  // close() stands first in the condition so that it runs after a failed write too; st.ok() keeps
  // the earlier error from being replaced.
  if (::close(fd) != 0 && st.ok()) st = fail(last_os_error_text());
  if (st.ok() && ::rename(tmp.c_str(), p.c_str()) != 0) st = fail(last_os_error_text());
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return st;
  }
  sync_folder_of(p);
  // Reached only after a successful rename, when this call's own temporary name is gone.
  remove_stale_temporaries(p);
  return st;
}

Status write_via_tmp(const fs::path& target, std::string_view data) {
  fs::path tmp = target;
  tmp += ".tmp";
  TRY_STATUS(write_file(tmp, data));
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    // Saved first, because the remove below reuses `ec` and would overwrite the cause.
    std::string text = os_error_text(ec);
    fs::remove(tmp, ec);
    return fail(text);
  }
  return {};
}

Status write_file(const fs::path& p, std::string_view data) {
  // The old content is gone as soon as the open succeeds, so a failed write leaves a shortened
  // file. The mode 0644, narrowed by the umask, applies only when the file is created.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  Status st = write_all(fd, data);
  if (::close(fd) != 0 && st.ok()) st = fail(last_os_error_text());
  return st;
}

Status write_file_exclusive(const fs::path& p, std::string_view data, mode_t mode) {
  // Fails when anything stands at `p`, even a dangling link, so existing content is never touched.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(last_os_error_text());
  ::fchmod(fd, mode);
  Status st = write_all(fd, data);
  if (::close(fd) != 0 && st.ok()) st = fail(last_os_error_text());
  return st;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test a move onto itself would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The components of `rel` to walk: "" and "." passed over; ".." (or a root) refuses it.
Result<std::vector<std::string>> walked_components(const fs::path& rel) {
  if (rel.is_absolute() || rel.has_root_name()) return fail(os_error_text(EINVAL));
  std::vector<std::string> out;
  for (const fs::path& part : rel) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return fail(os_error_text(EINVAL));
    out.push_back(name);
  }
  return out;
}

// `rel` (a path of plain components) opened below `start` as a folder, links on the way followed
// only while they stay below `start`; -1 with errno, ENOSYS where the system has no openat2.
int open_folder_staying_below(int start, const std::string& rel) {
#ifdef TELVAR_HAVE_OPENAT2
  struct open_how how {};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, start, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
#else
  (void)start;
  (void)rel;
  errno = ENOSYS;
  return -1;
#endif
}

// Why a folder could not be entered: true when `name` in `dir` is a link, or the way left the
// folder it had to stay below.
bool failed_at_link(int dir, const std::string& name, int err) {
  if (err == EXDEV || err == ELOOP) return true;
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The walk of `open_folder_beneath`. Without `create`, a missing component ends the walk: the
// folder reached so far is answered and `*missing` set.
Result<UniqueFd> walk_beneath(const fs::path& base, const fs::path& rel, bool* through_link, LinksBeneath links,
                              bool create, bool* missing) {
  if (through_link) *through_link = false;
  TRY(std::vector<std::string> parts, walked_components(rel));
  UniqueFd dir(::open(base.c_str(), kFolderFlags));
  if (dir.get() < 0) return fail(last_os_error_text());
  // With `FollowedInsideFirst`: the folder the first component opens, and the way below it.
  UniqueFd first;
  std::string below_first;
  bool by_hand = links == LinksBeneath::Refused;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    auto open_once = [&]() -> int {
      if (i == 0 && links == LinksBeneath::FollowedInsideFirst) return ::openat(dir.get(), name.c_str(), kFolderFlags);
      if (!by_hand) {
        const int fd = open_folder_staying_below(first.get(), below_first + name);
        if (fd >= 0 || errno != ENOSYS) return fd;
        by_hand = true;  // no openat2 here: no link below the first component is followed
      }
      return ::openat(dir.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    };
    int fd = open_once();
    if (fd < 0 && errno == ENOENT) {
      // A link that leads nowhere is no missing folder: making one in its place fails below.
      struct stat st {};
      const bool nothing_there = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
      if (!create && nothing_there) {
        *missing = true;
        return dir;
      }
      if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return fail(last_os_error_text());
      fd = open_once();
    }
    if (fd < 0) {
      const int err = errno;
      if (through_link && failed_at_link(dir.get(), name, err)) *through_link = true;
      return fail(os_error_text(err));
    }
    if (links == LinksBeneath::FollowedInsideFirst) {
      if (i == 0) {
        first = UniqueFd(::dup(fd));
        if (first.get() < 0) {
          ::close(fd);
          return fail(last_os_error_text());
        }
      } else {
        below_first += name + "/";
      }
    }
    dir = UniqueFd(fd);
  }
  return dir;
}

}  // namespace

Result<UniqueFd> open_folder_beneath(const fs::path& base, const fs::path& rel, bool* through_link,
                                     LinksBeneath links) {
  return walk_beneath(base, rel, through_link, links, true, nullptr);
}

bool folders_beneath_usable(const fs::path& base, const fs::path& target) {
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) return errno == ENOENT;
  bool missing = false;
  return walk_beneath(base, target.parent_path().lexically_relative(base), nullptr, LinksBeneath::Refused, false,
                      &missing)
      .ok();
}

Status make_parent_folders_beneath(const fs::path& base, const fs::path& target, bool* through_link,
                                   LinksBeneath links) {
  TRY(UniqueFd dir, open_folder_beneath(base, target.parent_path().lexically_relative(base), through_link, links));
  return ok_status();
}

namespace {

Err not_a_regular_file(const struct stat& st) { return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)); }

}  // namespace

Result<UniqueFd> open_regular_file(const fs::path& p) {
  // What is not a regular file is refused before it is opened; the check after the open covers
  // a swap in between.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(st);
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_os_error_text());
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(st);
  // Reads of a regular file never wait; the flag goes all the same.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  // Follows links: a dangling one counts as absent, and so does a path whose status cannot be
  // read.
  return fs::exists(p, ec);
}

bool is_safe_relative_path(std::string_view rel) {
  if (rel.empty()) return false;
  if (rel.front() == '/' || rel.front() == '\\') return false;
  if (rel.find('\0') != std::string_view::npos) return false;
  if (rel.size() >= 2 && rel[1] == ':') return false;  // drive letter
  // Both separators count on every platform, so "a\..\b" is refused just like "a/../b". Empty and
  // "." parts pass.
  std::string norm = replace_all(std::string(rel), "\\", "/");
  for (const auto& part : split(norm, '/')) {
    if (part == "..") return false;
    if (part.find(':') != std::string::npos) return false;  // drive-relative or stream names
  }
  return true;
}

bool is_safe_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 4 is given because the set contains NUL; without it the view would end before that
  // character.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

void remove_tree(const fs::path& p) {
  struct stat st {};
  // lstat, so a link to a folder is unlinked itself and the folder behind it keeps its content.
  if (::lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Children go first, since rmdir below removes only an empty folder. If one of them stays,
        // so does the folder.
        remove_tree(it->path());
      }
    }
    ::rmdir(p.c_str());
  } else {
    ::unlink(p.c_str());
  }
}

// Errors are not reported: what remove_tree could not delete is still there afterwards.
void renew_folder(const fs::path& dir) {
  remove_tree(dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
}

std::vector<fs::path> entries_starting_with(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (starts_with(it->path().filename().native(), prefix)) found.push_back(it->path());
  return found;
}

void walk_tree(const fs::path& root, const std::function<bool(const fs::path&, const fs::file_status&)>& visit) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      // An entry the walk cannot read is passed over.
      ec.clear();
      continue;
    }
    const fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    if (!visit(it->path().lexically_relative(root), st)) it.disable_recursion_pending();
  }
}

void copy_dir_contents(const fs::path& source, const fs::path& target, const std::function<void()>& on_file) {
  walk_tree(source, [&](const fs::path& rel, const fs::file_status& st) {
    std::error_code ec;
    const fs::path to = target / rel;
    if (fs::is_directory(st)) {
      fs::create_directories(to, ec);
    } else if (fs::is_regular_file(st)) {
      fs::create_directories(to.parent_path(), ec);
      // A link standing at the target is replaced, never written through.
      if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
      fs::copy_file(source / rel, to, fs::copy_options::overwrite_existing, ec);
      if (on_file) on_file();
    }
    // Links (and anything else) are skipped.
    return true;
  });
}

Result<fs::path> make_fresh_folder(const fs::path& parent, const std::string& stem, unsigned mode) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // The bounds are inclusive and sizeof counts the closing NUL: 37 - 2 = 35, the index of "9".
  std::uniform_int_distribution<size_t> pick(0, sizeof(kDigits) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += kDigits[pick(random)];
    const fs::path p = parent / name;
    // mkdir both tests and takes the name in one step, so two callers cannot get the same folder.
    // A taken name leads to another draw, up to 100 in all. The umask may narrow `mode`.
    if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) == 0) return p;
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

namespace {

// The whole of the mark's content.
constexpr std::string_view kMarkText = "Made by the TELVAR Launcher for its own work; removed by it.\n";

}  // namespace

Result<fs::path> make_marked_folder(const fs::path& parent, const std::string& stem, unsigned mode) {
  TRY(fs::path made, make_fresh_folder(parent, stem, mode));
  Status marked = write_file_exclusive(made / std::string(kOwnFolderMark), kMarkText, 0644);
  if (!marked.ok()) {
    remove_tree(made);
    return fail(marked.error());
  }
  return made;
}

bool is_marked_folder(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  UniqueFd dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return false;
  UniqueFd mark(
      ::openat(dir.get(), std::string(kOwnFolderMark).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (mark.get() < 0 || ::fstat(mark.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) != kMarkText.size()) return false;
  std::string text(kMarkText.size(), '\0');
  return ::pread(mark.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) && text == kMarkText;
}

}  // namespace telvar
