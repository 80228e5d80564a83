#include "run.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLoggingCategory>
#include <QPixmap>
#include <QSocketNotifier>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/token_protector.h"
#include "bridge.h"
#include "commands/dispatcher.h"
#include "core.h"
#include "dialog_language.h"
#include "embedded.h"
#include "engine_start.h"
#include "launch/state.h"
#include "main_thread.h"
#include "platform/platform.h"
#include "qt_app.h"
#include "runtime/runtime.h"
#include "scheme.h"
#include "servers/manager.h"
#include "shell/app_config.h"
#include "shell_window.h"
#include "timing.h"
#include "tray_icon.h"
#include "util/errors.h"

namespace telvar::app {

namespace {

constexpr int kStartFailure = 101;
constexpr size_t kConfigStack = 8u << 20;  // 8 MiB

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Tasks may still be running on the runtime (a download, a sign-in waiting for the browser):
  // they end with the process; nothing waits for them.
  ::_exit(code);
}

[[noreturn]] void start_failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  end_process(kStartFailure);
}

// Names in archives come back only under a UTF-8 character type.
void use_utf8_ctype() {
  const char* current = std::setlocale(LC_CTYPE, "");
  if (!current || (std::strstr(current, "UTF-8") == nullptr && std::strstr(current, "utf8") == nullptr)) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

// --- The configuration, built once on its own thread -------------------------------------------

struct ConfigJob {
  const shell::AssetTable* assets = nullptr;
  CommunityEndpoints community;
  std::optional<shell::Image> icon;
  std::optional<shell::AppConfig> result;
  std::string error;
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  pthread_setname_np(pthread_self(), "telvar-context");
  try {
    job->result = shell::generated_context(*job->assets, job->community, job->icon);
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

shell::AppConfig config_on_thread(const CommunityEndpoints& community) {
  ConfigJob job;
  job.community = community;
  job.assets = &embedded_assets();
  job.icon = embedded_window_icon();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) start_failure("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  if (!job.result) start_failure("the generated configuration failed during creation: " + job.error);
  return std::move(*job.result);
}

// --- Fatal start-up errors of the application object ------------------------------------------

bool g_started = false;
QtMessageHandler g_default_handler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && !g_started) {
    start_failure("uygulama baslatilamadi: " + message.toStdString());
  }
  if (g_default_handler) g_default_handler(type, context, message);
}

// --- SIGTERM and SIGINT end the event loop like the menu's quit entry ---------------------------

int g_signal_fds[2] = {-1, -1};

void on_signal(int) {
  char b = 1;
  ssize_t n = ::write(g_signal_fds[0], &b, 1);
  (void)n;
}

void quit_on_signals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char b;
    ssize_t n = ::read(g_signal_fds[1], &b, 1);
    (void)n;
    QCoreApplication::exit(0);
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// --- The page's script interface ----------------------------------------------------------------

QString read_resource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// The web channel's client and the shell's interface in one script, in a scope of their own, so
// that the page sees only window.__SHELL__.
QWebEngineScript shell_interface_script(const shell::AppConfig& config) {
  QString channel = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString interface = read_resource(QStringLiteral(":/telvar/shell_interface.js"));
  interface.replace(QStringLiteral("@APP_ORIGIN@"), QString::fromStdString(shell::app_origin()));
  interface.replace(QStringLiteral("@WINDOW_LABEL@"), QString::fromStdString(config.window.label));
  QWebEngineScript script;
  script.setName(QStringLiteral("telvar-shell-interface"));
  script.setSourceCode(QStringLiteral("(function () {\n") + channel + QStringLiteral("\n") + interface +
                       QStringLiteral("\n})();\n"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

void run(int argc, char** argv) {
  timing_mark("main");
  platform::keep_large_allocations_mapped();
  use_utf8_ctype();

  // The two managed objects, kept for the whole process.
  auto server_manager = std::make_shared<servers::ServerManager>();
  auto launch_manager = std::make_shared<launch::LaunchManager>();

  auto platform = platform::make_native_platform();
  Config config = production_config(*platform);

  // The page's scheme must be known before the application object exists.
  register_app_scheme();

  shell::AppConfig app_config = config_on_thread(config.community);
  timing_mark("config");

  g_default_handler = qInstallMessageHandler(message_handler);
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto application = std::make_unique<QApplication>(argc, argv);
  use_utf8_ctype();  // the application object sets the locale from the environment again
  use_russian_dialogs(*application);
  set_engine_flags();
  timing_mark("qt");
  QCoreApplication::setApplicationName(QStringLiteral("telvar-launcher"));
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(app_config.identity.product_name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(app_config.identity.version.text()));
  QGuiApplication::setWindowIcon(window_icon(app_config));

  MainThread main_thread;
  auto app = std::make_shared<QtAppHandle>(main_thread);

  Core core;
  core.config = config;
  core.platform = platform;
  core.protector = auth::make_user_token_protector(core.config);
  core.runtime = std::make_shared<runtime::Runtime>();
  core.app = app;
  core.launch_manager = launch_manager;
  core.server_manager = server_manager;

  commands::Dispatcher dispatcher(core);
  commands::register_all_commands(dispatcher);

  auto* profile = start_engine_profile(QStringLiteral("telvar-launcher"), application.get());
  auto* handler = new AssetSchemeHandler(*app_config.assets, config.community, config.folders.default_game_dir.string(),
                                         core.profile->rule_os_name, app_config.identity.version.text(), profile);
  profile->installUrlSchemeHandler(QByteArray::fromStdString(std::string(shell::kAppScheme)), handler);
  timing_mark("profile");

  // The process ends when the window "main" is closed, and only then: a dialog or the icon's
  // menu closing while the window is hidden in the notification area ends nothing.
  QApplication::setQuitOnLastWindowClosed(false);
  auto* window = new ShellWindow(app_config.window, profile);
  window->on_closed([] { QCoreApplication::exit(0); });
  window->setWindowIcon(window_icon(app_config));
  timing_mark("window");
  auto qt_window = std::make_shared<QtWindow>(main_thread, window);
  app->add_window(qt_window);

  auto* bridge = new ShellBridge(dispatcher, *app, qt_window, app_config, window->page());
  auto* channel = new QWebChannel(window->page());
  channel->registerObject(QStringLiteral("shell"), bridge);
  window->page()->setWebChannel(channel);
  window->page()->scripts().insert(shell_interface_script(app_config));
  app->add_bridge(bridge);

  QObject::connect(window->page(), &QWebEnginePage::loadStarted, [] { timing_mark("page-load-started"); });
  QObject::connect(window->page(), &QWebEnginePage::loadFinished, [] { timing_mark("page-loaded"); });
  window->page()->load(QUrl(QString::fromStdString(shell::app_url(app_config.window.page))));
  if (app_config.window.visible) window->show();
  if (app_config.window.focus) window->activateWindow();
  timing_mark("shown");

  std::unique_ptr<QSystemTrayIcon> tray = setup_tray(*app, app_config);
  quit_on_signals(application.get());
  g_started = true;
  timing_mark("tray");

  int code = application->exec();

  // Orderly end of the web engine (its storage is written out), then the process ends.
  main_thread.close();
  tray.reset();
  delete window;
  delete profile;
  application.reset();
  end_process(code);
}

}  // namespace telvar::app
