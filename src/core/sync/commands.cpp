/*
 * Registers "sync_mods" as a blocking command: it reads the game folder, then the manifest
 * address, runs the synchronisation and answers null, while a failure at one step keeps the later
 * ones from running.
 */
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "sync/sync.h"

namespace telvar::sync {

void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::Runs;

  d.add("sync_mods", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string game_dir, ctx.args.text("gameDir"));
    TRY(std::string manifest_url, ctx.args.text("manifestUrl"));
    TRY_STATUS(sync_mods(ctx.core, game_dir, manifest_url));
    return Json(nullptr);
  });
}

}  // namespace telvar::sync
