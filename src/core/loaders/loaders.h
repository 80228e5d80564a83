// Game and loader versions: the released game versions, the Fabric and Forge loader versions of
// one game version (greatest first), and the preview of a game and loader choice.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "net/http.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::loaders {

// Loader versions compare by their whole-number pieces (split at "."; other pieces dropped;
// missing positions count as 0), then byte by byte.
std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b);
// Greatest first; equal entries keep their order.
void sort_loader_versions(std::vector<std::string>& versions);

// The list requests: no user agent, connect and total limits, redirects followed.
net::ClientOptions list_client_options(const Config& c);

// The ids of the manifest's entries of type "release", in the manifest's order.
Result<std::vector<std::string>> get_versions(const Config& c);
Result<std::vector<std::string>> fetch_fabric_loader_versions(const Config& c, const std::string& mc_version);
Result<std::vector<std::string>> fetch_forge_versions(const Config& c, const std::string& mc_version);
// The Forge parts of the "<version>" values of Maven metadata that belong to `mc_version`, in
// the text's order (unsorted).
std::vector<std::string> forge_versions_in_metadata(std::string_view metadata, const std::string& mc_version);
// "fabric" and "forge" (in any letter case) ask their lists; any other loader answers empty.
Result<std::vector<std::string>> get_loader_versions(const Config& c, const std::string& mc_version,
                                                     const std::string& loader);

struct PreviewOptions {
  std::string loader;
  std::string mcVersion;
  std::optional<std::string> loaderVersion;
};
// Reads the `options` record of preview_version. Failure: the cause text.
Result<PreviewOptions> read_preview_options(const Json& value);

struct VersionPreview {
  std::string label;
  std::optional<std::string> loaderVersion;
  bool available = false;
};
Json version_preview_json(const VersionPreview& p);

// Never fails: a list that cannot be had leaves the loader version empty.
VersionPreview preview_version(const Config& c, const PreviewOptions& options);

}  // namespace telvar::loaders
