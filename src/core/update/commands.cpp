// The update module's commands: the launcher update and the image fetch.
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "launch/state.h"
#include "update/image_fetch.h"
#include "update/launcher_update.h"

namespace telvar::update {

// Handlers read their arguments through TRY, so a failed argument ends the call before any
// download starts.
void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::null_or;
  using commands::Runs;

  // Launcher update (launcher_update.cpp) and image fetch (image_fetch.cpp).
  d.add("install_launcher_update", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string url, ctx.args.text("url"));
    TRY(auto expected, ctx.args.opt_text("expectedSha256"));
    Core& core = ctx.core;
    // install_launcher_update calls this check twice, before the download and before the start, so
    // `running` is loaded anew each time rather than captured as a value. A null launch_manager
    // counts as no game running.
    return null_or(install_launcher_update(core, url, expected, [&core] {
      return core.launch_manager && core.launch_manager->running.load();
    }));
  });
  d.add("fetch_image_base64", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string url, ctx.args.text("url"));
    TRY(std::string data_url, fetch_image_base64(ctx.core.config, url));
    return Json(std::move(data_url));
  });
}

}  // namespace telvar::update
