// The server list commands: the whole list, and one page with a status sweep for its servers.
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "servers/server_list.h"
#include "servers/status_sweep.h"

namespace telvar::servers {

namespace {

Result<Json> get_all_servers(Core& core, const std::optional<std::string>& url) {
  TRY(std::vector<ServerItem> items, fetch_server_list(core, *core.server_manager, url));
  reset_server_statuses(items);
  return server_items_json(items);
}

Result<Json> get_servers_page(Core& core, std::optional<uint64_t> page, const std::optional<std::string>& url,
                              const std::optional<std::string>& query) {
  ServerManager& manager = *core.server_manager;
  TRY(std::vector<ServerItem> items, fetch_server_list(core, manager, url));
  ServersPage answer = page_of(filter_servers(std::move(items), query), page);
  // Every earlier sweep is stale from here on.
  const uint64_t generation = manager.next_generation();
  ping_all_servers(*core.runtime, core.config.limits,
                   SweepInput{core.app, answer.servers, core.server_manager, generation, answer.page});
  return servers_page_json(answer);
}

}  // namespace

void register_commands(commands::Dispatcher& d) {
  // Both wait for the list's lock across a download: they run on the pool for blocking work, so
  // a slow list host holds no worker.
  d.add("get_all_servers", commands::Runs::Blocking, [](commands::CallContext& ctx) -> Result<Json> {
    TRY(auto url, ctx.args.opt_text("serverListUrl"));
    return get_all_servers(ctx.core, url);
  });
  d.add("get_servers_page", commands::Runs::Blocking, [](commands::CallContext& ctx) -> Result<Json> {
    TRY(auto page, ctx.args.opt_number("page"));
    TRY(auto url, ctx.args.opt_text("serverListUrl"));
    TRY(auto query, ctx.args.opt_text("query"));
    return get_servers_page(ctx.core, page, url, query);
  });
}

}  // namespace telvar::servers
