// File helpers: whole-file reads and crash-safe writes, path safety, and the file-tree helpers
// (delete, copy, fresh folders).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace telvar {

namespace fs = std::filesystem;

// Reads the whole file. Failure: the system's error text.
Result<std::string> read_file(const fs::path& p);

// Writes `data` to a new temporary file in the same folder (created with `mode`, flushed to disk)
// and renames it over `p`, so readers see either the old file or the whole new one; the folder
// is then synced so the rename survives a power loss. Temporary files of `p` that an earlier
// write left behind (killed half-way) are removed once they are some minutes old. The folder
// is not created. Failure: the system's error text; the temporary file is removed.
Status write_file_atomic(const fs::path& p, std::string_view data, mode_t mode = 0644);

// Writes `data` to "{target}.tmp" and renames it over `target` (no flush: for files that are
// fetched again when lost). Failure: the system's error text; the temporary file is removed.
Status write_via_tmp(const fs::path& target, std::string_view data);

// Writes all of `data` to a file descriptor (errno tells why it did not).
bool write_all_fd(int fd, const char* data, size_t n);

// Plain write: creates or truncates `p` and writes `data`. Failure: the system's error text.
Status write_file(const fs::path& p, std::string_view data);

// Creates `p` anew with `mode` and writes `data`: fails when anything already stands at `p`
// (a link included; nothing is followed). Failure: the system's error text.
Status write_file_exclusive(const fs::path& p, std::string_view data, mode_t mode);

// An owned file descriptor, closed when the object ends.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// How `open_folder_beneath` takes links on the way below its base.
enum class LinksBeneath {
  // None: every component must be a real folder (a pack folder, where nothing links out).
  Refused,
  // The first component (a content folder of the game folder: `mods`, `config`, ...) is the
  // player's layout and is followed wherever it leads; below it a link is followed only while it
  // stays inside that folder (openat2 with RESOLVE_BENEATH from it; where the system has no
  // openat2, no link below it is followed).
  FollowedInsideFirst,
};

// Opens the folder `rel` below `base` for the *at calls. `base` is opened as given (a link to it
// is followed); each component of `rel` is entered as `links` says and created (mode 0755) when
// missing, so nothing is created where a link on the way would lead. `rel` is relative; "" and
// "." components are passed over, ".." refuses it. Failure: the system's error text;
// `through_link` (when given) tells whether the way failed at a link (one not followed, or one
// that would leave the folder it must stay in).
Result<UniqueFd> open_folder_beneath(const fs::path& base, const fs::path& rel, bool* through_link = nullptr,
                                     LinksBeneath links = LinksBeneath::Refused);

// `open_folder_beneath` for the folder that holds `target` (a path below `base`), closed again:
// for callers that hand the path on to code that takes a path.
Status make_parent_folders_beneath(const fs::path& base, const fs::path& target, bool* through_link = nullptr,
                                   LinksBeneath links = LinksBeneath::Refused);

// Whether `make_parent_folders_beneath` with links refused would get through to the folder of
// `target` as far as the folders on the way stand now: each one that exists is a real folder
// (none is a link or a file). Nothing is created; a missing `base` counts as usable.
bool folders_beneath_usable(const fs::path& base, const fs::path& target);

// Opens `p` for reading only when it is a regular file, a link to one included: opened without
// blocking (a FIFO with no writer does not hold the call), then checked with fstat. Anything
// else (a FIFO, a device, a folder, or a link to one of them) fails. Failure: the system's
// error text.
Result<UniqueFd> open_regular_file(const fs::path& p);

// True when metadata of `p` can be read (follows links).
bool path_exists(const fs::path& p);

// A relative path that stays below the folder it is joined to: no root, no drive, no ".."
// component, not empty. Both "/" and "\" count as separators.
bool is_safe_relative_path(std::string_view rel);
// A single path component: not empty, not "." or "..", no "/", "\" or ":", no NUL.
bool is_safe_component(std::string_view name);

// Deletes `p` with everything below it, going on past what cannot be deleted; a link is
// removed itself, never followed.
void remove_tree(const fs::path& p);

// Deletes a folder with everything in it and makes it anew, empty (failures ignored).
void renew_folder(const fs::path& dir);

// The entries of the folder `dir` whose names start with `prefix` (none when it cannot be read).
std::vector<fs::path> entries_starting_with(const fs::path& dir, std::string_view prefix);

// Walks the tree below `root`, each folder before its contents, never following a link:
// `visit(path relative to root, the entry's own status)`; answering false keeps the walk out of
// that folder. Entries the walk cannot read are passed over.
void walk_tree(const fs::path& root, const std::function<bool(const fs::path&, const fs::file_status&)>& visit);

// Copies the tree below `source` into `target`; links are skipped, never followed. `on_file`
// is called after each file copied.
void copy_dir_contents(const fs::path& source, const fs::path& target, const std::function<void()>& on_file = {});

// A new folder "{stem}{six random letters or digits}" in `parent`, made only by an exclusive
// create (a name that stands is never taken; another is drawn). Failure: the system's text.
Result<fs::path> make_fresh_folder(const fs::path& parent, const std::string& stem, unsigned mode);

// A fresh folder (as `make_fresh_folder`) that holds the launcher's mark, a file of its own
// that only `make_marked_folder` writes: what the launcher made for itself is told from a
// player's entry of the same name by the mark, never by the name. The mark is written right
// after the folder is made; a process killed between the two leaves an empty folder without
// it, which no clean-up removes. Failure: the system's text (the folder is removed again).
Result<fs::path> make_marked_folder(const fs::path& parent, const std::string& stem, unsigned mode);
// The mark's name in such a folder.
inline constexpr std::string_view kOwnFolderMark = ".telvar-own-folder";
// True when `p` is a real folder (not a link) that holds the mark: a regular file of that name
// (not a link) with the mark's content.
bool is_marked_folder(const fs::path& p);

}  // namespace telvar
