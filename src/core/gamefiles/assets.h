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

// What an install keeps of each object while it runs (thousands of them): the object's name and
// size; its file and addresses are made when it is checked or fetched.
struct AssetObject {
  std::string hash;
  std::optional<uint64_t> size;  // `size` of the index entry, when a non-negative integer
  uint8_t prefix_bytes = 0;      // the first two characters of `hash`: its folder
  std::string_view prefix() const { return std::string_view(hash).substr(0, prefix_bytes); }
};

// The objects an index names (`objects`), in ascending byte order of their keys, each hash once.
// Skipped: unwanted language files, and values whose `hash` is not text of at least two
// characters that can name a file.
std::vector<AssetObject> asset_objects(const SortedJson& index);
// Where an object goes (assets/objects/{xx}/{hash}) and the addresses it comes from.
fs::path asset_target(const fs::path& objects_dir, const AssetObject& o);
std::string asset_official_url(const Config& c, const AssetObject& o);
std::string asset_mirror_url(const Config& c, const AssetObject& o);

// Reads an asset index. Keys come out in byte order. Failure: the JSON reader's text.
Result<SortedJson> parse_asset_index(std::string_view text);

}  // namespace telvar::gamefiles
