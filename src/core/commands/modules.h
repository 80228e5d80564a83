// Each module registers all of its commands in its own commands.cpp; register_all_commands
// (register.cpp) calls every one of them. A new module adds its line here and there.
#pragma once

namespace telvar::commands {
class Dispatcher;
}

namespace telvar::settings {
void register_commands(commands::Dispatcher& d);  // settings/commands.cpp
}
namespace telvar::desktop {
void register_commands(commands::Dispatcher& d);  // desktop/commands.cpp
}
namespace telvar::update {
void register_commands(commands::Dispatcher& d);  // update/commands.cpp
}
namespace telvar::modpack {
void register_commands(commands::Dispatcher& d);  // modpack/commands.cpp
}
namespace telvar::auth {
void register_commands(commands::Dispatcher& d);  // auth/commands.cpp
}
namespace telvar::loaders {
void register_commands(commands::Dispatcher& d);  // loaders/commands.cpp
}
namespace telvar::launch {
void register_commands(commands::Dispatcher& d);  // launch/commands.cpp
}
namespace telvar::sync {
void register_commands(commands::Dispatcher& d);  // sync/commands.cpp
}
namespace telvar::servers {
void register_commands(commands::Dispatcher& d);  // servers/commands.cpp
}
namespace telvar::news {
void register_commands(commands::Dispatcher& d);  // news/commands.cpp
}
