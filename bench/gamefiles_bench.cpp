// Game file benchmark over HTTPS from nginx, near and far: a cold install of the synthetic
// version against `curl --parallel --parallel-max 24` fetching the same files through the same
// proxy with the same CA bundle, over HTTP/1.1 and over HTTP/2 at each round trip; and the check
// of a complete game folder against `sha1sum` reading the same files, one process and one per core.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "bench_main.h"
#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "launch_bench.h"
#include "net_bench.h"
#include "servers_bench.h"
#include "sync_bench.h"

namespace telvar::bench {
namespace {

// The launch's game file steps for one version, timed inside the process.
int install_child(const std::map<std::string, std::string>& flags) {
  std::unique_ptr<Core> core = bench_core(flags);
  const fs::path game = flags.at("dir");
  const std::string version = flags.at("version");
  gamefiles::GameDownloads downloads(core->config);
  auto start = std::chrono::steady_clock::now();
  auto report_error = [](const std::string& text) {
    std::cout << "error=" << text << "\n";
    return 1;
  };
  const gamefiles::StepContext step{*core, game, version, false, {}, &downloads};
  auto version_json = gamefiles::load_version_json(step);
  if (!version_json.ok()) return report_error(version_json.error());
  auto jar = gamefiles::ensure_client_jar(step, *version_json);
  if (!jar.ok()) return report_error(jar.error());
  Status assets = gamefiles::install_assets(step, *version_json);
  if (!assets.ok()) return report_error(assets.error());
  auto libraries = gamefiles::install_libraries(step, *version_json);
  if (!libraries.ok()) return report_error(libraries.error());
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "elapsed_s=" << elapsed << "\n";
  std::cout << "peak_rss_mb=" << own_peak_rss_mb() << "\n";
  return 0;
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void describe(BenchRun& run) {
  const SyntheticVersion& v = run.version;
  run.figure("scale", run.options.scale, 2);
  std::string rtts;
  for (int rtt : run.options.rtts) rtts += (rtts.empty() ? "" : ",") + std::to_string(rtt);
  run.figure("rtt_ms", rtts);
  run.figure("rounds", run.options.rounds, 0);
  run.figure("assets", static_cast<double>(v.asset_count()), 0);
  run.figure("libraries", static_cast<double>(v.library_count()), 0);
  run.figure("native_archives", static_cast<double>(v.native_archive_count()), 0);
  run.figure("files", static_cast<double>(v.files().size()), 0);
  run.figure("total_mb", static_cast<double>(v.total_bytes()) / 1e6, 1);
}

ProcessResult install(BenchRun& run, const fs::path& dir, const char* what) {
  ProcessResult r = run.child("install", dir);
  if (r.exit_code != 0 || !r.values.count("elapsed_s")) {
    throw std::runtime_error(std::string(what) +
                             " failed: " + (r.values.count("error") ? r.values["error"] : r.output));
  }
  return r;
}

// Cold: an empty game folder against curl fetching every file into another empty folder, over
// each protocol at each round trip. The last folder the core filled stays for the warm steps.
void cold(BenchRun& run) {
  const SyntheticVersion& v = run.version;
  const fs::path config = run.work_dir / "curl.cfg";
  const fs::path curl_dir = run.work_dir / "curl-game";
  {
    std::ofstream cfg(config);
    for (const SyntheticFile& f : v.files()) {
      const std::string rel = f.rel.empty() ? "version_manifest_v2.json" : f.rel;
      const bool asset = f.rel.rfind("assets/objects/", 0) == 0;
      cfg << "url = \"" << run.site.base(asset ? Site::kAssets : Site::kOther) << f.path << "\"\noutput = \""
          << (curl_dir / rel).string() << "\"\n";
    }
  }
  const fs::path game = run.work_dir / "game-0";
  double peak_rss = 0;
  const auto best = run.versus_curl(
      "cold", game,
      [&] {
        ProcessResult res = install(run, game, "cold install");
        peak_rss = std::max(peak_rss, std::stod(res.values["peak_rss_mb"]));
        return std::stod(res.values["elapsed_s"]);
      },
      config, curl_dir, 24);
  // The asset host's connections of the core's best round: over HTTP/1.1 each carries one
  // transfer at a time; over HTTP/2 one connection per host can carry them all.
  for (const auto& [t, b] : best) {
    run.figure("cold_" + t + "_asset_connections", static_cast<double>(b.connections[Site::kAssets]), 0);
    if (t.rfind("h2", 0) == 0)
      run.figure("cold_" + t + "_connections_per_host",
                 static_cast<double>(std::max(b.connections[Site::kAssets], b.connections[Site::kOther])), 0);
  }
  run.figure("peak_rss_mb", peak_rss, 1);
}

// Warm: the complete game folder checked again (no request may be made) against sha1sum over
// the files the check hashes.
void warm(BenchRun& run) {
  const SyntheticVersion& v = run.version;
  const fs::path dir = run.work_dir / "game-0";
  const fs::path list = run.work_dir / "hashed-files";
  {
    std::ofstream out(list, std::ios::binary);
    for (const SyntheticFile& f : v.files())
      if (f.hashed_when_present && !f.rel.empty()) out << (dir / f.rel).string() << '\0';
  }
  std::vector<double> ours, theirs, parallel;
  for (int r = 0; r < run.options.rounds + 1; ++r) {
    const size_t requests = run.site.nginx.requests();
    ProcessResult res = install(run, dir, "warm check");
    if (run.site.nginx.requests() != requests) throw std::runtime_error("the warm check made requests");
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
  return bench_main(argc, argv, {describe, cold, warm, launch_warm, sync_bench, net_bench, status_sweep},
                    {{"install", install_child},
                     {"launch", launch_child},
                     {"sync", sync_child},
                     {"batch", batch_child},
                     {"black-hole", black_hole_child},
                     {"resume", resume_child},
                     {"goaway", goaway_child},
                     {"small-files", small_files_child}});
}
