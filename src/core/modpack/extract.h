// Unpacking a folder of a pack archive (the override folders) into the pack folder, within one
// install's byte budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace telvar::modpack {

// What the extractions of one install may write together.
struct ExtractBudget {
  uint64_t limit = 0;
  uint64_t used = 0;  // bytes of the files written so far
};

// Writes the file entries of the ZIP archive found below `prefix` into `target`. Entry paths
// that would leave the target are skipped, and so is an entry whose way leads through a link
// below `target` (the folders on the way are created as real folders), one the reader cannot
// open, one that brings more bytes than its header declares, and one whose bytes break off:
// each file is written under a temporary name and renamed over the target only when whole, so a
// skipped entry keeps what stood at its target. With a `budget`, an entry that does not fit in
// what is left ends the extraction before anything of it is written, with
// "ek dosyalar acilamadi: {} bayt siniri asildi" (the limit). Nothing else fails; an archive
// that cannot be opened extracts nothing.
Status extract_zip_folder(const std::filesystem::path& archive, std::string_view prefix,
                          const std::filesystem::path& target, ExtractBudget* budget = nullptr);

}  // namespace telvar::modpack
