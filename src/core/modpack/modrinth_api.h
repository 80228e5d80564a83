// Modrinth queries: modpack search, one project, a project's versions. Each is one GET to the
// Modrinth API whose JSON answer is relayed as it came (keys of every object in byte order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::modpack {

// The facet list sent with a search: [["project_type:modpack"]] followed by the groups of
// `facets` when it is a list of lists of texts (anything else is dropped), compact.
std::string modrinth_facets_text(const std::optional<Json>& facets);

// Request addresses (before sending).
std::string modrinth_search_address(const Config& c, const std::string& query, const std::optional<Json>& facets,
                                    std::optional<uint64_t> offset, std::optional<uint64_t> limit);
std::string modrinth_project_address(const Config& c, const std::string& id_or_slug);
std::string modrinth_versions_address(const Config& c, const std::string& project_id,
                                      const std::optional<std::vector<std::string>>& loaders,
                                      const std::optional<std::vector<std::string>>& game_versions);

// The queries. Failures: "modrinth arama hatasi: {}" / "modrinth json hatasi: {}",
// "modrinth proje hatasi: {}" / "modrinth proje json hatasi: {}",
// "modrinth surumler hatasi: {}" / "modrinth surumler json hatasi: {}".
Result<Json> search_modrinth(const Config& c, const std::string& query, const std::optional<Json>& facets,
                             std::optional<uint64_t> offset, std::optional<uint64_t> limit);
Result<Json> get_modrinth_project(const Config& c, const std::string& id_or_slug);
Result<Json> get_modrinth_versions(const Config& c, const std::string& project_id,
                                   const std::optional<std::vector<std::string>>& loaders,
                                   const std::optional<std::vector<std::string>>& game_versions);

}  // namespace telvar::modpack
