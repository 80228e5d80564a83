// The window benchmark's floor (bench/window_bench.js): the shell's own window (its size, frameless
// and transparent, the same page class) with the web engine started as the launcher starts it
// (large allocations kept mapped, the shared OpenGL context, the shell's engine flags with their
// compositing choice on top of the benchmark's QTWEBENGINE_CHROMIUM_FLAGS, a profile kept on disk),
// showing one static page without scripts, pictures or fonts of its own, and nothing behind it:
// no core, no script interface. What the launcher holds above this is its page and its core.
#include <QApplication>
#include <QBuffer>
#include <QLoggingCategory>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <string>

#include "engine_start.h"
#include "platform/platform.h"
#include "scheme.h"
#include "shell/app_config.h"
#include "shell_window.h"
#include "timing.h"

namespace {

constexpr char kPage[] =
    "<!DOCTYPE html>\n<html lang=\"ru\">\n<head><meta charset=\"utf-8\"><title>floor</title></head>\n"
    "<body style=\"margin: 0; background: #0b0e12; color: #e6e6e6; font: 16px sans-serif\">"
    "<p>TELVAR</p></body>\n</html>\n";

// The one page, at every address of the application's scheme.
class StaticPage : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    auto* body = new QBuffer(job);
    body->setData(QByteArray(kPage));
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html"), body);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace telvar;
  platform::keep_large_allocations_mapped();
  app::register_app_scheme();
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  app::set_engine_flags();
  QCoreApplication::setApplicationName(QStringLiteral("telvar-window-floor"));
  QWebEngineProfile* profile = app::start_engine_profile(QStringLiteral("telvar-window-floor"), &application);
  profile->installUrlSchemeHandler(QByteArray::fromStdString(std::string(shell::kAppScheme)), new StaticPage(profile));
  auto* window = new app::ShellWindow(shell::WindowConfig{}, profile);
  window->page()->load(QUrl(QString::fromStdString(shell::app_url("floor.html"))));
  window->show();
  app::timing_mark("shown");
  const int code = application.exec();
  delete window;
  delete profile;
  return code;
}
