/*
 * Builds the configuration for this machine: addresses and limits keep the defaults written in
 * Config, and only the folders are filled in from the platform.
 */
#include "core.h"

#include "net/engine.h"
#include "platform/platform.h"

namespace telvar {

std::shared_ptr<net::Engine> shared_transfer_engine() { return net::Engine::shared(); }

Config production_config(platform::Platform& platform) {
  Config c;
  c.folders.roaming = platform.roaming_data_dir();
  c.folders.default_game_dir = platform.home_dir() / "Games" / "TELVAR";
  c.folders.temp_dir = platform.temp_dir();
  // A relative $XDG_CONFIG_HOME is to be ignored.
  auto xdg = platform.env("XDG_CONFIG_HOME");
  // The empty test has to precede the look at the first character.
  c.folders.config_home = xdg && !xdg->empty() && (*xdg)[0] == '/' ? std::filesystem::path(*xdg)
                                                                   : platform.home_dir() / ".config";
  return c;
}

}  // namespace telvar
