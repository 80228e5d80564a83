// Probe answers remembered between launches: a Java executable whose path, device, inode, size
// and change times are what they were when it was probed answers its major version again
// without being started. Kept in `java-probes.json` in the data folder; only answers that
// named a version are kept, and only those of the latest search.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace telvar::java {

// What identifies one state of an executable file (links followed).
struct ExecutableStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const ExecutableStamp&) const = default;
};
// None when nothing can be read at `path`.
std::optional<ExecutableStamp> stamp_of(const std::filesystem::path& path);

class ProbeCache {
 public:
  // Reads `file` (a missing or unreadable file is an empty cache).
  explicit ProbeCache(std::filesystem::path file);

  std::optional<uint32_t> find(const std::string& path, const ExecutableStamp& stamp) const;
  // Notes an answer of this search (thread-safe).
  void remember(const std::string& path, const ExecutableStamp& stamp, uint32_t major);
  // Writes this search's answers when they differ from what was read. Failures are ignored:
  // the next launch probes again.
  void save() const;

 private:
  struct Entry {
    ExecutableStamp stamp;
    uint32_t major;
    bool operator==(const Entry&) const = default;
  };
  std::filesystem::path file_;
  std::map<std::string, Entry> stored_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> seen_;
};

}  // namespace telvar::java
