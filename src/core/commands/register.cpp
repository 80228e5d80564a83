/*
 * Hands one dispatcher to each module in turn; as add replaces an existing name, a command
 * registered by two modules keeps the later one's handler.
 */
#include "commands/dispatcher.h"
#include "commands/modules.h"

namespace telvar::commands {

void register_all_commands(Dispatcher& d) {
  settings::register_commands(d);
  desktop::register_commands(d);
  update::register_commands(d);
  modpack::register_commands(d);
  auth::register_commands(d);
  loaders::register_commands(d);
  launch::register_commands(d);
  sync::register_commands(d);
  servers::register_commands(d);
  news::register_commands(d);
}

}  // namespace telvar::commands
