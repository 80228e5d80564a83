#include "tray_icon.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>

namespace telvar::app {

std::optional<shell::TrayIconEvent> tray_event_for(QSystemTrayIcon::ActivationReason reason) {
  using shell::ButtonState;
  using shell::MouseButton;
  using K = shell::TrayIconEvent::Kind;
  switch (reason) {
    case QSystemTrayIcon::Trigger:  // a finished click of the primary button
      return shell::TrayIconEvent{K::Click, MouseButton::Left, ButtonState::Released};
    case QSystemTrayIcon::Context:
      return shell::TrayIconEvent{K::Click, MouseButton::Right, ButtonState::Released};
    case QSystemTrayIcon::MiddleClick:
      return shell::TrayIconEvent{K::Click, MouseButton::Middle, ButtonState::Released};
    case QSystemTrayIcon::DoubleClick:
      return shell::TrayIconEvent{K::DoubleClick, MouseButton::Left, ButtonState::Released};
    default:
      return std::nullopt;
  }
}

QIcon window_icon(const shell::AppConfig& config) {
  if (!config.window_icon) return {};
  const auto& img = *config.window_icon;
  QImage image(reinterpret_cast<const uchar*>(img.rgba.data()), int(img.width), int(img.height), int(img.width) * 4,
               QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

std::unique_ptr<QSystemTrayIcon> setup_tray(AppHandle& app, const shell::AppConfig& config) {
  auto tray = std::make_unique<QSystemTrayIcon>();
  auto* menu = new QMenu();
  QObject::connect(tray.get(), &QObject::destroyed, menu, &QObject::deleteLater);
  for (const auto& item : shell::tray_menu_items()) {
    QAction* action = menu->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    QObject::connect(action, &QAction::triggered, [&app, id = item.id] { shell::on_tray_menu_event(app, id); });
  }
  tray->setContextMenu(menu);  // opened by the right button only
  tray->setToolTip(QString::fromStdString(std::string(shell::kTrayTooltip)));
  if (config.window_icon) tray->setIcon(window_icon(config));
  QObject::connect(tray.get(), &QSystemTrayIcon::activated, [&app](QSystemTrayIcon::ActivationReason reason) {
    if (auto event = tray_event_for(reason)) shell::on_tray_icon_event(app, *event);
  });
  tray->setVisible(true);
  return tray;
}

}  // namespace telvar::app
