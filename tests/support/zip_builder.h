// ZIP archives built in memory for tests (libarchive): entries stored with the names exactly as
// given ("x/" is a folder entry).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace telvar::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

std::string make_zip(const ZipEntries& entries);

}  // namespace telvar::test
