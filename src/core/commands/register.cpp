#include "commands/dispatcher.h"
#include "commands/modules.h"

namespace telvar {

void register_all_commands(Dispatcher& d) {
  register_settings_commands(d);
  register_modpack_commands(d);
  register_auth_commands(d);
  register_loader_commands(d);
  register_launch_commands(d);
  register_window_commands(d);
  register_client_folder_commands(d);
  register_update_commands(d);
  register_sync_commands(d);
}

}  // namespace telvar
