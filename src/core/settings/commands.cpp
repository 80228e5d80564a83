// The settings module's commands: the settings record and the client-folder tools.
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "settings/client_folder.h"
#include "settings/settings.h"

namespace telvar::settings {

// Each lambda unpacks its arguments, calls the function that does the work and turns the result
// into JSON. Reading settings has no error of its own, since load_settings falls back to defaults.
void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::null_or;
  using commands::Runs;

  // Settings record.
  d.add("get_settings", Runs::Sync,
        [](CallContext& ctx) -> Result<Json> { return settings_to_json(load_settings(ctx.core.config)); });
  d.add("save_settings", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    TRY(Json v, ctx.args.value("settings"));
    // The value is stored as received. Types are checked only by parse_settings on the next load,
    // where one badly typed known key makes load_settings return the defaults.
    TRY_STATUS(save_settings(ctx.core.config, v));
    return Json(nullptr);
  });

  // Client-folder tools.
  d.add("get_client_disk_usage", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string path, ctx.args.text("path"));
    return Json(client_disk_usage_blocking(std::move(path)));
  });
  d.add("clear_client_files", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string path, ctx.args.text("path"));
    return null_or(clear_client_files_blocking(std::move(path)));
  });
  d.add("move_client_files", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string old_path, ctx.args.text("oldPath"));
    TRY(std::string new_path, ctx.args.text("newPath"));
    TRY(bool moved, move_client_files(std::move(old_path), std::move(new_path)));
    // False is a successful answer too: a blank or unchanged folder, or no client entries to move.
    return Json(moved);
  });
}

}  // namespace telvar::settings
