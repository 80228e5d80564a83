#include "launch/launch.h"

#include "auth/store.h"
#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "java/java.h"
#include "launch/command_line.h"
#include "launch/launch_log.h"
#include "launch/state.h"
#include "launch/watcher.h"
#include "runtime/runtime.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::launch {

namespace {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

Status launch(Core& core, const LaunchOptions& options) {
  std::shared_ptr<LaunchManager> manager = core.launch_manager;
  if (!manager->try_accept()) return fail("Запуск игры уже выполняется");
  // From here on every way out before the game has started, a throw included, clears the flag.
  LaunchGuard guard(manager);

  const fs::path game_folder = settings::game_dir(core.config);
  const fs::path log = start_launch_log(core, game_folder);

  if (options.open_console()) {
    open_game_console(core, log);
    append_log_line(log, "[ЗАПУСК] loader=" + options.loader + " mcVersion=" + options.mcVersion +
                             " loaderVersion=" + debug_optional_text(options.fabricLoaderVersion));
  }

  AppHandle& app = *core.app;
  send_launch_status(app, "preparing", "Проверка Java...");

  TRY(auth::LaunchAccount account, auth::read_launch_account(core.config, core.protector.get()));

  java::FoundJava found = java::find_installed_java(core, options.mcVersion);
  std::string java_path;
  if (found.path) {
    java_path = *found.path;
  } else {
    TRY(java_path, java::install_java(core, found.required_major, launch_status_sink(core.app)));
  }
  append_log_line(log, "[JAVA] Используется Java: " + java_path);

  send_launch_status(app, "preparing", "Подготовка клиента...");
  const bool use_mirror = gamefiles::use_mirror_for(options.downloadMirror);
  append_log_line(log, "[CDN] Сервер загрузки: " + gamefiles::mirror_label(core.config, use_mirror) + " (" +
                           options.download_mirror_text() + ")");

  // One set of connections, TLS sessions and CA store for every game file of this launch.
  gamefiles::GameDownloads downloads(core.config);
  const ProgressSink progress = launch_status_sink(core.app);
  TRY(Json version_json,
      gamefiles::load_version_json(core, game_folder, options.mcVersion, use_mirror, &downloads));
  TRY(fs::path client_jar,
      gamefiles::ensure_client_jar(core, game_folder, options.mcVersion, version_json, use_mirror, &downloads));
  TRY_STATUS(gamefiles::install_assets(core, game_folder, version_json, use_mirror, progress, &downloads));
  TRY(std::optional<std::string> logging_argument,
      gamefiles::ensure_logging_config(core, game_folder, version_json, use_mirror, &downloads));
  TRY(gamefiles::Libraries libraries, gamefiles::install_libraries(core, game_folder, options.mcVersion,
                                                                   version_json, use_mirror, progress, &downloads));

  std::string main_class = gamefiles::version_main_class(version_json);
  std::optional<gamefiles::FabricProfile> fabric;
  if (gamefiles::is_fabric_loader(options.loader)) {
    TRY(fabric, gamefiles::install_fabric_profile(core, game_folder, options.mcVersion, options.fabricLoaderVersion,
                                                  use_mirror, &downloads));
    main_class = fabric->main_class;
  }

  LaunchArgumentsInput in;
  in.memory = options.memory;
  in.java_args = options.javaArgs;
  in.game_version = options.mcVersion;
  in.game_dir = game_folder;
  in.natives_dir = libraries.natives_dir;
  in.jars = gamefiles::launch_class_path(libraries, fabric ? &*fabric : nullptr, client_jar);
  in.classpath_separator = core.profile->classpath_separator;
  in.logging_argument = std::move(logging_argument);
  in.main_class = main_class;
  in.version_json = &version_json;
  in.player_name = account.name;
  in.uuid = account.uuid;
  in.access_token = account.access_token;
  in.user_type = account.user_type;
  const std::vector<std::string> args = build_launch_arguments(in);

  send_launch_status(app, "launching", "Запуск Minecraft...");
  const std::vector<std::string> masked = redact_launch_args(args, account.access_token, account.uuid);
  send_launch_event(app, "arguments", Json(masked));
  append_log_line(log, "[АРГУМЕНТЫ] java " + join(masked, " "));

  platform::SpawnSpec spec;
  spec.program = java_path;
  spec.args = args;
  spec.cwd = game_folder;
  spec.pipe_stdout = true;
  spec.pipe_stderr = true;
  spec.null_stdin = false;  // standard input stays the launcher's own
  spec.detached = true;     // its own session: the game outlives the launcher and its terminal
  auto started = core.platform->spawn(spec);
  if (!started) return fail("Не удалось запустить игру: " + started.error());
  std::shared_ptr<platform::ChildProcess> game(std::move(*started));

  send_launch_status(app, "running", "Minecraft запущен.");
  append_log_line(log, "[СТАТУС] Процесс игры запущен.");
  guard.disarm();

  if (options.close_on_launch()) {
    // The game is let go of (pipes closed, never stopped) and the launcher ends.
    app.exit(0);
    return {};
  }
  if (auto window = app.window("main")) (void)window->hide();
  core.runtime->spawn_blocking([&core, game, log, manager] { watch_game_process(core, game, log, manager); });
  return {};
}

}  // namespace telvar::launch
