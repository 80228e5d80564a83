// The desktop module's commands: the window, the game folder, links, memory and autostart.
#include "app_handle/app_handle.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "desktop/autostart.h"
#include "desktop/window_commands.h"
#include "platform/platform.h"

namespace telvar::desktop {

// Every handler reaches the program only through its CallContext, so the lambdas capture nothing.
// Arguments are read with TRY before the operation starts; a failed read is returned as the
// command's failure and nothing has been done yet.
void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::null_or;
  using commands::Runs;

  // Window, folder, link, memory and autostart.
  d.add("hide_to_tray", Runs::Sync,
        [](CallContext& ctx) -> Result<Json> { return null_or(hide_to_tray(*ctx.core.app)); });
  d.add("restore_from_tray", Runs::Sync,
        [](CallContext& ctx) -> Result<Json> { return null_or(restore_from_tray(*ctx.core.app)); });
  d.add("show_window", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    // Acts on the window the call came from, while the tray commands look up "main" by name. The
    // pointer may be null; show_window then returns at once and the command still answers null.
    show_window(ctx.calling_window.get());
    return Json(nullptr);
  });
  d.add("open_game_folder", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string path, ctx.args.text("path"));
    return null_or(open_game_folder(*ctx.core.platform, path));
  });
  d.add("open_external_url", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string url, ctx.args.text("url"));
    return null_or(open_external_url(*ctx.core.platform, url));
  });
  d.add("pick_game_folder", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    TRY(auto start, ctx.args.opt_text("defaultPath"));
    auto chosen = pick_game_folder(*ctx.core.app, start);
    // When nothing was chosen the answer is JSON null and not a failure, so the page has to tell
    // null from a path.
    return chosen ? Json(*chosen) : Json(nullptr);
  });
  d.add("get_system_memory", Runs::Sync,
        [](CallContext& ctx) -> Result<Json> { return system_memory_info(*ctx.core.platform); });
  d.add("get_autostart", Runs::Sync, [](CallContext& ctx) -> Result<Json> { return Json(get_autostart(ctx.core)); });
  d.add("set_autostart", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    // Read before set_autostart runs, so a call without a usable flag leaves the autostart entry
    // untouched.
    TRY(bool enabled, ctx.args.flag("enabled"));
    return null_or(set_autostart(ctx.core, enabled));
  });
}

}  // namespace telvar::desktop
