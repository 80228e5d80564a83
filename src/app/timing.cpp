/*
 * Appends named times to a log that is opened at the first mark and stays open, so later changes
 * to the variable have no effect.
 */
#include "timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace telvar::app {

void timing_mark(const char* name) {
  static std::mutex mu;
  static std::FILE* log = [] {
    const char* path = std::getenv("TELVAR_TIMING_LOG");
    return path && *path ? std::fopen(path, "a") : nullptr;
  }();
  if (!log) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  std::lock_guard lk(mu);
  std::fprintf(log, "%s %.3f\n", name, ms);
  // Flushed at once, so the line survives an abrupt end of the process.
  std::fflush(log);
}

}  // namespace telvar::app
