// One status sweep over a page of 30 loopback servers, against the bound that six queries at a
// time imply.
#pragma once

#include "bench_main.h"

namespace telvar::bench {

// Step: status_sweep_s, status_sweep_bound_s, status_sweep_vs_bound (and the ideal schedule).
void status_sweep(BenchRun& run);

}  // namespace telvar::bench
