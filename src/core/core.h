// The core's context: everything a command body may reach, handed in by the shell (or a test).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "config.h"
#include "platform/profile.h"

// Held by pointer: a file that reaches into one of these includes its header.
namespace telvar {
class AppHandle;  // app_handle/app_handle.h
}
namespace telvar::auth {
class TokenProtector;  // auth/token_protector.h
}
namespace telvar::platform {
class Platform;  // platform/platform.h
}
namespace telvar::runtime {
class Runtime;  // runtime/runtime.h
}
namespace telvar::net {
class Engine;  // net/engine.h
}
namespace telvar::launch {
class LaunchManager;
}
namespace telvar::servers {
class ServerManager;
}

namespace telvar {

// The process's transfer engine (net::Engine::shared()).
std::shared_ptr<net::Engine> shared_transfer_engine();

struct Core {
  Config config;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<auth::TokenProtector> protector;
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<launch::LaunchManager> launch_manager;
  std::shared_ptr<servers::ServerManager> server_manager;
  // The transfer engine of every HTTP request: held here so that connections live as long as the
  // core (the clients of the commands find it through net::Engine::shared()).
  std::shared_ptr<net::Engine> engine = shared_transfer_engine();
  const platform::Profile* profile = &platform::host_profile();
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  // The monotonic clock (ages of in-memory caches).
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

// The production configuration for this machine: real service addresses and limits, folders
// from the platform (roaming data folder, ~/Games/TELVAR, the temporary folder).
Config production_config(platform::Platform& platform);

}  // namespace telvar
