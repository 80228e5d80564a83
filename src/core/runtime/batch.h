// A batch of jobs (downloads, probes) run inside the calling task with a limit on how many run
// at once: the one helper for side-by-side work inside a command.
#pragma once

#include <cstddef>
#include <functional>

namespace telvar::runtime {

class Runtime;

// Runs job(0) ... job(count - 1), each started in index order whenever fewer than `limit` are
// running, and returns when every job has ended. The calling thread takes part; the other
// runners come from the runtime's pool for blocking work (plain threads when `runtime` is null).
// A job that throws does not stop the others; the first exception is rethrown at the end.
void run_limited(Runtime* runtime, size_t count, size_t limit, const std::function<void(size_t)>& job);

}  // namespace telvar::runtime
