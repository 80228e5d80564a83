/*
 * Writes list entries as JSON and counts the running status sweeps. Each `sweep_ended` needs an
 * earlier `sweep_started`: the count is unsigned and would wrap below zero.
 */
#include "servers/manager.h"

namespace telvar::servers {

Json server_item_to_json(const ServerItem& item) {
  Json j = Json::object();
  auto opt = [](const auto& o) -> Json { return o ? Json(*o) : Json(nullptr); };
  j["name"] = opt(item.name);
  j["ip"] = item.ip;
  j["description"] = opt(item.description);
  j["banner"] = opt(item.banner);
  j["version"] = opt(item.version);
  j["players"] = opt(item.players);
  j["online"] = opt(item.online);
  j["live"] = opt(item.live);
  // Items from `server_item_from_json` hold no known key in `extra`, so nothing set above is
  // overwritten.
  for (const auto& [k, v] : item.extra) j[k] = v;
  return j;
}

void ServerManager::sweep_started() {
  std::lock_guard lk(sweeps_mu_);
  ++running_sweeps_;
}

void ServerManager::sweep_ended() {
  std::lock_guard lk(sweeps_mu_);
  // Waiters test for zero alone, so earlier decrements wake nobody.
  if (--running_sweeps_ == 0) sweeps_cv_.notify_all();
}

bool ServerManager::wait_for_sweeps(std::chrono::milliseconds timeout) {
  std::unique_lock lk(sweeps_mu_);
  return sweeps_cv_.wait_for(lk, timeout, [&] { return running_sweeps_ == 0; });
}

}  // namespace telvar::servers
