/*
 * Downloads and parses the server list, then narrows it to the page that is answered. Text passes
 * from `fetch_server_list` through `parse_server_list` to `server_item_from_json`; the resulting
 * items then go through `filter_servers` and `page_of` to the JSON writers. The only shared state
 * is the cache in `ServerManager`, read and replaced under its lock. Callers receive copies, so
 * filtering or resetting statuses leaves the cached list as it was parsed.
 */
#include "servers/server_list.h"

#include <algorithm>
#include <mutex>

#include "core.h"
#include "net/http.h"
#include "util/text.h"

namespace telvar::servers {
namespace {

// Must stay in step with the branches of `server_item_from_json`: a key handled there but absent
// here could be repeated in an entry without failing the list.
const char* const kKnownKeys[] = {"name", "ip", "description", "banner", "version", "players", "online", "live"};

bool is_known_key(const std::string& key) {
  return std::find_if(std::begin(kKnownKeys), std::end(kKnownKeys), [&](const char* k) { return key == k; }) !=
         std::end(kKnownKeys);
}

Status read_opt_text(const Json& v, std::optional<std::string>& out) {
  TRY(out, json_to_opt_string(v));
  return {};
}

Status read_opt_bool(const Json& v, std::optional<bool>& out) {
  TRY(out, json_to_opt_bool(v));
  return {};
}

}  // namespace

// The first value of a wrong type ends the read with its error, so a half-filled item never
// reaches the caller.
Result<ServerItem> server_item_from_json(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct ServerItem"));
  ServerItem item;
  bool has_ip = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "ip") {
      TRY(item.ip, json_to_string(value));
      has_ip = true;
    } else if (key == "name") {
      TRY_STATUS(read_opt_text(value, item.name));
    } else if (key == "description") {
      TRY_STATUS(read_opt_text(value, item.description));
    } else if (key == "banner") {
      TRY_STATUS(read_opt_text(value, item.banner));
    } else if (key == "version") {
      TRY_STATUS(read_opt_text(value, item.version));
    } else if (key == "players") {
      TRY_STATUS(read_opt_text(value, item.players));
    } else if (key == "online") {
      TRY_STATUS(read_opt_bool(value, item.online));
    } else if (key == "live") {
      TRY_STATUS(read_opt_bool(value, item.live));
    } else {
      item.extra[key] = sort_keys(value);  // relayed as a free value
    }
  }
  // Tests that the key was there, not what it held: an `ip` read as empty text still counts.
  if (!has_ip) return fail("missing field `ip`");
  return item;
}

Result<std::vector<ServerItem>> parse_server_list(std::string_view text) {
  // The root array is depth 1 and an entry is depth 2, so a `name` repeated inside an entry's
  // nested value is not refused.
  StrictJsonOptions opts;
  // A known key twice in one entry fails; other repeated keys keep their last value.
  opts.duplicate_refused = [](int depth, const std::string& key) { return depth == 2 && is_known_key(key); };
  opts.max_depth = kMaxOutsideJsonDepth;
  TRY(Json root, parse_json_strict(text, opts));
  if (!root.is_array()) return fail(invalid_type(root, "a sequence"));
  std::vector<ServerItem> items;
  items.reserve(root.size());
  for (const Json& entry : root) {
    TRY(ServerItem item, server_item_from_json(entry));
    items.push_back(std::move(item));
  }
  return items;
}

Result<std::vector<ServerItem>> fetch_server_list(Core& core, ServerManager& manager,
                                                  const std::optional<std::string>& url) {
  // Only none selects the configured file; an empty `url` is used as given.
  const std::string address = url ? *url : core.config.community.server_list_file;
  // Held across the download: a second call for the same address is then served from the cache.
  std::lock_guard lock(manager.cache_lock);
  // One list is held at a time, so a call for another address downloads and replaces it. The age
  // test is strict: at exactly 300 seconds the list is fetched again.
  if (manager.cache && manager.cache->url == address && core.monotonic() - manager.cache->fetched_at < kListLifetime) {
    return manager.cache->servers;
  }

  // Every later list command waits for this download, so it is bounded in time and size.
  const Limits& limits = core.config.limits;
  net::ClientOptions opts;
  opts.user_agent = kListUserAgent;
  opts.connect_timeout = limits.server_list_connect;
  opts.total_timeout = limits.server_list_total;
  opts.max_body_bytes = limits.server_list_max_bytes;
  opts.follow_redirects = true;
  net::Client client(opts);
  net::Request req;
  req.url = address;
  net::Outcome out = client.send(req);
  if (!out.ok()) {
    // `after_headers` separates a request that got no answer from a body that broke off; the
    // second is reported with the parse failure's prefix.
    if (!out.error->after_headers) return fail("sunucu listesi alinamadi: " + out.error_text());
    return fail("sunucu json parse hatasi: " + out.error_text());
  }
  auto list = parse_server_list(out.response.body);
  // A failed download or parse leaves the cache untouched, so the next call for this address tries
  // again.
  if (!list) return fail("sunucu json parse hatasi: " + list.error());
  // The age counts from the end of the download. The cache takes its copy first, because the next
  // line moves the list out.
  manager.cache = ServerListCache{address, *list, core.monotonic()};
  return std::move(*list);
}

void reset_server_statuses(std::vector<ServerItem>& items) {
  for (ServerItem& item : items) {
    item.online.reset();
    item.live = false;
  }
}

// A missing field matches nothing, and the two fields are searched separately, so a query cannot
// match across the end of the name into the description.
bool server_matches_query(const ServerItem& item, const std::string& lowered_query) {
  auto contains = [&](const std::optional<std::string>& field) {
    return field && to_lower_unicode(*field).find(lowered_query) != std::string::npos;
  };
  return contains(item.name) || contains(item.description);
}

std::vector<ServerItem> filter_servers(std::vector<ServerItem> items, const std::optional<std::string>& query) {
  if (!query) return items;
  // Searched for with its surrounding blanks; only the emptiness test ignores them.
  const std::string lowered = to_lower_unicode(*query);
  if (trim_unicode(lowered).empty()) return items;
  // `remove_if` keeps the order of the remaining items, which paging relies on; `erase` then cuts
  // off the leftover tail.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const ServerItem& item) { return !server_matches_query(item, lowered); }),
              items.end());
  return items;
}

ServersPage page_of(const std::vector<ServerItem>& kept, std::optional<uint64_t> page) {
  ServersPage p;
  const uint64_t n = kept.size();
  p.total_servers = n;
  // Rounds up: 61 items give (61 + 29) / 30 = 3 pages. An empty list gives 0, raised to 1 so that
  // the clamp below has a valid range.
  p.total_pages = std::max<uint64_t>(1, (n + kPageSize - 1) / kPageSize);
  // Corrected before any multiplication, so a huge number answers the last page.
  p.page = std::clamp<uint64_t>(page.value_or(1), 1, p.total_pages);
  // Half-open range into `kept`: page 3 of 61 items is 60 to 61, one item. With no items both ends
  // are 0 and the page stays empty.
  const uint64_t begin = (p.page - 1) * kPageSize;
  const uint64_t end = std::min(p.page * kPageSize, n);
  if (begin < end)
    p.servers.assign(kept.begin() + static_cast<ptrdiff_t>(begin), kept.begin() + static_cast<ptrdiff_t>(end));
  // Only the page's copies are reset; `players` and `version` keep the list's values.
  reset_server_statuses(p.servers);
  return p;
}

Json server_items_json(const std::vector<ServerItem>& items) {
  Json arr = Json::array();
  for (const ServerItem& item : items) arr.push_back(server_item_to_json(item));
  return arr;
}

Json servers_page_json(const ServersPage& page) {
  Json j = Json::object();
  j["servers"] = server_items_json(page.servers);
  j["page"] = page.page;
  j["totalPages"] = page.total_pages;
  j["totalServers"] = page.total_servers;
  j["pageSize"] = page.page_size;
  return j;
}

}  // namespace telvar::servers
