// Reading pack archives (ZIP, through libarchive): the entries in the archive's own order, one
// entry's bytes into a file or into memory with a cap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

struct archive;
struct archive_entry;

namespace telvar::modpack {

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the file: `open_error` (the system's text) when it cannot be opened, `zip_error`
  // (the archive reader's text) when it is not a readable ZIP archive.
  struct OpenError {
    bool not_zip = false;
    std::string text;
  };
  Result<void> open(const std::filesystem::path& file, OpenError* why = nullptr);

  class Entry {
   public:
    std::string name;                       // as stored, "\" already turned into "/"
    bool is_file = false;                   // a regular file (not a folder or a link)
    std::optional<uint64_t> declared_size;  // the uncompressed size the archive's header gives

    // How the last read of the entry's bytes failed.
    enum class Failure {
      None,
      CannotOpen,  // nothing could be read at all (an unsupported compression method)
      Data,        // the bytes broke off or are damaged
      TooLarge,    // more bytes came than the read allows
    };
    Failure failure = Failure::None;

    // Copies the entry's bytes to a file descriptor, at most `cap` bytes: one more fails. The
    // caller owns what was written. Failure: the archive reader's or the system's text.
    Status copy_to_fd(int fd, uint64_t cap);
    // Reads the entry whole; more than `cap` bytes fails.
    Result<std::string> read_all(uint64_t cap);

   private:
    friend class ZipReader;
    // Reads the next block; 0 at the end. Sets `failure` on a failure.
    Result<size_t> read_block(char* buf, size_t size, uint64_t read_so_far, uint64_t cap);
    struct archive* a_ = nullptr;
  };

  // Calls `fn` for every entry that can be read, in the archive's order; `fn` answers false to
  // stop. Entries whose header cannot be read (damaged, behind a password) are skipped. The
  // first header failing is reported as the archive reader's text.
  Status for_each(const std::function<bool(Entry&)>& fn);

 private:
  struct archive* a_ = nullptr;
  int fd_ = -1;
};

}  // namespace telvar::modpack
