#include "tray_icon.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>

namespace telvar::app {

namespace {

// Qt's icon for an X notification area (the embedding protocol, a widget of its own) reports a
// press of the left button as a finished click and opens the menu when the right button goes
// down. Its presses are held back here and the release decides instead: a left release acts, a
// right release opens the menu. Elsewhere the platform reports finished clicks itself.
class ClicksOnRelease : public QObject {
 public:
  ClicksOnRelease(QSystemTrayIcon* tray, AppHandle& app) : QObject(tray), tray_(tray), app_(app) {}

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
    if (!target->isWidgetType() || !target->inherits("QSystemTrayIconSys")) return false;
    if (type == QEvent::MouseButtonPress) return true;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    using shell::MouseButton;
    MouseButton button;
    switch (mouse->button()) {
      case Qt::LeftButton: button = MouseButton::Left; break;
      case Qt::RightButton: button = MouseButton::Right; break;
      case Qt::MiddleButton: button = MouseButton::Middle; break;
      default: return true;
    }
    if (button == MouseButton::Right && tray_->contextMenu()) {
      tray_->contextMenu()->popup(mouse->globalPosition().toPoint());
    }
    shell::on_tray_icon_event(app_, {shell::TrayIconEvent::Kind::Click, button, shell::ButtonState::Released});
    return true;
  }

 private:
  QSystemTrayIcon* tray_;
  AppHandle& app_;
};

}  // namespace

std::optional<shell::TrayIconEvent> tray_event_for(QSystemTrayIcon::ActivationReason reason) {
  using shell::ButtonState;
  using shell::MouseButton;
  using K = shell::TrayIconEvent::Kind;
  switch (reason) {
    case QSystemTrayIcon::Trigger:  // a finished click of the primary button
      return shell::TrayIconEvent{K::Click, MouseButton::Left, ButtonState::Released};
    case QSystemTrayIcon::Context: return shell::TrayIconEvent{K::Click, MouseButton::Right, ButtonState::Released};
    case QSystemTrayIcon::MiddleClick:
      return shell::TrayIconEvent{K::Click, MouseButton::Middle, ButtonState::Released};
    case QSystemTrayIcon::DoubleClick:
      return shell::TrayIconEvent{K::DoubleClick, MouseButton::Left, ButtonState::Released};
    default: return std::nullopt;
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
  qApp->installEventFilter(new ClicksOnRelease(tray.get(), app));
  tray->setVisible(true);
  return tray;
}

}  // namespace telvar::app
