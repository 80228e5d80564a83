#include "modpack/apply.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modpack/store.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::modpack {

namespace {

// One apply at a time in the whole process, so that the game's `mods` always ends up holding
// the pack applied last and never a mix of two.
std::mutex& apply_mutex() {
  static std::mutex m;
  return m;
}

// The new set is built under "mods.new-XXXXXX" in the game folder; where the system cannot swap
// two names at once the old set waits under "mods.old-XXXXXX" for its removal.
constexpr std::string_view kNewModsPrefix = "mods.new-";
constexpr std::string_view kOldModsPrefix = "mods.old-";

// Removes what an apply that was killed left in the game folder: folders under the two names
// above that no live apply holds (each apply holds its own new folder's lock).
void remove_apply_leftovers(const fs::path& game) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(game, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (starts_with(name, kNewModsPrefix) || starts_with(name, kOldModsPrefix)) found.push_back(it->path());
  }
  for (const auto& p : found) {
    std::optional<platform::FolderLock> held;
    if (fs::is_directory(fs::symlink_status(p, ec))) {
      held = platform::FolderLock::try_lock(p);
      if (!held) continue;
    }
    remove_tree(p);
  }
}

// The old way, where no folder can be made beside the game's `mods`: delete and refill in place.
void refill_in_place(const fs::path& source, const fs::path& target) {
  remove_tree(target);
  std::error_code ec;
  fs::create_directories(target, ec);
  copy_dir_contents(source, target);
}

}  // namespace

void apply_modpack_mods(const Config& c, std::string_view pack_id) {
  std::lock_guard<std::mutex> apply_lock(apply_mutex());
  const fs::path game = settings::game_dir(c);
  const fs::path source = pack_folder(c, pack_id) / "mods";
  const fs::path target = game / "mods";
  const std::string id(pack_id);
  const auto& watch = c.watchers.mods_apply;

  fs::path fresh;
  std::optional<platform::FolderLock> own;
  {
    // Held while leftovers are cleared and the new folder is made and locked, so that another
    // launcher never takes the new folder for a leftover in between.
    auto game_lock = platform::FolderLock::lock(game);
    remove_apply_leftovers(game);
    if (auto made = make_fresh_folder(game, std::string(kNewModsPrefix), 0777)) {
      fresh = *made;
      own = platform::FolderLock::try_lock(fresh);
    }
  }
  if (fresh.empty()) {
    refill_in_place(source, target);
    if (watch) watch(id, 0, true);
    return;
  }

  uint64_t copied = 0;
  copy_dir_contents(source, fresh, [&] {
    if (watch) watch(id, ++copied, false);
  });

  // The new set takes the name `mods` by renames only: a kill leaves the old set or the new.
  std::error_code ec;
  bool swapped = false;
  fs::path aside;
  if (fs::exists(fs::symlink_status(target, ec))) {
    // In one step where the system can: the old set then stands under the new folder's name.
    swapped = platform::exchange_paths(fresh, target).ok();
    if (!swapped) {
      aside = game / (std::string(kOldModsPrefix) + fresh.filename().string().substr(kNewModsPrefix.size()));
      fs::rename(target, aside, ec);
      if (ec) remove_tree(target);  // it cannot be moved: what can be deleted goes
    }
  }
  if (!swapped) {
    fs::rename(fresh, target, ec);
    if (ec) refill_in_place(fresh, target);
  }
  if (watch) watch(id, copied, true);
  remove_tree(fresh);
  if (!aside.empty()) remove_tree(aside);
}

}  // namespace telvar::modpack
