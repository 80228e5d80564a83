// Installing a newer launcher downloaded from the community site.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config.h"
#include "net/http.h"
#include "platform/profile.h"
#include "util/result.h"

namespace telvar {
struct Core;
}

namespace telvar::update {

// The installer's name in the temporary folder: "TELVAR-Launcher-Update-{pid}" plus ".exe" on
// Windows.
std::string installer_file_name(const platform::Profile& profile, int pid);
// An update comes only over https from the trusted host, compared byte for byte with the parsed
// (lower-cased) host: no subdomain, no trailing dot, no address by number.
bool is_trusted_update_source(const net::Url& url, const std::string& trusted_host);

// The refusal while a launch or its game runs: ending the launcher would end the game's console,
// log and window restore with it.
inline constexpr const char* kUpdateDuringGameText = "Обновление отклонено: игра запущена или запускается";

// Downloads, checks and saves the installer, starts it detached and asks the shell to end the
// launcher with 0. Refused while `launch_active` answers true (asked before the download and
// again before the installer starts). Failure: one of the update's texts; nothing after the
// failing step happens.
Status install_launcher_update(Core& core, const std::string& url, const std::optional<std::string>& expected_sha256,
                               const std::function<bool()>& launch_active);

}  // namespace telvar::update
