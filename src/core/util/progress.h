// One progress type for every long job: a stage, how much is done of how much, and the item just
// finished. Modules report through a sink they are handed; only the module that owns an event
// (launch status, sync progress, modpack status) turns progress into that event's texts.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace telvar {

struct Progress {
  std::string stage;  // the job's own name for the step ("libraries", "assets", "download", ...)
  uint64_t done = 0;
  uint64_t total = 0;
  std::string item;  // the item this report is about; may be empty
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
  uint64_t step(const std::string& item = {}, const std::function<bool(uint64_t done, uint64_t total)>& report = {}) {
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

// Counts the jobs of a concurrent batch in index order, whatever order they end in: job i reaches
// the counter only once every job before it has ended, so reports follow the order in which the
// jobs were started and a job that ends early is reported after those started before it. A job
// passed over (one that ended abnormally) is neither counted nor reported. Thread-safe.
class OrderedProgressCounter {
 public:
  OrderedProgressCounter(std::string stage, size_t count, uint64_t total, ProgressSink sink)
      : counter_(std::move(stage), total, std::move(sink)), state_(count, kPending) {}

  // Job `i` ended: counted and reported in its turn.
  void ended(size_t i) { settle(i, kCounted); }
  // Job `i` ended abnormally: its turn passes without a report.
  void passed_over(size_t i) { settle(i, kPassed); }

  uint64_t done() const { return counter_.done(); }

 private:
  enum : char { kPending, kCounted, kPassed };
  void settle(size_t i, char st) {
    std::lock_guard<std::mutex> lock(mu_);
    if (i >= state_.size() || state_[i] != kPending) return;
    state_[i] = st;
    for (; next_ < state_.size() && state_[next_] != kPending; ++next_)
      if (state_[next_] == kCounted) counter_.step();
  }

  ProgressCounter counter_;
  std::mutex mu_;
  std::vector<char> state_;
  size_t next_ = 0;  // jobs before this one have reached the counter
};

}  // namespace telvar
