// The published server list: `servers.json` read strictly, one cached list per process for
// five minutes, and the search and paging the list commands answer with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servers/manager.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar {
struct Core;
}

namespace telvar::servers {

constexpr std::chrono::seconds kListLifetime{300};
constexpr uint64_t kPageSize = 30;
constexpr const char* kListUserAgent = "Lumo-Launcher/2.0";

// One list entry; fails on a missing `ip`, a known key of another type or a known key twice.
Result<ServerItem> server_item_from_json(const Json& v);
// `servers.json`: exactly one JSON array of entries; any bad entry fails the whole list.
Result<std::vector<ServerItem>> parse_server_list(std::string_view text);

// The list at `url` (none: the default list file), served from the cache while it is younger than
// five minutes. Downloads happen one at a time in the process. Failures:
// "sunucu listesi alinamadi: {}" (the request), "sunucu json parse hatasi: {}" (body or list).
Result<std::vector<ServerItem>> fetch_server_list(Core& core, ServerManager& manager,
                                                  const std::optional<std::string>& url);

// Every item with `online` none and `live` false, as list answers carry them.
void reset_server_statuses(std::vector<ServerItem>& items);
// `lowered_query` (already lower-cased) inside the lower-cased name or description.
bool server_matches_query(const ServerItem& item, const std::string& lowered_query);
// The items a query keeps, in list order; a query that is blank after trimming keeps all.
std::vector<ServerItem> filter_servers(std::vector<ServerItem> items, const std::optional<std::string>& query);

struct ServersPage {
  std::vector<ServerItem> servers;
  uint64_t page = 1;
  uint64_t total_pages = 1;
  uint64_t total_servers = 0;
  uint64_t page_size = kPageSize;
};
// One page of the kept items: none or 0 is page 1, past the end is the last page.
ServersPage page_of(const std::vector<ServerItem>& kept, std::optional<uint64_t> page);
Json servers_page_json(const ServersPage& page);
Json server_items_json(const std::vector<ServerItem>& items);

}  // namespace telvar::servers
