#include "commands/dispatcher.h"
#include "commands/modules.h"

namespace telvar {

void register_loader_commands(Dispatcher& d) { (void)d; }

}  // namespace telvar
