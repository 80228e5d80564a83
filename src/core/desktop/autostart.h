// Starting the launcher with the user's session.
//
// Windows: the value "TELVARLauncher" under the current user's Run key, written, queried and
// removed by running the system's `reg`. Linux: the XDG autostart entry
// `$XDG_CONFIG_HOME/autostart/TELVARLauncher.desktop`. Both forms are plain functions here so
// that either can be checked on any system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "util/result.h"

namespace telvar {
struct Core;
}

namespace telvar::desktop {

inline constexpr std::string_view kAutostartName = "TELVARLauncher";
inline constexpr std::string_view kAutostartRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartAddFailed = "Не удалось добавить запись в автозагрузку Windows";

// --- Windows form ---
// `reg` of the system folder: "{SystemRoot}\System32\reg.exe" ("C:\Windows" when unset), never
// looked up on PATH.
std::string reg_program_path(const std::optional<std::string>& system_root);
std::vector<std::string> reg_query_args();
std::vector<std::string> reg_delete_args();
// `quoted_exe` is stored as the value's data, quotes included.
std::vector<std::string> reg_add_args(const std::string& quoted_exe);
// The executable's path as text (unrepresentable characters as U+FFFD) in double quotes.
std::string quoted_exe_path(const std::filesystem::path& exe);
// True when `reg query` ran and ended with 0.
bool reg_get_autostart(platform::Platform& platform, const std::filesystem::path& reg);
// Off: `reg delete`, whatever its outcome. On: `reg add` of the running executable.
// Failure: the system's text (executable path, `reg` not started) or kAutostartAddFailed.
Status reg_set_autostart(platform::Platform& platform, const std::filesystem::path& reg, bool enabled);

// --- Linux form ---
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home);
// One Exec argument quoted for a desktop entry: double quotes with `"`, `` ` ``, `$` and `\`
// escaped, `%` doubled, then the key file's own escapes (`\\`, `\n`, `\t`, `\r`).
std::string desktop_exec_argument(std::string_view arg);
// The entry that starts `exe` with the session.
std::string autostart_desktop_entry(const std::filesystem::path& exe);
bool xdg_get_autostart(const std::filesystem::path& config_home);
// Off: removes the entry (a missing one is fine). On: writes it for the running executable.
// Failure: the system's text for the executable path, kAutostartAddFailed when writing fails.
Status xdg_set_autostart(platform::Platform& platform, const std::filesystem::path& config_home, bool enabled);

// The form of the core's profile.
bool get_autostart(Core& core);
Status set_autostart(Core& core, bool enabled);

}  // namespace telvar::desktop
