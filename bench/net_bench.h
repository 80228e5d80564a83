// The transfer engine where the disk or the host misbehaves, and on many small files: each case
// in a process of its own (its peak memory is its own), files served by the benchmark's nginx.
#pragma once

#include <map>
#include <string>

#include "bench_main.h"

namespace telvar::bench {

// Child entries (each prints "name=value" lines):
// "batch": downloads of a list, optionally to a slow disk, optionally beside a second batch.
int batch_child(const std::map<std::string, std::string>& flags);
// "black-hole": https downloads from a listener that takes TCP connections and never answers.
int black_hole_child(const std::map<std::string, std::string>& flags);
// "resume": a resume of a large partial file on a slow disk while small requests go on beside it.
int resume_child(const std::map<std::string, std::string>& flags);
// "goaway": rounds of single-attempt downloads from a server that ends connections early.
int goaway_child(const std::map<std::string, std::string>& flags);
// "small-files": the game's asset batch over a list of small objects.
int small_files_child(const std::map<std::string, std::string>& flags);

// Step: the slow-disk batches (HTTP/1.1 and HTTP/2, a fast batch beside a slow one, large
// files over HTTP/2), a TLS black hole, a resume on a slow disk, GOAWAY rounds, and many small
// files cold against curl.
void net_bench(BenchRun& run);

}  // namespace telvar::bench
