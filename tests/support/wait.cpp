#include "support/wait.h"

#include <algorithm>
#include <thread>

namespace telvar::test {

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Short steps at first, for conditions that hold almost at once; then 10 ms apart.
  auto step = std::chrono::milliseconds(1);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return cond();
    std::this_thread::sleep_for(step);
    step = std::min(step * 2, std::chrono::milliseconds(10));
  }
  return true;
}

bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  return wait_until([&] { return std::filesystem::exists(p); }, limit);
}

}  // namespace telvar::test
