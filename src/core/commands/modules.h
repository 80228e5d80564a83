// Each module registers its own commands.
#pragma once

namespace telvar {

class Dispatcher;

void register_settings_commands(Dispatcher& d);   // settings/
void register_modpack_commands(Dispatcher& d);    // modpack/
void register_auth_commands(Dispatcher& d);       // auth/
void register_loader_commands(Dispatcher& d);     // loaders/
void register_launch_commands(Dispatcher& d);     // launch/
void register_window_commands(Dispatcher& d);     // settings/ (window, folder, link, memory, autostart)
void register_client_folder_commands(Dispatcher& d);  // settings/ (client-folder tools)
void register_update_commands(Dispatcher& d);     // settings/ (launcher update, image fetch)
void register_sync_commands(Dispatcher& d);       // sync/

}  // namespace telvar
