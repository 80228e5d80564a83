// File helpers: whole-file reads and crash-safe writes, path safety, and the file-tree helpers
// (delete, copy, fresh folders).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

// Opens the folder `rel` below `base` for the *at calls. `base` is opened as given (a link to it
// is followed); every component of `rel` below it must be a real folder: each one is entered with
// O_NOFOLLOW | O_DIRECTORY and created (mode 0755) when missing, so nothing on the way is a link
// and nothing is created outside `base`. `rel` is relative; "" and "." components are passed
// over, ".." refuses it. Failure: the system's error text; `through_link` (when given) tells
// whether a component on the way is a symbolic link.
Result<UniqueFd> open_folder_beneath(const fs::path& base, const fs::path& rel, bool* through_link = nullptr);

// `open_folder_beneath` for the folder that holds `target` (a path below `base`), closed again:
// for callers that hand the path on to code that takes a path.
Status make_parent_folders_beneath(const fs::path& base, const fs::path& target, bool* through_link = nullptr);

// Opens `p` for reading only when it is a regular file: opened without blocking (a FIFO with no
// writer does not hold the call) and without following a link at `p`, then checked with fstat.
// Anything else (a link, a FIFO, a device, a folder) fails. Failure: the system's error text.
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

// Copies the tree below `source` into `target`; links are skipped, never followed. `on_file`
// is called after each file copied.
void copy_dir_contents(const fs::path& source, const fs::path& target, const std::function<void()>& on_file = {});

// A new folder "{stem}{six random letters or digits}" in `parent`, made only by an exclusive
// create (a name that stands is never taken; another is drawn). Failure: the system's text.
Result<fs::path> make_fresh_folder(const fs::path& parent, const std::string& stem, unsigned mode);

}  // namespace telvar
