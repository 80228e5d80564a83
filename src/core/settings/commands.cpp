// The settings module's commands: the settings record, window, folder, link, memory and
// autostart, client-folder tools, the launcher update and the image fetch.
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "launch/state.h"
#include "settings/autostart.h"
#include "settings/client_folder.h"
#include "settings/image_fetch.h"
#include "settings/launcher_update.h"
#include "settings/settings.h"
#include "settings/window_commands.h"

namespace telvar::settings {

namespace {

Result<Json> null_or(Status st) {
  if (!st) return st.take_error();
  return Json(nullptr);
}

}  // namespace

void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::Runs;

  // Settings record.
  d.add("get_settings", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    return settings_to_json(load_settings(ctx.core.config));
  });
  d.add("save_settings", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    TRY(Json v, ctx.args.value("settings"));
    TRY_STATUS(save_settings(ctx.core.config, v));
    return Json(nullptr);
  });

  // Window, folder, link, memory and autostart.
  d.add("hide_to_tray", Runs::Sync, [](CallContext& ctx) -> Result<Json> { return null_or(hide_to_tray(*ctx.core.app)); });
  d.add("restore_from_tray", Runs::Sync,
        [](CallContext& ctx) -> Result<Json> { return null_or(restore_from_tray(*ctx.core.app)); });
  d.add("show_window", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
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
    return chosen ? Json(*chosen) : Json(nullptr);
  });
  d.add("get_system_memory", Runs::Sync,
        [](CallContext& ctx) -> Result<Json> { return system_memory_info(*ctx.core.platform); });
  d.add("get_autostart", Runs::Sync, [](CallContext& ctx) -> Result<Json> { return Json(get_autostart(ctx.core)); });
  d.add("set_autostart", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    TRY(bool enabled, ctx.args.flag("enabled"));
    return null_or(set_autostart(ctx.core, enabled));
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
    return Json(moved);
  });

  // Launcher update (launcher_update.cpp) and image fetch (image_fetch.cpp).
  d.add("install_launcher_update", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string url, ctx.args.text("url"));
    TRY(auto expected, ctx.args.opt_text("expectedSha256"));
    Core& core = ctx.core;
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

}  // namespace telvar::settings
