// The slow disk: definitions of the C library's file calls in the program itself, which every
// library of the process reaches first; each one asks whether its file is below the slow folder
// and then calls the C library's own (the next definition, found with dlsym).
#undef _FORTIFY_SOURCE
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "support/slow_disk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace telvar::test::slow_disk {

namespace {

struct State {
  std::atomic<bool> active{false};
  std::mutex mu;
  std::condition_variable cv;
  std::string folder;  // absolute, without a trailing slash
  std::chrono::microseconds per_kib{0};
  bool one_device = false;
  bool held = false;
  std::chrono::steady_clock::time_point device_free{};
  std::atomic<uint64_t> waiting{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> bytes{0};
  std::map<std::string, uint64_t, std::less<>> kinds;  // under mu
};

State& state() {
  static State* s = new State();  // never destroyed: calls may come during exit
  return *s;
}

bool below(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string absolute(int dirfd, const char* path) {
  if (!path) return {};
  if (path[0] == '/') return path;
  std::string base;
  if (dirfd == AT_FDCWD) {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return {};
    base = buf;
  } else {
    base = fd_path(dirfd);
  }
  if (base.empty()) return {};
  return base + "/" + path;
}

// Waits at the hold and for the time `bytes` take on the disk. Keeps errno as it was.
void pass(const char* kind, uint64_t bytes) {
  State& s = state();
  int saved = errno;
  s.calls.fetch_add(1);
  s.bytes.fetch_add(bytes);
  std::chrono::steady_clock::time_point until{};
  {
    std::unique_lock lk(s.mu);
    ++s.kinds[kind];
    if (s.held) {
      s.waiting.fetch_add(1);
      s.cv.wait(lk, [&] { return !s.held; });
      s.waiting.fetch_sub(1);
    }
    auto cost = std::chrono::microseconds(static_cast<int64_t>(bytes) * s.per_kib.count() / 1024);
    auto now = std::chrono::steady_clock::now();
    if (cost.count() > 0) {
      if (s.one_device) {
        auto start = s.device_free > now ? s.device_free : now;
        s.device_free = start + cost;
        until = s.device_free;
      } else {
        until = now + cost;
      }
    }
  }
  if (until != std::chrono::steady_clock::time_point{}) std::this_thread::sleep_until(until);
  errno = saved;
}

std::string folder_if_active() {
  State& s = state();
  if (!s.active.load(std::memory_order_acquire)) return {};
  std::lock_guard lk(s.mu);
  return s.folder;
}

void on_path(const char* kind, int dirfd, const char* path) {
  std::string folder = folder_if_active();
  if (folder.empty()) return;
  int saved = errno;
  bool slow = below(folder, absolute(dirfd, path));
  errno = saved;
  if (slow) pass(kind, 0);
}

void on_fd(const char* kind, int fd, uint64_t bytes) {
  std::string folder = folder_if_active();
  if (folder.empty()) return;
  int saved = errno;
  bool slow = below(folder, fd_path(fd));
  errno = saved;
  if (slow) pass(kind, bytes);
}

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void set(const Settings& settings) {
  State& s = state();
  std::lock_guard lk(s.mu);
  std::string f = settings.folder.lexically_normal().string();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  s.folder = f;
  s.per_kib = settings.per_kib;
  s.one_device = settings.one_device;
  s.device_free = {};
  s.calls = 0;
  s.bytes = 0;
  s.kinds.clear();
  s.active.store(true, std::memory_order_release);
}

void clear() {
  State& s = state();
  {
    std::lock_guard lk(s.mu);
    s.active.store(false, std::memory_order_release);
    s.folder.clear();
    s.held = false;
  }
  s.cv.notify_all();
}

void hold() {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.held = true;
}

void release() {
  State& s = state();
  {
    std::lock_guard lk(s.mu);
    s.held = false;
  }
  s.cv.notify_all();
}

uint64_t waiting() { return state().waiting.load(); }
uint64_t calls() { return state().calls.load(); }
uint64_t bytes_moved() { return state().bytes.load(); }

uint64_t calls(std::string_view kind) {
  State& s = state();
  std::lock_guard lk(s.mu);
  auto it = s.kinds.find(kind);
  return it == s.kinds.end() ? 0 : it->second;
}

}  // namespace telvar::test::slow_disk

using namespace telvar::test::slow_disk;

namespace {

mode_t mode_arg(int flags, va_list ap) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(ap, int));
  return 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  static auto fn = real<int (*)(const char*, int, ...)>("open");
  on_path("open", AT_FDCWD, path);
  return fn(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  static auto fn = real<int (*)(const char*, int, ...)>("open64");
  on_path("open", AT_FDCWD, path);
  return fn(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  static auto fn = real<int (*)(int, const char*, int, ...)>("openat");
  on_path("openat", dirfd, path);
  return fn(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  static auto fn = real<int (*)(int, const char*, int, ...)>("openat64");
  on_path("openat", dirfd, path);
  return fn(dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  static auto fn = real<int (*)(const char*, mode_t)>("creat");
  on_path("creat", AT_FDCWD, path);
  return fn(path, mode);
}

ssize_t read(int fd, void* buf, size_t n) {
  static auto fn = real<ssize_t (*)(int, void*, size_t)>("read");
  on_fd("read", fd, n);
  return fn(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static auto fn = real<ssize_t (*)(int, const void*, size_t)>("write");
  on_fd("write", fd, n);
  return fn(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  static auto fn = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  on_fd("pread", fd, n);
  return fn(fd, buf, n, off);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t off) {
  static auto fn = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  on_fd("pread", fd, n);
  return fn(fd, buf, n, off);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static auto fn = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  on_fd("pwrite", fd, n);
  return fn(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  static auto fn = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  on_fd("pwrite", fd, n);
  return fn(fd, buf, n, off);
}

int close(int fd) {
  static auto fn = real<int (*)(int)>("close");
  on_fd("close", fd, 0);
  return fn(fd);
}

int fsync(int fd) {
  static auto fn = real<int (*)(int)>("fsync");
  on_fd("fsync", fd, 0);
  return fn(fd);
}

int fdatasync(int fd) {
  static auto fn = real<int (*)(int)>("fdatasync");
  on_fd("fdatasync", fd, 0);
  return fn(fd);
}

int ftruncate(int fd, off_t len) {
  static auto fn = real<int (*)(int, off_t)>("ftruncate");
  on_fd("ftruncate", fd, 0);
  return fn(fd, len);
}

int fstat(int fd, struct stat* st) {
  static auto fn = real<int (*)(int, struct stat*)>("fstat");
  on_fd("fstat", fd, 0);
  return fn(fd, st);
}

int stat(const char* path, struct stat* st) {
  static auto fn = real<int (*)(const char*, struct stat*)>("stat");
  on_path("stat", AT_FDCWD, path);
  return fn(path, st);
}

int lstat(const char* path, struct stat* st) {
  static auto fn = real<int (*)(const char*, struct stat*)>("lstat");
  on_path("lstat", AT_FDCWD, path);
  return fn(path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  static auto fn = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  on_path("fstatat", dirfd, path);
  return fn(dirfd, path, st, flags);
}

int unlink(const char* path) {
  static auto fn = real<int (*)(const char*)>("unlink");
  on_path("unlink", AT_FDCWD, path);
  return fn(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  static auto fn = real<int (*)(int, const char*, int)>("unlinkat");
  on_path("unlinkat", dirfd, path);
  return fn(dirfd, path, flags);
}

int remove(const char* path) {
  static auto fn = real<int (*)(const char*)>("remove");
  on_path("remove", AT_FDCWD, path);
  return fn(path);
}

int rmdir(const char* path) {
  static auto fn = real<int (*)(const char*)>("rmdir");
  on_path("rmdir", AT_FDCWD, path);
  return fn(path);
}

int rename(const char* from, const char* to) {
  static auto fn = real<int (*)(const char*, const char*)>("rename");
  on_path("rename", AT_FDCWD, from);
  on_path("rename", AT_FDCWD, to);
  return fn(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  static auto fn = real<int (*)(int, const char*, int, const char*)>("renameat");
  on_path("renameat", fromfd, from);
  on_path("renameat", tofd, to);
  return fn(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  static auto fn = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  on_path("renameat2", fromfd, from);
  on_path("renameat2", tofd, to);
  return fn(fromfd, from, tofd, to, flags);
}

int mkdir(const char* path, mode_t mode) {
  static auto fn = real<int (*)(const char*, mode_t)>("mkdir");
  on_path("mkdir", AT_FDCWD, path);
  return fn(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  static auto fn = real<int (*)(int, const char*, mode_t)>("mkdirat");
  on_path("mkdirat", dirfd, path);
  return fn(dirfd, path, mode);
}

}  // extern "C"
