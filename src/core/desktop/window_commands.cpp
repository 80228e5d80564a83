/*
 * Carries out the page's window, folder, link and memory requests on top of AppHandle and
 * platform::Platform. The functions keep no state between calls: each one checks its input, then
 * hands the work to the window or the platform and passes a Status or value back.
 */
#include "desktop/window_commands.h"

#include <cmath>
#include <filesystem>

#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::desktop {

Status hide_to_tray(AppHandle& app) {
  auto w = app.window("main");
  // A missing window counts as success, since there is nothing left to hide.
  if (!w) return {};
  // Without a notification area nothing could bring a hidden window back: it is minimised.
  if (!app.has_notification_area()) return w->minimize();
  return w->hide();
}

Status restore_from_tray(AppHandle& app) {
  auto w = app.window("main");
  if (!w) return {};
  (void)w->unminimize();
  TRY_STATUS(w->show());
  (void)w->set_focus();
  return {};
}

void show_window(Window* w) {
  if (!w) return;
  (void)w->show();
  (void)w->set_focus();
}

Status open_game_folder(platform::Platform& platform, const std::string& path) {
  // An empty path names no folder to create; it fails where the opener refuses it.
  if (!path.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    // A folder that already exists sets no error, so it goes straight on to the opener.
    if (ec) return fail(os_error_text(ec));
  }
  return platform.open_default(path);
}

Status open_external_url(platform::Platform& platform, const std::string& url) {
  // open_default also opens folders for open_game_folder, so this prefix test is what keeps local
  // paths and other schemes out of it.
  if (!starts_with(url, "http://") && !starts_with(url, "https://")) return fail("Некорректная ссылка");
  return platform.open_default(url);
}

std::optional<std::string> pick_game_folder(AppHandle& app, const std::optional<std::string>& default_path) {
  std::optional<std::string> start;
  // A remembered folder that has since been deleted is dropped, and the picker starts without a
  // suggestion.
  if (default_path && !default_path->empty() && path_exists(*default_path)) start = default_path;
  auto chosen = app.pick_folder(start);
  if (!chosen) return std::nullopt;
  return utf8_lossy(*chosen);
}

uint64_t whole_gib(uint64_t bytes) {
  // For example 8480000000 bytes / 1073741824 is about 7.9, which gives 8.
  return static_cast<uint64_t>(std::round(static_cast<double>(bytes) / 1073741824.0));
}

Json system_memory_info(platform::Platform& platform) {
  Json out = Json::object();
  out["totalGb"] = whole_gib(platform.total_memory_bytes());
  return out;
}

}  // namespace telvar::desktop
