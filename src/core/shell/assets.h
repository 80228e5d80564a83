// The page's files, carried inside the executable: a fixed table of brotli streams keyed by
// "/path", the script digests made with it at build time, and how a request is answered.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "util/result.h"

namespace telvar::shell {

struct AssetTable {
  // "/launcher.html" -> the file's bytes as one brotli stream.
  std::map<std::string, std::string_view, std::less<>> files;
  // The digest of every ".js" file, in key order.
  std::vector<std::string> script_digests;
  // The digests of each page's own inline scripts ("/launcher.html" -> none).
  std::map<std::string, std::vector<std::string>, std::less<>> inline_digests;
};

// The key that answers a request path: the path itself, then with ".html", then with
// "/index.html", then "/index.html". None when no key matches; keys match exactly, case included.
std::optional<std::string> find_asset_key(const AssetTable& table, std::string_view request_path);

// The content type that fits a key by its extension.
std::string content_type_for(std::string_view key);

Result<std::string> brotli_compress(std::string_view data);
Result<std::string> brotli_decompress(std::string_view stream);

// Puts a meta element first inside <head> (at the start of the document, after a doctype, when
// the page has no head element).
std::string insert_head_meta(std::string_view html, std::string_view meta);
// <meta http-equiv="Content-Security-Policy" content="{policy}">, first inside <head>.
std::string insert_policy_meta(std::string_view html, std::string_view policy);
// <meta name="{name}" content="{value}">, first inside <head>: a value of the program the page
// reads when it starts ("telvar-site": the community site's address, the same value the policy
// admits; "telvar-game-dir": the default game folder, the same the back end uses; "telvar-os":
// the system the back end runs on, "windows" or "linux"; "telvar-version": the launcher's own
// version, which the update check compares with the offered one).
std::string insert_named_meta(std::string_view html, std::string_view name, std::string_view value);

struct AssetResponse {
  std::string key;
  std::string content_type;
  std::string body;
  // For pages: the policy the page is served under (also inside the body as a meta element, which
  // comes first in the head, followed by the site's address).
  std::optional<std::string> policy;
};

// The policy a page key is served under: the page policy with every script digest and the
// page's own inline-script digests in script-src.
std::string policy_for_page(const AssetTable& table, std::string_view key, const CommunityEndpoints& community);

// Answers one request path. Failure: "asset not found: {path}", or the decompression failure.
// Pages carry the policy, the site's address and (when given) the default game folder, the
// system's name and the launcher's version.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  const CommunityEndpoints& community, std::string_view default_game_dir = {},
                                  std::string_view host_os = {}, std::string_view launcher_version = {});

}  // namespace telvar::shell
