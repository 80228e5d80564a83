#include "scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/app_config.h"
#include "timing.h"

namespace telvar::app {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(QByteArray::fromStdString(std::string(shell::kAppScheme)));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // A secure context with a real origin ("telvar://app"), usable with CORS so that the page may
  // fetch its own files. The page's policy stays in force.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(const shell::AssetTable& table, CommunityEndpoints community,
                                       std::string default_game_dir, std::string host_os, std::string launcher_version,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      table_(table),
      community_(std::move(community)),
      default_game_dir_(std::move(default_game_dir)),
      host_os_(std::move(host_os)),
      launcher_version_(std::move(launcher_version)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!shell::is_app_url(url.toString(QUrl::FullyEncoded).toStdString()) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // This web engine cannot add response headers here: pages carry their policy as a meta
  // element instead (serve_asset puts it first into the head).
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  auto r = shell::serve_asset(table_, path, community_, default_game_dir_, host_os_, launcher_version_);
  timing_mark(("asset:" + path).c_str());
  if (!r.ok()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* body = new QBuffer(job);
  body->setData(QByteArray::fromStdString(r->body));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(r->content_type), body);
}

}  // namespace telvar::app
