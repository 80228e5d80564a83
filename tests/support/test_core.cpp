/*
 * Builds the surroundings a test runs in: a private temporary folder, recording doubles for the
 * window and the application, and a real core wired to them. Commands enter through TestCore::call
 * and the dispatcher; what they emit lands in FakeApp's event list, where any thread may add and
 * the test reads or waits. FakeWindow and FakeApp each guard their recorded lists with a mutex of
 * their own. Teardown waits for background work first, then drops the dispatcher before the core,
 * and the temporary folder goes last.
 */
#include "support/test_core.h"

#include <unistd.h>

#include <random>

#include "auth/token_protector.h"
#include "launch/state.h"
#include "servers/manager.h"

namespace telvar::test {

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto p = fs::temp_directory_path() / ("telvar-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory answers false when the name already exists, so a folder left by another run
    // is not adopted and the loop draws a new number.
    if (fs::create_directory(p, ec)) {
      path_ = fs::canonical(p);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only or unlistable folders removable again first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The permission is added while the iterator stands on a folder, before it steps inside. Links
    // are left out because fs::permissions follows them and would change a folder outside the
    // tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Logs the operation even when it is set to fail, then answers with the first matching failure.
// The callers change their flag only after this succeeds, so a failed show() appears in calls()
// but leaves visible alone.
Status FakeWindow::record(const std::string& op) {
  std::lock_guard lk(mu_);
  calls_.push_back(op);
  for (const auto& [o, t] : failures_)
    if (o == op) return fail(t);
  return {};
}

Status FakeWindow::show() {
  TRY_STATUS(record("show"));
  visible = true;
  return {};
}
Status FakeWindow::hide() {
  TRY_STATUS(record("hide"));
  visible = false;
  return {};
}
Status FakeWindow::unminimize() {
  TRY_STATUS(record("unminimize"));
  minimized = false;
  return {};
}
Status FakeWindow::set_focus() {
  TRY_STATUS(record("set_focus"));
  focused = true;
  return {};
}
Status FakeWindow::minimize() {
  TRY_STATUS(record("minimize"));
  minimized = true;
  return {};
}
Status FakeWindow::maximize() {
  TRY_STATUS(record("maximize"));
  maximized = true;
  return {};
}
Status FakeWindow::unmaximize() {
  TRY_STATUS(record("unmaximize"));
  maximized = false;
  return {};
}
Status FakeWindow::close() { return record("close"); }
bool FakeWindow::is_visible() const { return visible; }
bool FakeWindow::is_minimized() const { return minimized; }
bool FakeWindow::is_maximized() const { return maximized; }

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void FakeWindow::fail_on(const std::string& op, std::string text) {
  std::lock_guard lk(mu_);
  failures_.emplace_back(op, std::move(text));
}

FakeApp::FakeApp() : main_window(std::make_shared<FakeWindow>("main")) {}

std::shared_ptr<Window> FakeApp::window(const std::string& label) {
  if (label == "main") return main_window;
  return nullptr;
}

void FakeApp::emit(const std::string& event, const Json& payload) {
  {
    // The lock ends before notify_all, so a woken waiter does not run straight into a held mutex.
    std::lock_guard lk(mu_);
    events_.push_back({event, payload});
  }
  cv_.notify_all();
}

void FakeApp::exit(int code) {
  {
    std::lock_guard lk(mu_);
    exits_.push_back(code);
  }
  cv_.notify_all();
}

std::optional<std::string> FakeApp::pick_folder(const std::optional<std::string>& start) {
  std::lock_guard lk(mu_);
  pick_requests.push_back(start);
  return picked_folder;
}

std::vector<EmittedEvent> FakeApp::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

std::vector<EmittedEvent> FakeApp::events_named(const std::string& name) const {
  std::lock_guard lk(mu_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<int> FakeApp::exit_requests() const {
  std::lock_guard lk(mu_);
  return exits_;
}

// Searches the whole list on each wake-up, so an event sent before the call counts too. pred runs
// with mu_ held and must not call FakeApp methods that lock it, such as events().
bool FakeApp::wait_for_event(const std::function<bool(const EmittedEvent&)>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] {
    for (const auto& e : events_)
      if (pred(e)) return true;
    return false;
  });
}

bool FakeApp::wait_for_count(const std::string& name, size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] {
    size_t seen = 0;
    for (const auto& e : events_)
      if (e.name == name) ++seen;
    return seen >= n;
  });
}

void FakeApp::clear_events() {
  std::lock_guard lk(mu_);
  events_.clear();
}

TestCore::TestCore() {
  roaming = dir / "roaming";
  default_game_dir = dir / "Games" / "TELVAR";
  fs::create_directories(roaming);
  app = std::make_shared<FakeApp>();
  core = std::make_unique<Core>();
  core->platform = platform::make_native_platform();
  core->config.folders.roaming = roaming;
  core->config.folders.default_game_dir = default_game_dir;
  core->config.folders.temp_dir = dir / "tmp";
  fs::create_directories(core->config.folders.temp_dir);
  core->config.folders.config_home = dir / "config";
  core->protector = auth::make_user_token_protector(core->config);
  core->runtime = std::make_shared<runtime::Runtime>(4);
  core->app = app;
  core->launch_manager = std::make_shared<launch::LaunchManager>();
  core->server_manager = std::make_shared<servers::ServerManager>();
  dispatcher = std::make_unique<commands::Dispatcher>(*core);
  commands::register_all_commands(*dispatcher);
}

TestCore::~TestCore() {
  // Status sweeps hand their work between the pools; let them end first.
  if (core->server_manager) core->server_manager->wait_for_sweeps(std::chrono::minutes(2));
  core->runtime->wait_idle();
  // The dispatcher was built on *core, so it goes while the core still exists. dir is the first
  // member and therefore destroyed last, after the core has gone.
  dispatcher.reset();
  core.reset();
}

commands::Answer TestCore::call(const std::string& name, Json args) { return dispatcher->call(name, std::move(args)); }

}  // namespace telvar::test
