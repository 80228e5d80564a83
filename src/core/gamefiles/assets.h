// The asset index and the asset objects of a game version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar::gamefiles {

namespace fs = std::filesystem;

// Language files are fetched only for Russian and US English; every other key is wanted.
bool asset_key_wanted(std::string_view key);

struct AssetObject {
  std::string hash;
  fs::path target;  // assets/objects/{xx}/{hash}
  std::string official_url;
  std::string mirror_url;
  std::optional<uint64_t> size;  // `size` of the index entry, when a non-negative integer
};

// The objects an index names (`objects`), in ascending byte order of their keys, each target
// once. Skipped: unwanted language files, and values whose `hash` is not text of at least two
// characters that can name a file.
std::vector<AssetObject> asset_objects(const SortedJson& index, const fs::path& objects_dir, const Config& c);

// Reads an asset index. Keys come out in byte order. Failure: the JSON reader's text.
Result<SortedJson> parse_asset_index(std::string_view text);

}  // namespace telvar::gamefiles
