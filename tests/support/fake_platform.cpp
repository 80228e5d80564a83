/*
 * Answers platform calls from what a test has set up, else mostly from the real Platform; opening
 * a target never reaches the real one. Program lookups, opens and spawns are recorded before an
 * answer is chosen, so failed ones appear too. One mutex guards the three records but not the
 * public settings.
 */
#include "support/fake_platform.h"

namespace telvar::test {

std::optional<std::string> FakePlatform::env(const std::string& name) {
  auto it = env_vars.find(name);
  if (it != env_vars.end()) return it->second;
  if (!real_env) return std::nullopt;
  return Platform::env(name);
}

std::optional<std::filesystem::path> FakePlatform::find_program(const std::string& name) {
  {
    std::lock_guard lk(mu_);
    looked_up_.push_back(name);
  }
  auto it = programs.find(name);
  if (it != programs.end()) return it->second;
  if (!real_programs) return std::nullopt;
  return Platform::find_program(name);
}

uint64_t FakePlatform::total_memory_bytes() { return memory ? *memory : Platform::total_memory_bytes(); }

Status FakePlatform::open_default(const std::string& target) {
  {
    // The lock ends before the hook runs, so on_open may itself call opened() without a deadlock.
    std::lock_guard lk(mu_);
    opened_.push_back(target);
  }
  if (opener_failure) return fail(*opener_failure);
  if (on_open) on_open(target);
  return {};
}

FakePlatform::SpawnResult FakePlatform::spawn(const platform::SpawnSpec& spec) {
  {
    std::lock_guard lk(mu_);
    spawned_.push_back(spec);
  }
  if (on_spawn) return on_spawn(spec);
  return Platform::spawn(spec);
}

std::vector<std::string> FakePlatform::opened() const {
  std::lock_guard lk(mu_);
  // Returns a copy, which stays steady while other threads go on recording.
  return opened_;
}

std::vector<std::string> FakePlatform::looked_up() const {
  std::lock_guard lk(mu_);
  return looked_up_;
}

std::vector<platform::SpawnSpec> FakePlatform::spawned() const {
  std::lock_guard lk(mu_);
  return spawned_;
}

}  // namespace telvar::test
