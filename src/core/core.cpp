#include "core.h"

namespace telvar {

Config production_config(platform::Platform& platform) {
  Config c;
  c.folders.roaming = platform.roaming_data_dir();
  c.folders.default_game_dir = platform.home_dir() / "Games" / "TELVAR";
  c.folders.temp_dir = platform.temp_dir();
  return c;
}

}  // namespace telvar
