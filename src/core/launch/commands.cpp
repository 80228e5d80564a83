/*
 * Exposes the launch as a blocking command: `options` is parsed first, so a malformed argument
 * fails before launch() runs, and success answers JSON null.
 */
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "launch/launch.h"
#include "launch/options.h"

namespace telvar::launch {

void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::Runs;

  d.add("launch", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(LaunchOptions options, ctx.args.record<LaunchOptions>("options", parse_launch_options));
    TRY_STATUS(launch(ctx.core, options));
    return Json(nullptr);
  });
}

}  // namespace telvar::launch
