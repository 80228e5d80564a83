/*
 * Builds the addresses of the Modrinth queries and relays their answers. Each query function has
 * the address function of the same kind build the full address, then passes it to `relay_json_get`
 * with two failure texts and returns that result unchanged. The versions address is built on the
 * project address, so an id is encoded the same way in both. No state is kept between calls.
 */
#include "modpack/modrinth_api.h"

#include "modpack/fetch.h"
#include "net/address.h"
#include "util/text.h"

namespace telvar::modpack {

namespace {

// An empty list and empty groups pass, as the loops find nothing to refuse. One item that is not a
// text makes the whole value false, so the caller drops all groups, not just the bad one.
bool is_list_of_text_lists(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& group : v) {
    if (!group.is_array()) return false;
    for (const auto& t : group)
      if (!t.is_string()) return false;
  }
  return true;
}

Json text_list(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

}  // namespace

std::string modrinth_facets_text(const std::optional<Json>& facets) {
  Json list = Json::array();
  list.push_back(Json::array({"project_type:modpack"}));
  // Each group is added beside the fixed one, never into it: [["categories:fabric"]] gives
  // [["project_type:modpack"],["categories:fabric"]]. Modrinth requires every group to match, so
  // extra groups can only narrow the search to fewer modpacks.
  if (facets && is_list_of_text_lists(*facets))
    for (const auto& group : *facets) list.push_back(group);
  return dump(list);
}

std::string modrinth_search_address(const Config& c, const std::string& query, const std::optional<Json>& facets,
                                    std::optional<uint64_t> offset, std::optional<uint64_t> limit) {
  return with_query(c.modpack.modrinth_api + "/search", {{"query", query},
                                                         {"limit", std::to_string(limit.value_or(20))},
                                                         {"offset", std::to_string(offset.value_or(0))},
                                                         {"facets", modrinth_facets_text(facets)}});
}

std::string modrinth_project_address(const Config& c, const std::string& id_or_slug) {
  // The id becomes part of the path, where a raw "/" or "?" would change which address is asked.
  return c.modpack.modrinth_api + "/project/" + net::percent_encode(id_or_slug);
}

std::string modrinth_versions_address(const Config& c, const std::string& project_id,
                                      const std::optional<std::vector<std::string>>& loaders,
                                      const std::optional<std::vector<std::string>>& game_versions) {
  QueryPairs pairs;
  // A list goes out as JSON text in one parameter, such as ["fabric","forge"]. A list not given
  // adds no parameter, while an empty one is sent as [].
  if (loaders) pairs.emplace_back("loaders", dump(text_list(*loaders)));
  if (game_versions) pairs.emplace_back("game_versions", dump(text_list(*game_versions)));
  return with_query(modrinth_project_address(c, project_id) + "/version", pairs);
}

Result<Json> search_modrinth(const Config& c, const std::string& query, const std::optional<Json>& facets,
                             std::optional<uint64_t> offset, std::optional<uint64_t> limit) {
  return relay_json_get(c, modrinth_search_address(c, query, facets, offset, limit),
                        "modrinth arama hatasi: ", "modrinth json hatasi: ");
}

Result<Json> get_modrinth_project(const Config& c, const std::string& id_or_slug) {
  return relay_json_get(c, modrinth_project_address(c, id_or_slug),
                        "modrinth proje hatasi: ", "modrinth proje json hatasi: ");
}

Result<Json> get_modrinth_versions(const Config& c, const std::string& project_id,
                                   const std::optional<std::vector<std::string>>& loaders,
                                   const std::optional<std::vector<std::string>>& game_versions) {
  return relay_json_get(c, modrinth_versions_address(c, project_id, loaders, game_versions),
                        "modrinth surumler hatasi: ", "modrinth surumler json hatasi: ");
}

}  // namespace telvar::modpack
