// Serves the embedded page files under the application's own scheme.
#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "config.h"
#include "shell/assets.h"

namespace telvar::app {

// Registers the scheme with the web engine; must run before the application object exists.
void register_app_scheme();

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(const shell::AssetTable& table, CommunityEndpoints community, std::string default_game_dir,
                     std::string host_os, std::string launcher_version, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const shell::AssetTable& table_;
  CommunityEndpoints community_;
  std::string default_game_dir_;
  std::string host_os_;
  std::string launcher_version_;
};

}  // namespace telvar::app
