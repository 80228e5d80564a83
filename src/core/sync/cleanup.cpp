#include "sync/cleanup.h"

#include <system_error>
#include <vector>

namespace telvar::sync {

namespace {

bool is_regular_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

void delete_unless_listed(const fs::path& p, const ExpectedSet& expected) {
  if (!is_regular_following_links(p) || expected.contains(p)) return;
  std::error_code ec;
  fs::remove(p, ec);  // a failed deletion is passed over
}

void clean_tree(const fs::path& start, const ExpectedSet& expected) {
  std::vector<fs::path> folders = {start};
  while (!folders.empty()) {
    fs::path dir = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;  // a folder that cannot be read is passed over
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::error_code sec;
      fs::file_status own = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(own)) folders.push_back(p);  // a real folder: descended into
      else files.push_back(p);                          // files and links: listed only
    }
    for (const auto& f : files) delete_unless_listed(f, expected);
  }
}

}  // namespace

void clean_up(const fs::path& game_dir, const ExpectedSet& expected) {
  for (std::string_view name : kCleanedFolders) {
    const fs::path start = game_dir / std::string(name);
    std::error_code ec;
    fs::file_status st = fs::status(start, ec);  // a link at the start is followed
    if (ec || !fs::exists(st)) continue;
    if (fs::is_directory(st)) clean_tree(start, expected);
    else delete_unless_listed(start, expected);
  }
}

}  // namespace telvar::sync
