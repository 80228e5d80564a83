/*
 * Runs nine loopback fixture servers, copies their base addresses into a Config and sums their
 * request counts. A separate one-shot gate holds requests until enough of them overlap; one mutex
 * guards its state, and once open it stays open, so a gate measures one burst.
 */
#include "support/game_services.h"

namespace telvar::test {

GameServices::GameServices(int busy_threads)
    : meta("127.0.0.2", 8),
      old_meta("127.0.0.3", 8),
      launcher("127.0.0.4", 8),
      libraries("127.0.0.5", busy_threads),
      assets("127.0.0.6", busy_threads),
      mirror("127.0.0.7", busy_threads),
      fabric_meta("127.0.0.8", 8),
      fabric_maven("127.0.0.9", 8),
      forge("127.0.0.10", 8) {}

void GameServices::apply(Config& c) const {
  c.game_files.version_meta = meta.base();
  c.game_files.old_version_meta = old_meta.base();
  c.game_files.launcher = launcher.base();
  c.game_files.libraries = libraries.base();
  c.game_files.assets = assets.base();
  c.game_files.mirror = mirror.base();
  c.game_files.mirror_label = "https://mirror.example";
  c.loaders.fabric_meta = fabric_meta.base();
  c.loaders.fabric_maven = fabric_maven.base() + "/";
  c.loaders.forge_maven = forge.base();
}

size_t GameServices::total_requests() const {
  size_t n = 0;
  for (const FixtureServer* s :
       {&meta, &old_meta, &launcher, &libraries, &assets, &mirror, &fabric_meta, &fabric_maven, &forge})
    n += s->request_count();
  return n;
}

void InFlightGate::pass() {
  std::unique_lock lk(mu_);
  if (open_) return;
  // Only the n-th arrival takes this branch: with n_ = 3, arrivals 1, 2 and 4 wait below.
  if (++arrived_ == n_) {
    // Everyone expected is here: wait out the grace period (late extra arrivals wait with us).
    cv_.wait_for(lk, grace_, [&] { return open_; });
    open_ = true;
    cv_.notify_all();
    return;
  }
  // A waiter that times out opens the gate for later arrivals without a notify.
  if (!cv_.wait_for(lk, patience_, [&] { return open_; })) open_ = true;
}

}  // namespace telvar::test
