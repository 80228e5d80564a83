#include "commands/dispatcher.h"
#include "commands/modules.h"

namespace telvar {

void register_auth_commands(Dispatcher& d) { (void)d; }

}  // namespace telvar
