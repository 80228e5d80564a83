// The core's context: everything a command body may reach, handed in by the shell (or a test).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app_handle/app_handle.h"
#include "auth/token_protector.h"
#include "commands/runtime.h"
#include "config.h"
#include "net/engine.h"
#include "platform/platform.h"
#include "platform/profile.h"

namespace telvar::launch {
class LaunchManager;
}
namespace telvar::servers {
class ServerManager;
}

namespace telvar {

struct Core {
  Config config;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<auth::TokenProtector> protector;
  std::shared_ptr<commands::Runtime> runtime;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<launch::LaunchManager> launch_manager;
  std::shared_ptr<servers::ServerManager> server_manager;
  // The transfer engine of every HTTP request: held here so that connections live as long as the
  // core (the clients of the commands find it through net::Engine::shared()).
  std::shared_ptr<net::Engine> engine = net::Engine::shared();
  const platform::Profile* profile = &platform::host_profile();
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  // The monotonic clock (ages of in-memory caches).
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

// The production configuration for this machine: real service addresses and limits, folders
// from the platform (roaming data folder, ~/Games/TELVAR, the temporary folder).
Config production_config(platform::Platform& platform);

}  // namespace telvar
