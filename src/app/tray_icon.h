// The notification-area icon with its two-item menu.
#pragma once

#include <QSystemTrayIcon>

#include <memory>

#include "app_handle/app_handle.h"
#include "shell/app_config.h"
#include "shell/tray.h"

namespace telvar::app {

// What the icon's activation means as a mouse event; none for activations that are no click.
std::optional<shell::TrayIconEvent> tray_event_for(QSystemTrayIcon::ActivationReason reason);

// The configuration's window icon (also the notification-area icon's picture); none: null icon.
QIcon window_icon(const shell::AppConfig& config);

// The setup hook: creates the menu and the icon and shows it where a notification area exists.
// Where none exists the icon stays hidden until one appears; that is no failure.
std::unique_ptr<QSystemTrayIcon> setup_tray(AppHandle& app, const shell::AppConfig& config);

}  // namespace telvar::app
