#include "support/tree.h"

#include "util/fs.h"

namespace telvar::test {

std::set<std::string> files_below(const std::filesystem::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // A root that cannot be opened sets ec and gives the end iterator, so the result is an empty set
  // rather than an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.insert(it->path().lexically_relative(root).generic_string());
  return out;
}

std::map<std::string, std::string> tree_below(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    const auto st = it->symlink_status();
    if (std::filesystem::is_symlink(st)) {
      out[rel] = "<link to " + std::filesystem::read_symlink(it->path(), ec).string() + ">";
    } else if (std::filesystem::is_directory(st)) {
      out[rel] = "<folder>";
    } else {
      out[rel] = slurp(it->path());
    }
  }
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string("<missing>");
}

bool has_prefix_and_cause(const std::string& text, const std::string& prefix) {
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace telvar::test
