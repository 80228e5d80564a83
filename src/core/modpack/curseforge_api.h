// CurseForge queries through a proxy that answers the CurseForge API's paths: modpack search,
// one mod, a mod's files. Each is one GET whose JSON answer is relayed as it came (keys of every
// object in byte order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::modpack {

// The proxy base: the given text with every "/" at its end removed.
std::string proxy_base(const std::string& proxy_base_url);
// The compact JSON text of a mod id with every double quote removed (123, "123" -> 123).
std::string mod_id_text(const Json& mod_id);

std::string curseforge_search_address(const std::string& proxy_base_url, const std::string& query,
                                      std::optional<uint64_t> index, std::optional<uint64_t> page_size);
std::string curseforge_project_address(const std::string& proxy_base_url, const Json& mod_id);
std::string curseforge_files_address(const std::string& proxy_base_url, const Json& mod_id);

// Failures: "curseforge arama hatasi: {}" / "curseforge json hatasi: {}",
// "curseforge detay hatasi: {}" / "curseforge detay json hatasi: {}",
// "curseforge dosya listesi hatasi: {}" / "curseforge dosyalar json hatasi: {}".
Result<Json> search_curseforge(const Config& c, const std::string& query, const std::string& proxy_base_url,
                               std::optional<uint64_t> index, std::optional<uint64_t> page_size);
Result<Json> get_curseforge_project(const Config& c, const Json& mod_id, const std::string& proxy_base_url);
Result<Json> get_curseforge_files(const Config& c, const Json& mod_id, const std::string& proxy_base_url);

}  // namespace telvar::modpack
