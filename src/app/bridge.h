// The object the page's script interface talks to over the web channel: back-end commands go to
// the dispatcher, the shell's own operations are checked against the grant first. Answers and
// events travel back as signals, always from the main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "commands/dispatcher.h"
#include "qt_app.h"
#include "shell/app_config.h"

namespace telvar::app {

class ShellBridge : public QObject {
  Q_OBJECT
 public:
  ShellBridge(commands::Dispatcher& dispatcher, QtAppHandle& app, std::shared_ptr<QtWindow> window,
              const shell::AppConfig& config, QWebEnginePage* page);

  // Sends an event to the page when the page is the application's own (main thread).
  void send_event(const std::string& name, const std::string& payload);

 public Q_SLOTS:
  void invoke(int id, const QString& command, const QString& args);
  void operate(int id, const QString& operation, const QString& args);

 Q_SIGNALS:
  void answered(int id, bool ok, const QString& value);
  void event(const QString& name, const QString& payload);

 private:
  bool page_is_local() const;
  void dispatch(int id, const std::string& name, const std::string& args);
  commands::Responder responder(int id);
  Result<Json> run_window_operation(const std::string& op);

  commands::Dispatcher& dispatcher_;
  QtAppHandle& app_;
  std::shared_ptr<QtWindow> window_;
  const shell::AppConfig& config_;
  QPointer<QWebEnginePage> page_;
};

}  // namespace telvar::app
