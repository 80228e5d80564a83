// Folders the modpack steps make for their own work: held while in use and removed when done;
// those beside what the player keeps (the apply's new set in the game folder, an install's
// staging folder in the modpack folder) are marked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "util/result.h"

namespace telvar::modpack {

// A folder held by a folder lock while the object lives and removed with everything in it when
// it ends, whatever became of the work in it.
class HeldFolder {
 public:
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  // Failure: the folder could not be made (the system's error text).
  Status made() const;
  // Empty when it could not be made.
  const std::filesystem::path& path() const { return path_; }

 protected:
  HeldFolder() = default;
  // Takes the folder just made and its lock.
  void hold(std::filesystem::path made);
  void failed(std::string error) { error_ = std::move(error); }

 private:
  std::filesystem::path path_;
  std::string error_;
  std::optional<platform::FolderLock> lock_;
};

// A marked folder (`make_marked_folder`, util/fs.h) "{stem}{six random}" in `parent`. Before it
// is made, the folders of the same stem that killed processes left are removed: only those with
// the mark that nobody holds; a player's entry of the same name is never touched. Clearing,
// making and locking happen under the parent's folder lock, so another launcher never takes a
// folder for a leftover between its making and its lock.
class OwnFolder : public HeldFolder {
 public:
  OwnFolder(const std::filesystem::path& parent, const std::string& stem);
};

}  // namespace telvar::modpack
