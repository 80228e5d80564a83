// Pieces the pack installs share: the work folder in the temporary folder, the pool that runs an
// install's file tasks five at a time, and the lock that keeps two installs of one pack apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "commands/runtime.h"
#include "config.h"

namespace telvar::modpack {

// "{prefix}{stamp}" in the temporary folder, created anew: when a folder of that name already
// stands (two installs in one millisecond), "-2", "-3", ... is appended. Removed with everything
// in it when the object ends, whatever became of the install.
class WorkFolder {
 public:
  WorkFolder(const Config& c, const std::string& prefix, int64_t stamp_ms);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Milliseconds since 1970-01-01 UTC of a clock reading.
int64_t unix_millis(std::chrono::system_clock::time_point t);

// Runs file tasks on the runtime's pool for blocking work, at most `permits` at a time, started
// in the order they were handed in. Each future ends when its task has ended; it carries the
// task's exception when the task failed abnormally.
class FilePool {
 public:
  FilePool(std::shared_ptr<Runtime> runtime, size_t permits = 5);
  std::future<void> start(std::function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Held while an install of one pack folder runs: a second install of the same pack waits.
class PackLock {
 public:
  explicit PackLock(const std::string& folder_name);
  ~PackLock();
  PackLock(const PackLock&) = delete;
  PackLock& operator=(const PackLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mu_;
};

}  // namespace telvar::modpack
