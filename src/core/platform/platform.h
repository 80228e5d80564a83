// Everything the core asks of the operating system, behind one interface so that tests can
// replace single operations (the opener, say) while the rest stays real.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace telvar::platform {

namespace fs = std::filesystem;

struct SpawnSpec {
  fs::path program;               // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // each passed as one argument, never through a shell
  std::optional<fs::path> cwd;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  bool null_stdin = true;    // false: inherit the launcher's standard input
  bool null_output = false;  // stdout/stderr not piped go to /dev/null instead of inherited
  bool detached = false;     // own session; reaped in the background; no handle kept
};

// A started child process. Dropping it closes the pipes but never stops the process.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, int out_fd, int err_fd);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Read ends of the pipes (-1 when not piped). Taking one hands over its ownership.
  int take_stdout();
  int take_stderr();
  // Waits for the end. The exit code read as signed 32-bit; a process ended by a signal gives
  // 128 + signal; a failed wait gives 0 and `ok` false.
  struct Exit {
    bool ok;
    int code;
  };
  Exit wait();
  // Waits at most `timeout`; none when it is still running.
  std::optional<Exit> wait_for(std::chrono::milliseconds timeout);
  void kill_now();

 private:
  pid_t pid_;
  int out_fd_;
  int err_fd_;
  bool reaped_ = false;
  Exit exit_{true, 0};
};

// An advisory lock on a folder, held while the value lives and released by the system when the
// process ends, so a folder that another process is filling can be told from one left behind.
class FolderLock {
 public:
  // Waits for the lock. Failure: the system's error text.
  static Result<FolderLock> lock(const fs::path& folder);
  // None when another holder has it (or the folder cannot be opened).
  static std::optional<FolderLock> try_lock(const fs::path& folder);
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// Swaps the entries at `a` and `b` in one step, each taking the other's name (links are swapped,
// never followed). Failure (also where the system or file system cannot swap): the system's
// error text.
Status exchange_paths(const fs::path& a, const fs::path& b);

struct Captured {
  int exit_code = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Starts a child process with the standard streams set up as asked and no other descriptor
  // of this process. Failure: the system's error text.
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const SpawnSpec& spec);
  // Runs to completion with both outputs captured and standard input closed. With a timeout
  // the child is killed when it runs longer and `timed_out` is set.
  virtual Result<Captured> run_captured(const fs::path& program, const std::vector<std::string>& args,
                                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Runs to completion without capturing; answers the exit code.
  virtual Result<int> run_wait(const fs::path& program, const std::vector<std::string>& args);

  // Opens a folder or an address with the desktop's default handler. Waits at most
  // `opener_wait` for the opener to fail; one still running then counts as started. Failure
  // (also for an empty target): the opener's text.
  virtual Status open_default(const std::string& target);
  std::string opener_program = "xdg-open";
  std::chrono::milliseconds opener_wait{250};

  // Environment lookup (valid text only).
  virtual std::optional<std::string> env(const std::string& name);
  // The per-user roaming application-data folder, or none.
  virtual std::optional<fs::path> roaming_data_dir();
  // The user's home folder.
  virtual fs::path home_dir();
  virtual fs::path temp_dir();
  // Total physical memory in bytes; 0 when the query fails.
  virtual uint64_t total_memory_bytes();
  // The running executable. Failure: the system's error text.
  virtual Result<fs::path> current_exe();
  virtual int process_id();
  // PATH search for a program name; none when not found.
  virtual std::optional<fs::path> find_program(const std::string& name);
};

// The real platform of this machine.
std::shared_ptr<Platform> make_native_platform();

// Allocations of `threshold` bytes or more get mappings of their own, which go back to the
// system when freed. (The C library otherwise raises its threshold to the size of the first such
// block freed, and later pictures, textures and buffers of the window stay in the heap after
// their release.) Called once at process start, before other threads.
void keep_large_allocations_mapped(size_t threshold = size_t{128} << 10);

// While it lives, the programs this process starts keep large allocations mapped as well: the
// threshold goes into the C library's tunables in the environment (GLIBC_TUNABLES, read by each
// program as it starts, after what the variable already holds). The environment is as before
// once it ends, so programs started later (the game) do not get it. For the web engine's helper
// processes, which start with the engine. Made and ended on one thread, while no other thread
// changes the environment.
class LargeAllocationsMappedInChildren {
 public:
  explicit LargeAllocationsMappedInChildren(size_t threshold = size_t{128} << 10);
  ~LargeAllocationsMappedInChildren();
  LargeAllocationsMappedInChildren(const LargeAllocationsMappedInChildren&) = delete;
  LargeAllocationsMappedInChildren& operator=(const LargeAllocationsMappedInChildren&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace telvar::platform
