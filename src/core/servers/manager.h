// The server list's managed object: the last list read, behind a lock, and the page counter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace telvar::servers {

// One entry of the published server list.
struct ServerItem {
  std::optional<std::string> name;
  std::string ip;
  std::optional<std::string> description;
  std::optional<std::string> banner;
  std::optional<std::string> version;
  std::optional<std::string> players;
  std::optional<bool> online;
  std::optional<bool> live;
  std::map<std::string, Json> extra;  // every other key, with its value
};

struct ServerListCache {
  std::string url;
  std::vector<ServerItem> servers;
  std::chrono::steady_clock::time_point fetched_at;
};

class ServerManager {
 public:
  // Held from the cache test until the result is ready; one holder at a time.
  std::mutex cache_lock;
  std::optional<ServerListCache> cache;  // guarded by cache_lock

  // Raised by one by every page request; compared by the status sweeps.
  std::atomic<uint64_t> page_generation{0};

  uint64_t next_generation() { return page_generation.fetch_add(1) + 1; }
  uint64_t current_generation() const { return page_generation.load(); }

  // Status sweeps still running: counted so that an orderly end (and a test) can wait for them.
  void sweep_started();
  void sweep_ended();
  // True when no sweep runs any more; false when `timeout` passed first.
  bool wait_for_sweeps(std::chrono::milliseconds timeout);

 private:
  std::mutex sweeps_mu_;
  std::condition_variable sweeps_cv_;
  size_t running_sweeps_ = 0;
};

// Writes an item with the known keys in their order (none as null), then the other keys.
Json server_item_to_json(const ServerItem& item);

}  // namespace telvar::servers
