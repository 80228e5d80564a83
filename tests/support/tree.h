// Looking at folder trees in tests.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace telvar::test {

// Every regular file below `root`, as relative texts with "/" separators.
std::set<std::string> files_below(const std::filesystem::path& root);
// Every entry below `root` (files, folders, links; links not followed) as relative texts with
// "/" separators, each with the content of a regular file, "<folder>" or "<link to {target}>":
// a snapshot to compare a whole tree before and after.
std::map<std::string, std::string> tree_below(const std::filesystem::path& root);
// The file's content, or "<missing>".
std::string slurp(const std::filesystem::path& p);
// True when `text` starts with `prefix` and has more after it (a cause text follows).
bool has_prefix_and_cause(const std::string& text, const std::string& prefix);

}  // namespace telvar::test
