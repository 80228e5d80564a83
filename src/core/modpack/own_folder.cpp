#include "modpack/own_folder.h"

#include "util/fs.h"

namespace telvar::modpack {

namespace fs = std::filesystem;

namespace {

// Removes the marked folders of `stem` in `parent` that no live holder keeps.
void remove_left_own_folders(const fs::path& parent, const std::string& stem) {
  for (const auto& p : entries_starting_with(parent, stem)) {
    if (!is_marked_folder(p)) continue;
    auto held = platform::FolderLock::try_lock(p);
    if (!held) continue;  // a live holder is working in it
    remove_tree(p);
  }
}

}  // namespace

HeldFolder::~HeldFolder() {
  if (path_.empty()) return;
  remove_tree(path_);
  lock_.reset();
}

void HeldFolder::hold(fs::path made) {
  path_ = std::move(made);
  lock_ = platform::FolderLock::try_lock(path_);
}

Status HeldFolder::made() const {
  if (path_.empty()) return fail(error_);
  return ok_status();
}

OwnFolder::OwnFolder(const fs::path& parent, const std::string& stem) {
  auto parent_lock = platform::FolderLock::lock(parent);
  remove_left_own_folders(parent, stem);
  auto made = make_marked_folder(parent, stem, 0777);
  if (!made) {
    failed(made.error());
    return;
  }
  hold(*made);
}

}  // namespace telvar::modpack
