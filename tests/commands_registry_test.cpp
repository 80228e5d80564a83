// The whole set of commands the program registers, each with how it runs: a command added,
// lost or moved between the main thread and the pool shows up here.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commands/dispatcher.h"
#include "support/test_core.h"

namespace telvar::commands {
namespace {

// The words go into the maps that the test compares, so a failed comparison prints readable kinds
// instead of bare enum values.
const char* kind_name(Runs r) {
  switch (r) {
    case Runs::Sync: return "main thread";
    case Runs::Task: return "task";
    case Runs::Blocking: return "blocking task";
  }
  // Reached for a value that none of the cases names. With no default label, a compiler that warns
  // about unhandled enumerators can point here when Runs grows.
  return "?";
}

// A new command needs a row in this list as well as its registration. No row uses Task, so a
// command registered that way fails until its row says so.
TEST(CommandRegistry, EveryCommandWithItsKind) {
  const std::map<std::string, Runs> expected = {
      // settings
      {"get_settings", Runs::Sync},
      {"save_settings", Runs::Sync},
      {"hide_to_tray", Runs::Sync},
      {"restore_from_tray", Runs::Sync},
      {"show_window", Runs::Sync},
      {"open_game_folder", Runs::Sync},
      {"open_external_url", Runs::Sync},
      {"pick_game_folder", Runs::Sync},
      {"get_system_memory", Runs::Sync},
      {"get_autostart", Runs::Sync},
      {"set_autostart", Runs::Sync},
      {"get_client_disk_usage", Runs::Blocking},
      {"clear_client_files", Runs::Blocking},
      {"move_client_files", Runs::Blocking},
      {"install_launcher_update", Runs::Blocking},
      {"fetch_image_base64", Runs::Blocking},
      // modpack
      {"get_installed_modpacks", Runs::Sync},
      {"search_modrinth", Runs::Blocking},
      {"get_modrinth_project", Runs::Blocking},
      {"get_modrinth_versions", Runs::Blocking},
      {"install_mrpack", Runs::Blocking},
      {"search_curseforge", Runs::Blocking},
      {"get_curseforge_project", Runs::Blocking},
      {"get_curseforge_files", Runs::Blocking},
      {"install_curseforge_pack", Runs::Blocking},
      {"download_modpack", Runs::Blocking},
      {"reinstall_modpack", Runs::Blocking},
      // auth
      {"login_telvar", Runs::Sync},
      {"login_offline", Runs::Sync},
      {"login_microsoft", Runs::Blocking},
      {"get_account", Runs::Sync},
      {"logout", Runs::Sync},
      // loaders
      {"get_versions", Runs::Blocking},
      {"get_loader_versions", Runs::Blocking},
      {"preview_version", Runs::Blocking},
      // launch
      {"launch", Runs::Blocking},
      // sync
      {"sync_mods", Runs::Blocking},
      // servers
      {"get_all_servers", Runs::Blocking},
      {"get_servers_page", Runs::Blocking},
      // news
      {"get_news", Runs::Blocking},
  };
  test::TestCore tc;
  const Dispatcher& d = *tc.dispatcher;

  std::map<std::string, std::string> registered;
  for (const std::string& name : d.names()) {
    // The kind comes back as an optional, so a name without one has to stop the test before the
    // value is read below.
    auto runs = d.runs_of(name);
    ASSERT_TRUE(runs.has_value()) << name;
    registered[name] = kind_name(*runs);
  }
  std::map<std::string, std::string> wanted;
  for (const auto& [name, runs] : expected) wanted[name] = kind_name(runs);
  // Comparing whole maps catches a difference in either direction: a name registered but not
  // listed, a name listed but not registered, or a changed kind. If get_news became Sync, "main
  // thread" would stand against "blocking task".
  EXPECT_EQ(registered, wanted);

  // An unknown name gives an empty optional, not some default kind.
  EXPECT_FALSE(d.runs_of("no_such_command").has_value());
}

}  // namespace
}  // namespace telvar::commands
