#include "modpack/apply.h"

#include <mutex>
#include <string>

#include "modpack/own_folder.h"
#include "modpack/store.h"
#include "settings/settings.h"
#include "util/fs.h"

namespace telvar::modpack {

namespace {

// One apply at a time in the whole process, so that the game's `mods` always ends up holding
// the pack applied last and never a mix of two.
std::mutex& apply_mutex() {
  static std::mutex m;
  return m;
}

// The apply's own folder in the game folder: "mods.new-XXXXXX" with the launcher's mark, the new
// set built in its "mods", the old set moved to its "old" where the system cannot swap two
// names at once. The mark stays in the own folder and never reaches the game's `mods`.
constexpr const char* kApplyStem = "mods.new-";

// The way where nothing can be renamed: delete and refill in place.
void refill_in_place(const fs::path& source, const fs::path& target) {
  remove_tree(target);
  std::error_code ec;
  fs::create_directories(target, ec);
  copy_dir_contents(source, target);
}

}  // namespace

void replace_folder(const fs::path& fresh, const fs::path& target, const fs::path& aside) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    // In one step where the system can: the old content then stands under `fresh`.
    if (platform::exchange_paths(fresh, target).ok()) return;
    fs::rename(target, aside, ec);
    if (ec) remove_tree(target);  // it cannot be moved: what can be deleted goes
  }
  fs::rename(fresh, target, ec);
  if (ec) refill_in_place(fresh, target);  // another file system
}

void apply_modpack_mods(const Config& c, std::string_view pack_id) {
  std::lock_guard<std::mutex> apply_lock(apply_mutex());
  const fs::path game = settings::game_dir(c);
  const fs::path source = pack_folder(c, pack_id) / "mods";
  const fs::path target = game / "mods";
  const std::string id(pack_id);
  const auto& watch = c.watchers.mods_apply;

  OwnFolder own(game, kApplyStem);
  if (!own.made().ok()) {
    // No folder can be made beside the game's `mods`.
    refill_in_place(source, target);
    if (watch) watch(id, 0, true);
    return;
  }

  const fs::path fresh = own.path() / "mods";
  std::error_code ec;
  fs::create_directory(fresh, ec);
  uint64_t copied = 0;
  copy_dir_contents(source, fresh, [&] {
    if (watch) watch(id, ++copied, false);
  });
  // The new set takes the name `mods` by renames only: a kill leaves the old set or the new, and
  // the own folder with whatever is left in it goes with the next apply.
  replace_folder(fresh, target, own.path() / "old");
  if (watch) watch(id, copied, true);
}

}  // namespace telvar::modpack
