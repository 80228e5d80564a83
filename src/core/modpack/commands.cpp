// The modpack module's commands.
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "modpack/store.h"

namespace telvar::modpack {

void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::Runs;

  d.add("get_installed_modpacks", Runs::Sync,
        [](CallContext& ctx) -> Result<Json> { return load_installed_modpacks(ctx.core.config); });
}

}  // namespace telvar::modpack
