/*
 * Defines the tray menu and its handlers: the ids made by tray_menu_items are the ones
 * on_tray_menu_event compares, and both handlers raise the same window.
 */
#include "shell/tray.h"

namespace telvar::shell {

std::vector<TrayMenuItem> tray_menu_items() {
  return {{"show", "Открыть TELVAR Launcher", true}, {"quit", "Выход", true}};
}

void on_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == "show") {
    bring_back_window(app, "main");
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  // Acting on the release alone keeps the press of the same click from raising the window too.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Released) {
    bring_back_window(app, "main");
  }
}

}  // namespace telvar::shell
