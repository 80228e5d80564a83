#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "sync/sync.h"

namespace telvar {

void register_sync_commands(Dispatcher& d) {
  d.add("sync_mods", Runs::Task, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string game_dir, ctx.args.text("gameDir"));
    TRY(std::string manifest_url, ctx.args.text("manifestUrl"));
    TRY_STATUS(sync::sync_mods(ctx.core, game_dir, manifest_url));
    return Json(nullptr);
  });
}

}  // namespace telvar
