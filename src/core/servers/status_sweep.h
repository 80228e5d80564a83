// Live status of the servers of one answered page: one query per server over the game's status
// protocol, at most six of a sweep at a time, each answer sent as `server-players-update`. A
// sweep whose generation is no longer the page counter's value connects no more and sends nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "runtime/runtime.h"
#include "servers/manager.h"
#include "servers/status_protocol.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar {
class AppHandle;
}
namespace telvar::commands {
class Runtime;
}

namespace telvar::servers {

constexpr size_t kQueriesPerSweep = 6;
constexpr const char* kPlayersUpdateEvent = "server-players-update";

// The payload of `server-players-update`.
struct ServerPlayersUpdate {
  uint64_t page = 0;
  std::string ip;  // as the list gave it, untrimmed
  std::optional<std::string> players;
  bool online = false;
  bool live = true;
  std::optional<std::string> version;
};
Json players_update_json(const ServerPlayersUpdate& u);

// What one query's outcome (the status text, or a failure) reports for `item`.
ServerPlayersUpdate players_update(const ServerItem& item, uint64_t page, const Result<std::string>& status_text);

// One status query, blocking: connect, send the handshake and the request, read the reply, each
// step within its own limit. Answers the status text or the failure's text.
Result<std::string> query_status(const StatusAddress& address, const Limits& limits);

struct SweepInput {
  std::shared_ptr<AppHandle> app;
  std::vector<ServerItem> items;  // the page's items, in page order
  std::shared_ptr<ServerManager> manager;
  uint64_t generation = 0;
  uint64_t page = 0;
};

// Starts a sweep on the runtime and returns at once; the socket waits run on the pool for
// blocking work, so no worker is held by a slow server. The runtime must outlive the sweep
// (`ServerManager::wait_for_sweeps`).
void ping_all_servers(runtime::Runtime& runtime, const Limits& limits, SweepInput input);

}  // namespace telvar::servers
