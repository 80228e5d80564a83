// Helpers shared by the tests of the window, folder, autostart and update commands.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/result.h"

namespace telvar::test {

inline void write_bytes(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The real platform with a few operations replaced: the opener records what it was asked to
// open (nothing is started), and the memory size and environment can be given.
class RecordingPlatform : public platform::Platform {
 public:
  Status open_default(const std::string& target) override {
    std::lock_guard lk(mu_);
    opened_.push_back(target);
    if (opener_failure) return fail(*opener_failure);
    return {};
  }
  uint64_t total_memory_bytes() override { return memory ? *memory : Platform::total_memory_bytes(); }
  std::optional<std::string> env(const std::string& name) override {
    auto it = env_overrides.find(name);
    if (it != env_overrides.end()) return it->second;
    return Platform::env(name);
  }

  std::vector<std::string> opened() const {
    std::lock_guard lk(mu_);
    return opened_;
  }

  std::optional<std::string> opener_failure;
  std::optional<uint64_t> memory;
  std::map<std::string, std::optional<std::string>> env_overrides;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

}  // namespace telvar::test
