// One progress type for every long job: a stage, how much is done of how much, and the item just
// finished. Modules report through a sink they are handed; only the module that owns an event
// (launch status, sync progress, modpack status) turns progress into that event's texts.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace telvar {

struct Progress {
  std::string stage;  // the job's own name for the step ("libraries", "assets", "download", ...)
  uint64_t done = 0;
  uint64_t total = 0;
  std::string item;   // the item this report is about; may be empty
};

using ProgressSink = std::function<void(const Progress&)>;

// Whole percent of a batch: done * 100 / total, capped at 100 (100 for an empty batch).
inline uint64_t progress_percent(uint64_t done, uint64_t total) {
  if (total == 0) return 100;
  uint64_t p = done * 100 / total;
  return p > 100 ? 100 : p;
}

// Counts finished jobs of a concurrent batch. The increment and the report happen under one lock,
// so reports reach the sink with `done` strictly rising, whatever order the jobs finish in.
class ProgressCounter {
 public:
  ProgressCounter(std::string stage, uint64_t total, ProgressSink sink)
      : stage_(std::move(stage)), total_(total), sink_(std::move(sink)) {}

  // Counts one finished job. `report(done)` decides whether this step is reported (for example
  // every 25th and the last); the default reports every step.
  uint64_t step(const std::string& item = {},
                const std::function<bool(uint64_t done, uint64_t total)>& report = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    ++done_;
    if (sink_ && (!report || report(done_, total_))) sink_(Progress{stage_, done_, total_, item});
    return done_;
  }

  uint64_t done() const {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }
  uint64_t total() const { return total_; }

 private:
  mutable std::mutex mu_;
  std::string stage_;
  uint64_t total_;
  uint64_t done_ = 0;
  ProgressSink sink_;
};

}  // namespace telvar
