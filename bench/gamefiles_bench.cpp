// Game file benchmark over HTTPS: a cold install of the synthetic version against
// `curl --parallel --parallel-max 24` fetching the same files with the same CA bundle, and the
// check of a complete game folder against `sha1sum` reading the same files, one process and one
// per core.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "bench_main.h"
#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "launch_bench.h"
#include "sync_bench.h"
#include "servers_bench.h"

namespace telvar::bench {
namespace {

// The launch's game file steps for one version, timed inside the process.
int install_child(const std::map<std::string, std::string>& flags) {
  std::unique_ptr<Core> core = bench_core(flags.at("base"), child_ca(flags));
  const fs::path game = flags.at("dir");
  const std::string version = flags.at("version");
  gamefiles::GameDownloads downloads(core->config);
  auto start = std::chrono::steady_clock::now();
  auto report_error = [](const std::string& text) {
    std::cout << "error=" << text << "\n";
    return 1;
  };
  auto version_json = gamefiles::load_version_json(*core, game, version, false, &downloads);
  if (!version_json.ok()) return report_error(version_json.error());
  auto jar = gamefiles::ensure_client_jar(*core, game, version, *version_json, false, &downloads);
  if (!jar.ok()) return report_error(jar.error());
  Status assets = gamefiles::install_assets(*core, game, *version_json, false, {}, &downloads);
  if (!assets.ok()) return report_error(assets.error());
  auto libraries = gamefiles::install_libraries(*core, game, version, *version_json, false, {}, &downloads);
  if (!libraries.ok()) return report_error(libraries.error());
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "elapsed_s=" << elapsed << "\n";
  std::cout << "peak_rss_mb=" << own_peak_rss_mb() << "\n";
  return 0;
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void describe(BenchRun& run) {
  const SyntheticVersion& v = run.server.version();
  run.figure("scale", run.options.scale, 2);
  run.figure("delay_ms", run.options.delay_ms, 0);
  run.figure("assets", static_cast<double>(v.asset_count()), 0);
  run.figure("libraries", static_cast<double>(v.library_count()), 0);
  run.figure("native_archives", static_cast<double>(v.native_archive_count()), 0);
  run.figure("files", static_cast<double>(v.files().size()), 0);
  run.figure("total_mb", static_cast<double>(v.total_bytes()) / 1e6, 1);
}

ProcessResult install(BenchRun& run, const fs::path& dir, const char* what) {
  ProcessResult r = run.child("install", dir);
  if (r.exit_code != 0 || !r.values.count("elapsed_s")) {
    throw std::runtime_error(std::string(what) + " failed: " + (r.values.count("error") ? r.values["error"] : r.output));
  }
  return r;
}

// Cold: an empty game folder against curl fetching every file into another empty folder.
void cold(BenchRun& run) {
  const SyntheticVersion& v = run.server.version();
  const fs::path config = run.work_dir / "curl.cfg";
  std::vector<double> ours, theirs;
  double peak_rss = 0;
  int ours_in_flight = 0, curl_in_flight = 0;
  for (int r = 0; r < run.options.rounds; ++r) {
    const fs::path dir = run.work_dir / ("game-" + std::to_string(r));
    run.server.reset_counters();
    ProcessResult res = install(run, dir, "cold install");
    ours.push_back(std::stod(res.values["elapsed_s"]));
    peak_rss = std::max(peak_rss, std::stod(res.values["peak_rss_mb"]));
    ours_in_flight = std::max(ours_in_flight, run.server.max_in_flight());

    const fs::path curl_dir = run.work_dir / ("curl-" + std::to_string(r));
    {
      std::ofstream cfg(config);
      for (const SyntheticFile& f : v.files()) {
        const std::string rel = f.rel.empty() ? "version_manifest_v2.json" : f.rel;
        cfg << "url = \"" << run.server.base() << f.path << "\"\noutput = \"" << (curl_dir / rel).string() << "\"\n";
      }
    }
    run.server.reset_counters();
    ProcessResult c = run_process({"curl", "--parallel", "--parallel-max", "24", "--create-dirs", "--fail", "--no-progress-meter",
                                   "--silent", "--show-error", "--cacert", run.ca_bundle.string(), "--config",
                                   config.string()});
    if (c.exit_code != 0) throw std::runtime_error("curl failed with exit code " + std::to_string(c.exit_code));
    theirs.push_back(c.wall_s);
    curl_in_flight = std::max(curl_in_flight, run.server.max_in_flight());
    if (r + 1 < run.options.rounds) {
      std::error_code ec;
      fs::remove_all(curl_dir, ec);
    }
  }
  run.figure("cold_s", best(ours));
  run.figure("curl_cold_s", best(theirs));
  run.figure("cold_vs_curl", best(ours) / best(theirs));
  run.figure("peak_rss_mb", peak_rss, 1);
  run.figure("cold_max_in_flight", ours_in_flight, 0);
  run.figure("curl_max_in_flight", curl_in_flight, 0);
}

// Warm: the complete game folder checked again (no request may be made) against sha1sum over
// the files the check hashes.
void warm(BenchRun& run) {
  const SyntheticVersion& v = run.server.version();
  const fs::path dir = run.work_dir / "game-0";
  const fs::path list = run.work_dir / "hashed-files";
  {
    std::ofstream out(list, std::ios::binary);
    for (const SyntheticFile& f : v.files())
      if (f.hashed_when_present && !f.rel.empty()) out << (dir / f.rel).string() << '\0';
  }
  std::vector<double> ours, theirs, parallel;
  for (int r = 0; r < run.options.rounds + 1; ++r) {
    run.server.reset_counters();
    ProcessResult res = install(run, dir, "warm check");
    if (run.server.requests() != 0) throw std::runtime_error("the warm check made requests");
    ours.push_back(std::stod(res.values["elapsed_s"]));
    ProcessResult s = run_process({"sh", "-c", "xargs -0 sha1sum < '" + list.string() + "' > /dev/null"});
    if (s.exit_code != 0) throw std::runtime_error("sha1sum failed");
    theirs.push_back(s.wall_s);
    // sha1sum on every core: the practical limit of a check that hashes every file.
    ProcessResult p = run_process(
        {"sh", "-c", "xargs -0 -n 64 -P \"$(nproc)\" sha1sum < '" + list.string() + "' > /dev/null"});
    if (p.exit_code != 0) throw std::runtime_error("parallel sha1sum failed");
    parallel.push_back(p.wall_s);
  }
  run.figure("warm_s", best(ours));
  run.figure("sha1sum_s", best(theirs));
  run.figure("warm_vs_sha1sum", best(ours) / best(theirs));
  run.figure("parallel_sha1sum_s", best(parallel));
  run.figure("warm_vs_parallel_sha1sum", best(ours) / best(parallel));
}

}  // namespace
}  // namespace telvar::bench

int main(int argc, char** argv) {
  using namespace telvar::bench;
  return bench_main(argc, argv, {describe, cold, warm, launch_warm, sync_bench, status_sweep},
                    {{"install", install_child}, {"launch", launch_child}, {"sync", sync_child}});
}
