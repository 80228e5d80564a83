/*
 * Takes a launch from the accepted request to a running game process. launch() claims the single
 * launch slot, opens the log, then gathers the account, Java and the game files in turn; the first
 * failure ends it. Their results meet in one argument list, which goes unmasked to the process and
 * masked to the page and the log. Once the process runs, either the application exits or a
 * background task takes over the process, the log and the launch manager.
 */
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

// Plain joining without quoting: an argument with a space in it looks like two in the log. An
// empty list gives an empty text.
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
    // The backslash is escaped as well as the quote, so the closing quote stays unambiguous: a"b
    // becomes Some("a\"b").
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

namespace {

// The launch log of this launch; with the console asked for, the console opened on it and the
// launch's choices as its first line.
fs::path open_launch_log(Core& core, const LaunchOptions& options, const fs::path& game_folder) {
  // The log is started before the console, so the file the console follows normally exists by
  // then. It is started even when no console is wanted.
  const fs::path log = start_launch_log(core, game_folder);
  if (options.open_console()) {
    open_game_console(core, log);
    append_log_line(log, "[ЗАПУСК] loader=" + options.loader + " mcVersion=" + options.mcVersion +
                             " loaderVersion=" + debug_optional_text(options.fabricLoaderVersion));
  }
  return log;
}

// The Java the game version needs: one found installed, else one installed now.
Result<std::string> prepare_java(Core& core, const std::string& game_version, const fs::path& log) {
  // The search also reports the major version the game needs, which the install below uses when no
  // path was found.
  java::FoundJava found = java::find_installed_java(core, game_version);
  std::string java_path;
  if (found.path) {
    java_path = *found.path;
  } else {
    TRY(java_path, java::install_java(core, found.required_major, launch_status_sink(core.app)));
  }
  append_log_line(log, "[JAVA] Используется Java: " + java_path);
  return java_path;
}

// What the game files steps bring for the command line.
struct GameFiles {
  Json version_json;
  fs::path client_jar;
  std::optional<std::string> logging_argument;
  gamefiles::Libraries libraries;
  // Empty unless the chosen loader is Fabric; launch_arguments() then passes a null profile to the
  // class path.
  std::optional<gamefiles::FabricProfile> fabric;
  std::string main_class;
};

Result<GameFiles> prepare_game_files(const gamefiles::StepContext& step, const LaunchOptions& options) {
  GameFiles files;
  // The version JSON has to come first, since the client jar, assets, logging and library steps
  // all read it. Each failure returns at once, and the later steps do not run.
  TRY(files.version_json, gamefiles::load_version_json(step));
  TRY(files.client_jar, gamefiles::ensure_client_jar(step, files.version_json));
  TRY_STATUS(gamefiles::install_assets(step, files.version_json));
  TRY(files.logging_argument, gamefiles::ensure_logging_config(step, files.version_json));
  TRY(files.libraries, gamefiles::install_libraries(step, files.version_json));

  files.main_class = gamefiles::version_main_class(files.version_json);
  if (gamefiles::is_fabric_loader(options.loader)) {
    TRY(files.fabric, gamefiles::install_fabric_profile(step, options.fabricLoaderVersion));
    // Fabric starts through its own main class, which replaces the one from the version JSON. With
    // any other loader text the version's class stays.
    files.main_class = files.fabric->main_class;
  }
  return files;
}

// `files` is not const because its logging argument is moved out, so this is meant to be called
// once per GameFiles. The input also points into `files.version_json`, which is fine as the list
// is built before returning.
std::vector<std::string> launch_arguments(const Core& core, const LaunchOptions& options, const fs::path& game_folder,
                                          GameFiles& files, const auth::LaunchAccount& account) {
  LaunchArgumentsInput in;
  in.memory = options.memory;
  in.java_args = options.javaArgs;
  in.game_version = options.mcVersion;
  in.game_dir = game_folder;
  in.natives_dir = files.libraries.natives_dir;
  in.jars = gamefiles::launch_class_path(files.libraries, files.fabric ? &*files.fabric : nullptr, files.client_jar);
  in.classpath_separator = core.profile->classpath_separator;
  in.logging_argument = std::move(files.logging_argument);
  in.main_class = files.main_class;
  in.version_json = &files.version_json;
  in.player_name = account.name;
  in.uuid = account.uuid;
  in.access_token = account.access_token;
  in.user_type = account.user_type;
  return build_launch_arguments(in);
}

Result<std::shared_ptr<platform::ChildProcess>> start_game(Core& core, const std::string& java_path,
                                                           const std::vector<std::string>& args,
                                                           const fs::path& game_folder) {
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
  // Shared ownership lets the watcher task's lambda hold a copy of the pointer, which keeps the
  // process object alive after launch() has returned.
  return std::shared_ptr<platform::ChildProcess>(std::move(*started));
}

}  // namespace

Status launch(Core& core, const LaunchOptions& options) {
  std::shared_ptr<LaunchManager> manager = core.launch_manager;
  // The refusal comes before the guard exists; otherwise a rejected second request would clear the
  // flag that belongs to the launch already under way.
  if (!manager->try_accept()) return fail("Запуск игры уже выполняется");
  // From here on every way out before the game has started, a throw included, clears the flag.
  LaunchGuard guard(manager);

  const fs::path game_folder = settings::game_dir(core.config);
  const fs::path log = open_launch_log(core, options, game_folder);

  AppHandle& app = *core.app;
  send_launch_status(app, "preparing", "Проверка Java...");
  // Read ahead of the Java and game file steps, so an account that cannot be read ends the launch
  // before anything is downloaded.
  TRY(auth::LaunchAccount account, auth::read_launch_account(core.config, core.protector.get()));
  TRY(std::string java_path, prepare_java(core, options.mcVersion, log));

  send_launch_status(app, "preparing", "Подготовка клиента...");
  const bool use_mirror = gamefiles::use_mirror_for(options.downloadMirror);
  append_log_line(log, "[CDN] Сервер загрузки: " + gamefiles::mirror_label(core.config, use_mirror) + " (" +
                           options.download_mirror_text() + ")");

  // One set of connections, TLS sessions and CA store for every game file of this launch.
  gamefiles::GameDownloads downloads(core.config);
  // The step borrows `downloads` by pointer, so `downloads` must be declared before it and outlive
  // the file preparation.
  const gamefiles::StepContext step{.core = core,
                                    .game_dir = game_folder,
                                    .version = options.mcVersion,
                                    .use_mirror = use_mirror,
                                    .progress = launch_status_sink(core.app),
                                    .downloads = &downloads};
  TRY(GameFiles files, prepare_game_files(step, options));
  const std::vector<std::string> args = launch_arguments(core, options, game_folder, files, account);

  send_launch_status(app, "launching", "Запуск Minecraft...");
  // Only this masked copy may go to the page or the log; `args` still carries the access token and
  // is meant for start_game() alone.
  const std::vector<std::string> masked = redact_launch_args(args, account.access_token, account.uuid);
  send_launch_event(app, "arguments", Json(masked));
  append_log_line(log, "[АРГУМЕНТЫ] java " + join(masked, " "));

  TRY(std::shared_ptr<platform::ChildProcess> game, start_game(core, java_path, args, game_folder));

  send_launch_status(app, "running", "Minecraft запущен.");
  append_log_line(log, "[СТАТУС] Процесс игры запущен.");
  // From here the guard no longer clears the flag on return, so leaving this function does not by
  // itself allow another launch. Disarming earlier would leave the flag set after a failed start.
  guard.disarm();

  if (options.close_on_launch()) {
    // The game is let go of (pipes closed, never stopped) and the launcher ends.
    app.exit(0);
    return {};
  }
  if (auto window = app.window("main")) (void)window->hide();
  // `core` is captured by reference and must outlive the task, while the process, log path and
  // manager are copied because this function's locals are gone by then.
  core.runtime->spawn_blocking([&core, game, log, manager] { watch_game_process(core, game, log, manager); });
  return {};
}

}  // namespace telvar::launch
