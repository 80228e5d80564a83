/*
 * Builds the shell's start-up configuration and decides two things for it: whether an address
 * belongs to the application's own origin, and whether a window may run an operation.
 * generated_context fills the permission table through granted_permissions, and authorize looks
 * calls up in such a table, refusing whatever is not listed. The configuration holds only a
 * pointer to the asset table, so that table must outlive it.
 */
#include "shell/app_config.h"

#include "shell/policy.h"
#include "util/text.h"

namespace telvar::shell {

std::string app_origin() { return std::string(kAppScheme) + "://" + std::string(kAppHost); }

std::string app_url(std::string_view page) {
  std::string p(page);
  // "launcher.html" and "/launcher.html" therefore give the same address.
  if (!starts_with(p, "/")) p.insert(0, "/");
  return app_origin() + p;
}

bool is_app_url(std::string_view url) {
  std::string prefix = app_origin();
  if (url.size() < prefix.size() || !equals_ignore_ascii_case(url.substr(0, prefix.size()), prefix)) return false;
  if (url.size() == prefix.size()) return true;
  char next = url[prefix.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

PermissionTable granted_permissions(const std::string& window_label) {
  static constexpr std::string_view kGranted[] = {
      // The window plug-in's default set: queries, and the drag region's double-click toggle.
      "window.get_all_windows",
      "window.scale_factor",
      "window.inner_position",
      "window.outer_position",
      "window.inner_size",
      "window.outer_size",
      "window.is_fullscreen",
      "window.is_minimized",
      "window.is_maximized",
      "window.is_focused",
      "window.is_decorated",
      "window.is_resizable",
      "window.is_maximizable",
      "window.is_minimizable",
      "window.is_closable",
      "window.is_visible",
      "window.is_enabled",
      "window.title",
      "window.current_monitor",
      "window.primary_monitor",
      "window.available_monitors",
      "window.cursor_position",
      "window.theme",
      "window.is_always_on_top",
      "window.toggle_maximize",
      // Granted in addition for the page's title bar.
      "window.minimize",
      "window.maximize",
      "window.unmaximize",
      "window.close",
      "window.hide",
      "window.show",
      "window.set_focus",
      "window.start_dragging",
      // The event plug-in's default set, as far as the script interface offers it.
      "event.listen",
      "event.unlisten",
  };
  PermissionTable table;
  // Each operation is tied to this one window label and, through `true`, to local pages.
  for (auto op : kGranted) table.emplace(std::string(op), Permission{{window_label}, true});
  return table;
}

Status authorize(const PermissionTable& table, std::string_view operation, std::string_view window_label, bool local) {
  auto it = table.find(operation);
  // The end() test comes first because an unlisted operation has no entry to read.
  bool allowed = it != table.end() && (local || !it->second.local_only);
  if (allowed) {
    // Passing the origin test is not enough: the label must also be among the entry's windows, so
    // an empty list refuses every window.
    allowed = false;
    for (const auto& w : it->second.windows) allowed = allowed || w == window_label;
  }
  if (!allowed) return fail("Command " + std::string(operation) + " not allowed by ACL");
  return {};
}

AppConfig generated_context(const AssetTable& assets, const CommunityEndpoints& community,
                            std::optional<Image> window_icon) {
  AppConfig c;
  c.policy = content_security_policy(community, {});
  c.assets = &assets;
  // The buffer must hold exactly four bytes per pixel, so 32 by 32 needs 4096. The cast widens the
  // product before it can overflow 32 bits. Zero width is excluded separately, as an empty buffer
  // would match it. A picture that fails is dropped without an error. `rgba` is a view, so the
  // pixel bytes must outlive the configuration.
  if (window_icon && window_icon->rgba.size() == size_t(window_icon->width) * window_icon->height * 4 &&
      window_icon->width > 0) {
    c.window_icon = window_icon;
  }
  c.permissions = granted_permissions(c.window.label);
  c.bundle_icons = {"icons/32x32.png",      "icons/64x64.png", "icons/128x128.png",
                    "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  return c;
}

}  // namespace telvar::shell
