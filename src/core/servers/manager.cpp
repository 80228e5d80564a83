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
  for (const auto& [k, v] : item.extra) j[k] = v;
  return j;
}

}  // namespace telvar::servers
