// Installing a pack described by a record of the page: mod addresses given in the record or in a
// mod list document it names, downloaded one after another into the pack's `mods`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::modpack {

// Answers {success: true}. Rejected only when the pack would bring no mods: addresses were given
// and none could be fetched, or the pack's `mods` would be empty when applied; the game's `mods`
// then stays as it was and no record is written.
Result<Json> install_address_list_pack(Core& core, const std::string& pack_id, const Json& data);

// The file name of a mod address: the text after the last "/", cut before the first "?" after
// it; nothing decoded.
std::string address_file_name(const std::string& address);

// The mod addresses of a mod list document: an array of texts, or an object whose `mods` is one.
std::vector<std::string> addresses_of_document(const Json& doc);

}  // namespace telvar::modpack
