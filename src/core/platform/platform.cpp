#include "platform/platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/errors.h"
#include "util/text.h"

extern char** environ;

namespace telvar::platform {

ChildProcess::ChildProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}

ChildProcess::~ChildProcess() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (!reaped_) {
    // Nobody waits for this child any more: reap it in the background so that it leaves no
    // zombie when it ends. It is never stopped.
    pid_t pid = pid_;
    // The thread works on a copy of the process id because this object is gone before the child
    // ends.
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

// Leaves -1 behind, so the destructor skips a descriptor the caller now owns; a second call gives
// -1.
int ChildProcess::take_stdout() {
  int fd = out_fd_;
  out_fd_ = -1;
  return fd;
}

int ChildProcess::take_stderr() {
  int fd = err_fd_;
  err_fd_ = -1;
  return fd;
}

static ChildProcess::Exit decode_status(int st) {
  // Exit code 3 gives 3; a child ended by SIGKILL (9) gives 128 + 9 = 137, as shells report it.
  if (WIFEXITED(st)) return {true, WEXITSTATUS(st)};
  if (WIFSIGNALED(st)) return {true, 128 + WTERMSIG(st)};
  return {true, 0};
}

ChildProcess::Exit ChildProcess::wait() {
  if (reaped_) return exit_;
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  // Set after a failed wait too, so that neither a later wait nor the destructor asks for this
  // process id again.
  reaped_ = true;
  exit_ = r < 0 ? Exit{false, 0} : decode_status(st);
  return exit_;
}

// Polls every 5 ms, since waitpid has no time limit of its own. The child is checked before the
// clock, so a timeout of zero still collects one that has already ended.
std::optional<ChildProcess::Exit> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (reaped_) return exit_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      exit_ = decode_status(st);
      return exit_;
    }
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      exit_ = {false, 0};
      return exit_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::kill_now() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

static int open_folder(const fs::path& folder) {
  // The lock belongs to the open file description, so without O_CLOEXEC a started child would
  // inherit it and keep the folder locked after this process lets go. O_NOFOLLOW makes a link in
  // the last place of the path fail to open.
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

Result<FolderLock> FolderLock::lock(const fs::path& folder) {
  int fd = open_folder(folder);
  if (fd < 0) return fail(last_os_error_text());
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // The text is taken before close, which may overwrite errno.
    std::string e = last_os_error_text();
    ::close(fd);
    return fail(e);
  }
  return FolderLock(fd);
}

std::optional<FolderLock> FolderLock::try_lock(const fs::path& folder) {
  int fd = open_folder(folder);
  if (fd < 0) return std::nullopt;
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return FolderLock(fd);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor gives up the lock held so far; without this it would stay held
    // until the process ends.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Status exchange_paths(const fs::path& a, const fs::path& b) {
  // Both entries must exist: an exchange with a missing name fails and changes nothing.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  return fail(last_os_error_text());
}

Result<std::unique_ptr<ChildProcess>> Platform::spawn(const SpawnSpec& spec) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (spec.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_os_error_text());
  if (spec.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::string e = last_os_error_text();
    close_all();
    return fail(e);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (spec.null_stdin) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (spec.pipe_stdout) {
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  } else if (spec.null_output) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (spec.pipe_stderr) {
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  } else if (spec.null_output) {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());
  // The child gets the three standard streams and nothing else. Not every descriptor of the
  // process is marked close-on-exec (the web engine's own are not: its channels to its helper
  // processes, its debugging port, files of its profile), and a copy left in an installer or a
  // game would keep what it belongs to alive after the launcher has ended.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3); rc != 0) {
    posix_spawn_file_actions_destroy(&fa);
    close_all();
    return fail(os_error_text(rc));
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> argv_s;
  argv_s.push_back(spec.program.string());
  for (const auto& a : spec.args) argv_s.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  bool bare = spec.program.string().find('/') == std::string::npos;
  int rc = bare ? posix_spawnp(&pid, spec.program.c_str(), &fa, &attr, argv.data(), environ)
                : posix_spawn(&pid, spec.program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  out_pipe[1] = err_pipe[1] = -1;
  if (rc != 0) {
    close_all();
    return fail(os_error_text(rc));
  }
  auto child = std::make_unique<ChildProcess>(pid, out_pipe[0], err_pipe[0]);
  return child;
}

Result<Captured> Platform::run_captured(const fs::path& program, const std::vector<std::string>& args,
                                        std::optional<std::chrono::milliseconds> timeout) {
  SpawnSpec spec;
  spec.program = program;
  spec.args = args;
  spec.pipe_stdout = true;
  spec.pipe_stderr = true;
  TRY(auto child, spawn(spec));
  Captured cap;
  // Both pipes are drained in one loop: reading one to its end first could leave the child blocked
  // on the other once that is full.
  int fds[2] = {child->take_stdout(), child->take_stderr()};
  std::string* sinks[2] = {&cap.out, &cap.err};
  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
  char buf[8192];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfd[2];
    int n = 0;
    int idx[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfd[n] = {fds[i], POLLIN, 0};
        // Maps the packed poll entries back to their stream: with stdout already closed, pfd[0] is
        // stderr and idx[0] is 1.
        idx[n++] = i;
      }
    }
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is cut to whole milliseconds, so less than 1 ms left already counts as
      // timed out.
      if (left.count() <= 0) {
        cap.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    int pr = ::poll(pfd, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Goes back to the top, where the deadline check decides whether time is up.
    if (pr == 0) continue;
    for (int k = 0; k < n; ++k) {
      // A hang-up is read as well, since output may still be waiting in the pipe; the stream is
      // closed only when read gives 0 or a real error.
      if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = idx[k];
      ssize_t r = ::read(fds[i], buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  // The output gathered so far is returned and exit_code stays 0, so callers must look at
  // timed_out first. The wait after the kill reaps the child.
  if (cap.timed_out) {
    child->kill_now();
    child->wait();
    return cap;
  }
  // Closed outputs do not mean the child has ended, so it gets what is left of the same deadline;
  // at zero it is still checked once.
  if (timeout) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto ex = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!ex) {
      cap.timed_out = true;
      child->kill_now();
      child->wait();
      return cap;
    }
    cap.exit_code = ex->code;
  } else {
    cap.exit_code = child->wait().code;
  }
  return cap;
}

Result<int> Platform::run_wait(const fs::path& program, const std::vector<std::string>& args) {
  SpawnSpec spec;
  spec.program = program;
  spec.args = args;
  spec.null_stdin = false;
  TRY(auto child, spawn(spec));
  return child->wait().code;
}

Status Platform::open_default(const std::string& target) {
  if (target.empty()) return fail(opener_program + ": nothing to open (empty target)");
  SpawnSpec spec;
  spec.program = opener_program;
  spec.args = {target};
  spec.null_output = true;
  TRY(auto child, spawn(spec));
  // The opener returns once it has handed the target to the desktop's handler, or fails at
  // once when there is none. One that is still running after a short moment (a handler that
  // stays in the foreground) counts as started; it is reaped in the background.
  auto ex = child->wait_for(opener_wait);
  if (ex && ex->code != 0) {
    return fail(opener_program + ": no handler could be started for " + target + " (exit code " +
                std::to_string(ex->code) + ")");
  }
  return {};
}

std::optional<std::string> Platform::env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // A value that is not valid UTF-8 counts as unset, while an empty one is returned as an empty
  // string.
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> Platform::roaming_data_dir() {
  auto xdg = env("XDG_DATA_HOME");
  // A relative path is ignored in favour of HOME: with HOME=/home/u the result is
  // /home/u/.local/share.
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return fs::path(*xdg);
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".local" / "share";
}

fs::path Platform::home_dir() {
  auto home = env("HOME");
  return home ? fs::path(*home) : fs::path("/");
}

fs::path Platform::temp_dir() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

uint64_t Platform::total_memory_bytes() {
  struct sysinfo si;
  if (::sysinfo(&si) != 0) return 0;
  // totalram counts units of mem_unit bytes; widening before the multiplication avoids overflow
  // where long has 32 bits.
  return static_cast<uint64_t>(si.totalram) * si.mem_unit;
}

Result<fs::path> Platform::current_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  return p;
}

int Platform::process_id() { return static_cast<int>(::getpid()); }

void keep_large_allocations_mapped(size_t threshold) {
#if defined(__GLIBC__)
  // Setting the threshold at all ends its dynamic adjustment (and that of the trim threshold).
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold));
#else
  (void)threshold;
#endif
}

namespace {
constexpr const char* kTunables = "GLIBC_TUNABLES";
}  // namespace

LargeAllocationsMappedInChildren::LargeAllocationsMappedInChildren(size_t threshold) {
  const char* current = std::getenv(kTunables);
  if (current) previous_ = current;
  std::string value = previous_ && !previous_->empty() ? *previous_ + ":" : std::string();
  value += "glibc.malloc.mmap_threshold=" + std::to_string(threshold);
  ::setenv(kTunables, value.c_str(), 1);
}

LargeAllocationsMappedInChildren::~LargeAllocationsMappedInChildren() {
  if (previous_) {
    ::setenv(kTunables, previous_->c_str(), 1);
  } else {
    ::unsetenv(kTunables);
  }
}

std::optional<fs::path> Platform::find_program(const std::string& name) {
  auto path = env("PATH");
  if (!path) return std::nullopt;
  for (const auto& dir : split(*path, ':')) {
    if (dir.empty()) continue;
    fs::path cand = fs::path(dir) / name;
    if (::access(cand.c_str(), X_OK) == 0) {
      std::error_code ec;
      // Folders pass the X_OK test too, so a folder bearing the program's name has to be ruled out
      // here.
      if (fs::is_regular_file(cand, ec)) return cand;
    }
  }
  return std::nullopt;
}

std::shared_ptr<Platform> make_native_platform() { return std::make_shared<Platform>(); }

}  // namespace telvar::platform
