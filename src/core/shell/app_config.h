// The application configuration the shell is built from: identity, the one window "main", the
// page's policy, the window icon and the permissions page scripts have on the shell's own
// operations. Built once at start-up; read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "shell/assets.h"
#include "util/result.h"

namespace telvar::shell {

// The page's own origin: a scheme of the shell with one host.
inline constexpr std::string_view kAppScheme = "telvar";
inline constexpr std::string_view kAppHost = "app";

// "telvar://app"
std::string app_origin();
// The address of a page key below the origin ("launcher.html" -> "telvar://app/launcher.html").
std::string app_url(std::string_view page);
// Whether an address belongs to the application's own origin (scheme and host, any letter case
// of the scheme and host, no port, no user info).
bool is_app_url(std::string_view url);

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string text() const;
};

struct Identity {
  std::string identifier = "ru.telvar.launcher";
  std::string product_name = "TELVAR Launcher";
  // The build's version (project() in the top CMakeLists.txt).
  SemVer version{TELVAR_VERSION_MAJOR, TELVAR_VERSION_MINOR, TELVAR_VERSION_PATCH};
  std::string package_name = "lumo-launcher";
  std::string description = "Lumo Launcher - Minecraft Launcher";
  std::string author = "TELVAR";
};

struct WindowConfig {
  std::string label = "main";
  std::string page = "launcher.html";
  std::string title = "TELVAR Launcher";
  double width = 1280;  // logical pixels
  double height = 800;
  bool centered = true;
  bool resizable = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  bool transparent = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool create = true;
};

// A picture as RGBA bytes, row by row.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string_view rgba;
};

// Who may use one of the shell's own operations: window labels, and local content only.
struct Permission {
  std::vector<std::string> windows;
  bool local_only = true;
};

using PermissionTable = std::map<std::string, Permission, std::less<>>;

// The operations granted to the page of "main": the window queries and the double-click
// maximise toggle, minimise, maximise, unmaximise, close, hide, show, focus and dragging, and
// listening to events. Operation names are "{plug-in}.{operation}", such as "window.minimize".
PermissionTable granted_permissions(const std::string& window_label);

// Whether a call of `operation` from the window `window_label`, made by a page of the
// application's own origin (`local`), may run. Refused: "Command {operation} not allowed by ACL".
Status authorize(const PermissionTable& table, std::string_view operation, std::string_view window_label, bool local);

struct AppConfig {
  Identity identity;
  WindowConfig window;
  // The page policy without digests; `policy_for_page` gives the served form.
  std::string policy;
  const AssetTable* assets = nullptr;
  std::optional<Image> window_icon;
  PermissionTable permissions;
  bool global_script_interface = true;
  std::string frontend_dist = "../frontend";
  bool file_asset_protocol = false;
  std::vector<std::string> bundle_icons;
  std::string webview_install_mode = "downloadBootstrapper";
  bool webview_install_silent = true;
};

// Builds the configuration from the embedded page files and the window icon (none: no picture).
AppConfig generated_context(const AssetTable& assets, const CommunityEndpoints& community,
                            std::optional<Image> window_icon);

}  // namespace telvar::shell
