/*
 * Reads and switches the launcher's start at login, through reg.exe on Windows and through a
 * desktop entry in the autostart folder elsewhere. get_autostart and set_autostart choose the way
 * from the core's profile at run time, not by conditional compilation. The helpers that build
 * arguments, paths and entry text touch no system state.
 */
#include "desktop/autostart.h"

#include "core.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::desktop {

namespace fs = std::filesystem;

// An unset or empty root falls back to C:\Windows. Trailing separators are dropped, so "D:\Win\"
// gives "D:\Win\System32\reg.exe".
std::string reg_program_path(const std::optional<std::string>& system_root) {
  std::string root = system_root && !system_root->empty() ? *system_root : "C:\\Windows";
  while (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root + "\\System32\\reg.exe";
}

std::vector<std::string> reg_query_args() {
  return {"query", std::string(kAutostartRunKey), "/v", std::string(kAutostartName)};
}

std::vector<std::string> reg_delete_args() {
  return {"delete", std::string(kAutostartRunKey), "/v", std::string(kAutostartName), "/f"};
}

std::vector<std::string> reg_add_args(const std::string& quoted_exe) {
  // With /f reg.exe overwrites an existing value without asking, so enabling twice works.
  return {"add", std::string(kAutostartRunKey), "/v", std::string(kAutostartName), "/t", "REG_SZ", "/d", quoted_exe,
          "/f"};
}

std::string quoted_exe_path(const fs::path& exe) { return "\"" + path_to_string_lossy(exe) + "\""; }

bool reg_get_autostart(platform::Platform& platform, const fs::path& reg) {
  auto r = platform.run_captured(reg, reg_query_args());
  // A query that cannot run, times out or exits with a nonzero code counts as autostart being off.
  return r.ok() && !r->timed_out && r->exit_code == 0;
}

Status reg_set_autostart(platform::Platform& platform, const fs::path& reg, bool enabled) {
  if (!enabled) {
    (void)platform.run_wait(reg, reg_delete_args());
    // Turning off reports success whatever the delete gave, since reg.exe also fails when the
    // value was not there.
    return {};
  }
  TRY(fs::path exe, platform.current_exe());
  TRY(int code, platform.run_wait(reg, reg_add_args(quoted_exe_path(exe))));
  if (code != 0) return fail(std::string(kAutostartAddFailed));
  return {};
}

fs::path autostart_entry_path(const fs::path& config_home) {
  return config_home / "autostart" / (std::string(kAutostartName) + ".desktop");
}

// Escapes in two layers: first the quoting of an Exec argument, then the escaping of string values
// in a desktop file. A "$" becomes "\$" and then "\\$"; a single backslash ends as four.
std::string desktop_exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone percent sign would start a field code, so "50%" is written as "50%%".
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string autostart_desktop_entry(const fs::path& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=TELVAR Launcher\n"
         "Exec=" +
         desktop_exec_argument(path_to_string_lossy(exe)) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool xdg_get_autostart(const fs::path& config_home) {
  // With an empty base the entry path would be relative and be looked up in the current directory.
  if (config_home.empty()) return false;
  return path_exists(autostart_entry_path(config_home));
}

Status xdg_set_autostart(platform::Platform& platform, const fs::path& config_home, bool enabled) {
  fs::path entry = autostart_entry_path(config_home);
  if (!enabled) {
    std::error_code ec;
    // The error code keeps remove from throwing; an entry that is already gone is no error.
    if (!config_home.empty()) fs::remove(entry, ec);
    return {};
  }
  TRY(fs::path exe, platform.current_exe());
  if (config_home.empty()) return fail(std::string(kAutostartAddFailed));
  std::error_code ec;
  // A folder that already exists leaves ec clear, so only a real failure to create it stops the
  // write.
  fs::create_directories(entry.parent_path(), ec);
  if (ec || !write_file_atomic(entry, autostart_desktop_entry(exe), 0644).ok()) {
    return fail(std::string(kAutostartAddFailed));
  }
  return {};
}

namespace {

fs::path system_reg(Core& core) { return reg_program_path(core.platform->env("SystemRoot")); }

}  // namespace

bool get_autostart(Core& core) {
  if (core.profile->os == platform::Os::Windows) return reg_get_autostart(*core.platform, system_reg(core));
  return xdg_get_autostart(core.config.folders.config_home);
}

Status set_autostart(Core& core, bool enabled) {
  if (core.profile->os == platform::Os::Windows) return reg_set_autostart(*core.platform, system_reg(core), enabled);
  return xdg_set_autostart(*core.platform, core.config.folders.config_home, enabled);
}

}  // namespace telvar::desktop
