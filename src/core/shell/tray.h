// The notification-area icon's menu and what its two handlers do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app_handle/app_handle.h"

namespace telvar::shell {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

inline constexpr std::string_view kTrayTooltip = "TELVAR Launcher";

// "show" "Открыть TELVAR Launcher", then "quit" "Выход"; both enabled, no accelerator.
std::vector<TrayMenuItem> tray_menu_items();

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Released;
};

// "show": the window "main" un-minimised, shown and focused (each failure ignored); "quit": the
// event loop ends with code 0; any other id: nothing.
void on_tray_menu_event(AppHandle& app, std::string_view id);

// Only a released left-button click acts, like "show"; every other event does nothing.
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

}  // namespace telvar::shell
