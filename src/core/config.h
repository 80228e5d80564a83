// Everything the core takes from outside: service addresses, identity names, time limits and
// folders. `production_config` (core.h) gives the real values the shipped program uses; tests build
// their own with loopback addresses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telvar {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct GameFileEndpoints {
  // Official bases: scheme and host, no trailing slash.
  std::string version_meta = "https://piston-meta.mojang.com";       // current version metadata
  std::string old_version_meta = "https://launchermeta.mojang.com";  // older version metadata
  std::string launcher = "https://launcher.mojang.com";              // launcher downloads
  std::string libraries = "https://libraries.minecraft.net";
  std::string assets = "https://resources.download.minecraft.net";
  // Download mirror: base, and the public web address shown in the log's mirror label.
  std::string mirror = "https://bmclapi2.bangbang93.com";
  std::string mirror_label = "https://bmclapi2.bangbang93.com";
  // CA bundle the game file downloads trust instead of the system's (empty: the system's).
  std::string ca_file;
};

struct LoaderEndpoints {
  std::string fabric_meta = "https://meta.fabricmc.net";         // "/v2/versions/loader/..."
  std::string fabric_maven = "https://maven.fabricmc.net/";      // ends in "/"
  std::string forge_maven = "https://files.minecraftforge.net";  // "/maven/net/minecraftforge/..."
};

struct JavaEndpoints {
  std::string adoptium = "https://api.adoptium.net";
};

struct MicrosoftEndpoints {
  std::string oauth = "https://login.live.com";              // authorise + token
  std::string user_auth = "https://user.auth.xboxlive.com";  // Xbox Live user authentication
  std::string xsts = "https://xsts.auth.xboxlive.com";
  std::string game_services = "https://api.minecraftservices.com";
  // Identity names that go into request bodies, independent of where the requests are sent.
  std::string client_id = "00000000402b5328";
  std::string user_auth_host = "user.auth.xboxlive.com";         // scope text and SiteName
  std::string auth_domain = "auth.xboxlive.com";                 // RelyingParty "http://{domain}"
  std::string game_services_host = "api.minecraftservices.com";  // XSTS "rp://{host}/"
};

struct CommunityEndpoints {
  // The community site's web API and pages; also the page's site address, the policy's image
  // and connection source, and (its host) the only host updates are taken from.
  std::string site = "https://telvar.ru";
  // Extra trust and address pins for the update download (tests: a loopback server with a
  // certificate of its own); empty in production.
  std::string update_ca_file;
  std::vector<std::string> update_resolve;  // "host:port:address"
  std::string file_asset_origin = "https://asset.localhost";
  // Settings defaults (https, scheme and host only).
  std::string default_server_list = "https://servers.telvar.ru";
  std::string default_curseforge_proxy = "https://cf.telvar.ru";
  // The published server list file, fetched when a list command names no address.
  std::string server_list_file = "https://servers.telvar.ru/servers.json";
};

// The address of the project's public source repository, named in the modpack user agent.
#ifndef TELVAR_SOURCE_REPOSITORY
#define TELVAR_SOURCE_REPOSITORY "https://git.telvar.ru/telvar/launcher"
#endif

struct ModpackEndpoints {
  std::string modrinth_api = "https://api.modrinth.com/v2";  // no trailing slash
  std::string source_repository = TELVAR_SOURCE_REPOSITORY;
};

struct NewsEndpoints {
  // The game's news search service: scheme and host, no trailing slash.
  std::string search = "https://net-secondary.web.minecraft-services.net";
};

struct Limits {
  // Version manifest, asset objects, Fabric profile.
  milliseconds metadata_connect{10000};
  milliseconds metadata_total{20000};
  // Game file bodies: the total limit works as a stall limit of the same length.
  milliseconds file_connect{10000};
  seconds file_stall{45};
  seconds asset_stall{20};
  // Rate floor of every downloaded body (game files, Java, update, the mod-set sync's manifest
  // and files): fewer than this many bytes per second over the window end the transfer (0
  // bytes: no floor).
  uint64_t low_speed_bytes = 1024;
  seconds low_speed_window{30};
  // Loader and version lists.
  milliseconds lists_connect{10000};
  milliseconds lists_total{30000};
  // Java.
  milliseconds adoptium_connect{15000};
  seconds adoptium_stall{60};                // the archive download
  milliseconds adoptium_query_total{30000};  // the release query, a JSON document
  uint64_t adoptium_query_max_bytes = 4ull << 20;
  milliseconds java_probe{10000};
  // Launcher update and image fetch.
  milliseconds update_connect{15000};
  milliseconds update_total{180000};
  uint64_t update_max_bytes = 1ull << 30;  // the installer body
  milliseconds image_connect{10000};
  milliseconds image_total{30000};
  uint64_t image_max_bytes = 8ull << 20;
  // Microsoft sign-in.
  milliseconds ms_connect{15000};
  milliseconds ms_total{30000};
  milliseconds ms_read{5000};
  milliseconds ms_wait{600000};
  // Modpack queries and installs: connect limit, stall limit on every body, cap on JSON answers
  // and on JSON read from a pack archive.
  milliseconds modpack_connect{15000};
  seconds modpack_stall{60};
  uint64_t modpack_json_max_bytes = 64ull << 20;
  // What one install may extract from its pack archive, all override folders together.
  uint64_t modpack_extract_max_bytes = 8ull << 30;
  // A work folder of an install in the temporary folder that nobody holds and that has not
  // changed for this long was left by an install that was killed: the next install removes it.
  seconds modpack_work_leftover_age{3600};
  // Server list download: the cache lock is held across it, so it must end.
  milliseconds server_list_connect{10000};
  milliseconds server_list_total{30000};
  uint64_t server_list_max_bytes = 8ull << 20;
  // Server status query: connect (with name resolution), send, and all reads together.
  milliseconds status_connect{2000};
  milliseconds status_send{2000};
  milliseconds status_read{2000};
  // The largest packet or status text length a server may announce.
  uint32_t status_max_packet = 1u << 20;
  // News feed: the whole exchange.
  milliseconds news_total{8000};
  uint64_t news_max_bytes = 8ull << 20;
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

// Observers of long steps; the program sets none. Tests watch a step or stop it at a known point.
struct Watchers {
  // The apply of a pack's mods, under its lock: after each file copied into the new folder
  // (`swapped` false, `copied` the files so far) and once the new set stands as the game's
  // `mods` (`swapped` true).
  std::function<void(const std::string& pack_id, uint64_t copied, bool swapped)> mods_apply;
};

struct Config {
  GameFileEndpoints game_files;
  LoaderEndpoints loaders;
  JavaEndpoints java;
  MicrosoftEndpoints microsoft;
  CommunityEndpoints community;
  ModpackEndpoints modpack;
  NewsEndpoints news;
  Limits limits;
  SyncLimits sync;
  Folders folders;
  Watchers watchers;
  // User agents.
  std::string game_user_agent = "TELVARLauncher/1.0";
};

}  // namespace telvar
