// Window, folder, link and memory commands of the page: small operations that answer at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app_handle/app_handle.h"
#include "platform/platform.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::desktop {

// Hides the window "main", or minimises it where the desktop has no notification area (none:
// nothing to do). Failure: the window's own text.
Status hide_to_tray(AppHandle& app);
// Un-minimises, shows and focuses the window "main". Only a failed show is reported; the focus
// is then not given.
Status restore_from_tray(AppHandle& app);
// Shows and focuses `w` (the calling page's window); every failure ignored, never un-minimised.
void show_window(Window* w);

// Creates the folder with its parents and opens it in the file manager.
// Failure: the system's text of the creation, or the opener's text.
Status open_game_folder(platform::Platform& platform, const std::string& path);
// Opens an "http://" or "https://" address in the browser. Failure: "Некорректная ссылка" for
// anything else, or the opener's text.
Status open_external_url(platform::Platform& platform, const std::string& url);

// The native folder picker, started in `default_path` when something exists there.
std::optional<std::string> pick_game_folder(AppHandle& app, const std::optional<std::string>& default_path);

// Bytes in whole units of 2^30, rounded to nearest, halves away from zero.
uint64_t whole_gib(uint64_t bytes);
// {"totalGb": n}; 0 when the memory query fails.
Json system_memory_info(platform::Platform& platform);

}  // namespace telvar::desktop
