// Everything the core takes from outside: service addresses, identity names, time limits and
// folders. `production_config` (core.h) gives the real values the shipped program uses; tests build
// their own with loopback addresses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvar {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct GameFileEndpoints {
  // Official bases: scheme and host, no trailing slash.
  std::string version_meta = "https://piston-meta.mojang.com";      // current version metadata
  std::string old_version_meta = "https://launchermeta.mojang.com"; // older version metadata
  std::string launcher = "https://launcher.mojang.com";             // launcher downloads
  std::string libraries = "https://libraries.minecraft.net";
  std::string assets = "https://resources.download.minecraft.net";
  // Download mirror: base, and the public web address shown in the log's mirror label.
  std::string mirror = "https://bmclapi2.bangbang93.com";
  std::string mirror_label = "https://bmclapi2.bangbang93.com";
};

struct LoaderEndpoints {
  std::string fabric_meta = "https://meta.fabricmc.net";    // "/v2/versions/loader/..."
  std::string fabric_maven = "https://maven.fabricmc.net/"; // ends in "/"
  std::string forge_maven = "https://files.minecraftforge.net";  // "/maven/net/minecraftforge/..."
};

struct JavaEndpoints {
  std::string adoptium = "https://api.adoptium.net";
};

struct MicrosoftEndpoints {
  std::string oauth = "https://login.live.com";                  // authorise + token
  std::string user_auth = "https://user.auth.xboxlive.com";      // Xbox Live user authentication
  std::string xsts = "https://xsts.auth.xboxlive.com";
  std::string game_services = "https://api.minecraftservices.com";
  // Identity names that go into request bodies, independent of where the requests are sent.
  std::string client_id = "00000000402b5328";
  std::string user_auth_host = "user.auth.xboxlive.com";  // scope text and SiteName
  std::string auth_domain = "auth.xboxlive.com";          // RelyingParty "http://{domain}"
  std::string game_services_host = "api.minecraftservices.com";  // XSTS "rp://{host}/"
};

struct CommunityEndpoints {
  // The community site's web API and pages; also the page's site address, the policy's image
  // and connection source, and (its host) the only host updates are taken from.
  std::string site = "https://telvar.ru";
  // Extra trust and address pins for the update download (tests: a loopback server with a
  // certificate of its own); empty in production.
  std::string update_ca_file;
  std::vector<std::string> update_resolve;       // "host:port:address"
  std::string file_asset_origin = "https://asset.localhost";
  // Settings defaults (https, scheme and host only).
  std::string default_server_list = "https://servers.telvar.ru";
  std::string default_curseforge_proxy = "https://cf.telvar.ru";
};

struct Limits {
  // Version manifest, asset objects, Fabric profile.
  milliseconds metadata_connect{10000};
  milliseconds metadata_total{20000};
  // Game file bodies: the total limit works as a stall limit of the same length.
  milliseconds file_connect{10000};
  seconds file_stall{45};
  seconds asset_stall{20};
  // Loader and version lists.
  milliseconds lists_connect{10000};
  milliseconds lists_total{30000};
  // Java.
  milliseconds adoptium_connect{15000};
  seconds adoptium_stall{60};
  milliseconds java_probe{10000};
  // Launcher update and image fetch.
  milliseconds update_connect{15000};
  milliseconds update_total{180000};
  milliseconds image_connect{10000};
  milliseconds image_total{30000};
  uint64_t image_max_bytes = 8ull << 20;
  // Microsoft sign-in.
  milliseconds ms_connect{15000};
  milliseconds ms_total{30000};
  milliseconds ms_read{5000};
  milliseconds ms_wait{600000};
};

// Client mod-set synchronisation: the manifest request and the client file downloads.
struct SyncLimits {
  milliseconds connect{15000};
  // A request or a body that delivers no byte for this long fails its attempt.
  seconds stall{60};
  uint64_t manifest_max_bytes = 32ull << 20;
  size_t parallel_downloads = 16;
};

struct Folders {
  // The per-user roaming application-data folder; none: the data folder is "./data".
  std::optional<std::filesystem::path> roaming;
  // The game folder when settings name none.
  std::filesystem::path default_game_dir;
  std::filesystem::path temp_dir;
  // The per-user configuration folder ($XDG_CONFIG_HOME, default ~/.config): autostart entries.
  std::filesystem::path config_home;
};

struct Config {
  GameFileEndpoints game_files;
  LoaderEndpoints loaders;
  JavaEndpoints java;
  MicrosoftEndpoints microsoft;
  CommunityEndpoints community;
  Limits limits;
  SyncLimits sync;
  Folders folders;
  // User agents.
  std::string game_user_agent = "TELVARLauncher/1.0";
};

}  // namespace telvar
