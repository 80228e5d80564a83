// The one platform stand-in of the tests: the real platform of this machine with the parts a test
// needs replaced. The environment and the programs on PATH can be given; the opener records what
// it is asked to open and starts nothing; every spawn is recorded; hooks change one behaviour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/result.h"

namespace telvar::test {

class FakePlatform : public platform::Platform {
 public:
  using SpawnResult = Result<std::unique_ptr<platform::ChildProcess>>;

  // Environment: a name in `env_vars` answers from there (none: unset); any other name reads the
  // real environment, or is unset when `real_env` is false.
  std::map<std::string, std::optional<std::string>> env_vars;
  bool real_env = true;
  // PATH search: a name in `programs` answers from there (none: not installed); any other name
  // is looked up for real, or is not installed when `real_programs` is false.
  std::map<std::string, std::optional<std::filesystem::path>> programs;
  bool real_programs = true;
  // Physical memory reported instead of the real one.
  std::optional<uint64_t> memory;
  // The opener: after recording the target it fails with `opener_failure` when set, else runs
  // `on_open` (when set) and succeeds.
  std::optional<std::string> opener_failure;
  std::function<void(const std::string& target)> on_open;
  // Spawning: each start is recorded first; `on_spawn` answers when set, else the real spawn.
  std::function<SpawnResult(const platform::SpawnSpec& spec)> on_spawn;

  std::optional<std::string> env(const std::string& name) override;
  std::optional<std::filesystem::path> find_program(const std::string& name) override;
  uint64_t total_memory_bytes() override;
  Status open_default(const std::string& target) override;
  SpawnResult spawn(const platform::SpawnSpec& spec) override;

  // What was asked so far, in order.
  std::vector<std::string> opened() const;
  std::vector<std::string> looked_up() const;  // names given to find_program
  std::vector<platform::SpawnSpec> spawned() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::vector<std::string> looked_up_;
  std::vector<platform::SpawnSpec> spawned_;
};

}  // namespace telvar::test
