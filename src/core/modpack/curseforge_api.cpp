/*
 * Builds proxy addresses for the CurseForge queries and relays the JSON answers. Each query
 * function passes its address to relay_json_get with two failure prefixes, the first for a request
 * that got no answer and the second for an answer that could not be read. The address builders
 * stack: the files address extends the project address, which starts from the trimmed proxy base.
 * No state is kept between calls.
 */
#include "modpack/curseforge_api.h"

#include "modpack/fetch.h"
#include "util/text.h"

namespace telvar::modpack {

std::string proxy_base(const std::string& proxy_base_url) {
  std::string s = proxy_base_url;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A number 123 and a text "123" thus both lead to /v1/mods/123.
std::string mod_id_text(const Json& mod_id) { return replace_all(dump(mod_id), "\"", ""); }

std::string curseforge_search_address(const std::string& proxy_base_url, const std::string& query,
                                      std::optional<uint64_t> index, std::optional<uint64_t> page_size) {
  // with_query encodes the values, so a search for a&b stays one searchFilter value, a%26b. A
  // missing page size becomes 20 and a missing index 0.
  return with_query(proxy_base(proxy_base_url) + "/v1/mods/search",
                    {{"gameId", "432"},
                     {"classId", "4471"},
                     {"searchFilter", query},
                     {"pageSize", std::to_string(page_size.value_or(20))},
                     {"index", std::to_string(index.value_or(0))},
                     {"sortField", "2"},
                     {"sortOrder", "desc"}});
}

std::string curseforge_project_address(const std::string& proxy_base_url, const Json& mod_id) {
  return proxy_base(proxy_base_url) + "/v1/mods/" + mod_id_text(mod_id);
}

std::string curseforge_files_address(const std::string& proxy_base_url, const Json& mod_id) {
  // One page of 50 is requested, with no follow-up for further pages.
  return curseforge_project_address(proxy_base_url, mod_id) + "/files?pageSize=50";
}

Result<Json> search_curseforge(const Config& c, const std::string& query, const std::string& proxy_base_url,
                               std::optional<uint64_t> index, std::optional<uint64_t> page_size) {
  return relay_json_get(c, curseforge_search_address(proxy_base_url, query, index, page_size),
                        "curseforge arama hatasi: ", "curseforge json hatasi: ");
}

Result<Json> get_curseforge_project(const Config& c, const Json& mod_id, const std::string& proxy_base_url) {
  return relay_json_get(c, curseforge_project_address(proxy_base_url, mod_id),
                        "curseforge detay hatasi: ", "curseforge detay json hatasi: ");
}

Result<Json> get_curseforge_files(const Config& c, const Json& mod_id, const std::string& proxy_base_url) {
  return relay_json_get(c, curseforge_files_address(proxy_base_url, mod_id),
                        "curseforge dosya listesi hatasi: ", "curseforge dosyalar json hatasi: ");
}

}  // namespace telvar::modpack
