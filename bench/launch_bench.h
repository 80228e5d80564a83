// The launch on the benchmark's warm version: from the `launch` call to "running".
#pragma once

#include <map>
#include <string>

#include "bench_main.h"

namespace telvar::bench {

// Child entry: one launch of the complete game folder, timed inside the process.
int launch_child(const std::map<std::string, std::string>& flags);
// Step (after the cold install): launch_warm_s, launch_vs_warm_check and its median form.
void launch_warm(BenchRun& run);

}  // namespace telvar::bench
