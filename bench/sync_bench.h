// Client mod-set synchronisation benchmark: a synthetic manifest of about 300 files (10 KB to
// 50 MB, about 1 GB at scale 1) on a loopback server.
#pragma once

#include <map>
#include <string>

#include "bench_main.h"

namespace telvar::bench {

// Child entry: one `sync_mods` of a folder against a manifest, timed inside the process.
int sync_child(const std::map<std::string, std::string>& flags);
// Step: sync_cold_vs_curl, sync_warm_vs_sha256sum, sync_peak_rss_mb, sync_resume_ratio.
void sync_bench(BenchRun& run);

}  // namespace telvar::bench
