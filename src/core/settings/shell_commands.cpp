/*
 * These three registration functions add no commands; each takes the dispatcher and ignores it.
 */
#include "commands/dispatcher.h"
#include "commands/modules.h"

namespace telvar {

void register_window_commands(Dispatcher& d) { (void)d; }
void register_client_folder_commands(Dispatcher& d) { (void)d; }
void register_update_commands(Dispatcher& d) { (void)d; }

}  // namespace telvar
