#include "modpack/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include "modpack/zip_reader.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::modpack {

namespace {

// One save at a time in the whole process: each save is a read-modify-write of the whole file.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

bool folder_name_keeps(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

fs::path modpacks_dir(const Config& c) {
  auto p = settings::game_dir(c) / "lumo-modpacks";
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

std::string modpack_folder_name(std::string_view pack_id) {
  const std::string lower = to_lower_unicode(pack_id);
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const auto n = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    if (c >= 0 && folder_name_keeps(c)) {
      out.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else {
      out += '-';
    }
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "pack";
  const size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

fs::path pack_folder(const Config& c, std::string_view pack_id) {
  return modpacks_dir(c) / modpack_folder_name(pack_id);
}

Json load_installed_modpacks(const Config& c) {
  auto p = modpacks_dir(c) / "installed_modpacks.json";
  std::error_code ec;
  if (!fs::exists(p, ec)) return Json::object();
  auto text = read_file(p);
  if (!text) return Json::object();
  auto v = parse_json(*text);
  if (!v) return Json::object();
  return sort_keys(*v);
}

std::string record_file_text(const Json& v) { return dump_sorted(v, 2); }

void save_installed_modpack(const Config& c, const std::string& pack_id, const Json& record) {
  std::lock_guard<std::mutex> lock(save_mutex());
  Json all = load_installed_modpacks(c);
  if (all.is_object()) all[pack_id] = record;
  (void)write_file_atomic(modpacks_dir(c) / "installed_modpacks.json", record_file_text(all));
}

void remove_tree(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        remove_tree(it->path());
      }
    }
    ::rmdir(p.c_str());
  } else {
    ::unlink(p.c_str());
  }
}

Result<fs::path> make_fresh_folder(const fs::path& parent, const std::string& stem, unsigned mode) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof(kDigits) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += kDigits[pick(random)];
    const fs::path p = parent / name;
    if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) == 0) return p;
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

void copy_dir_contents(const fs::path& source, const fs::path& target, const std::function<void()>& on_file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(source, ec))) return;
  fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      // An entry the walk cannot read is passed over.
      ec.clear();
      continue;
    }
    const fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    const fs::path to = target / it->path().lexically_relative(source);
    if (fs::is_directory(st)) {
      fs::create_directories(to, ec);
    } else if (fs::is_regular_file(st)) {
      fs::create_directories(to.parent_path(), ec);
      // A link standing at the target is replaced, never written through.
      if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
      fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
      if (on_file) on_file();
    }
    // Links (and anything else) are skipped.
  }
}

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


// Writes one entry to `rel` below `root`: every folder on the way is a real one (created when
// missing, never a link), and the bytes go to a temporary file beside the target that replaces
// it only once the whole entry was read, so a failed read keeps what stood there. At most `cap`
// bytes are written. Answers the bytes written, or nothing when the entry was skipped.
std::optional<uint64_t> write_entry(ZipReader::Entry& e, const fs::path& root, const fs::path& rel, uint64_t cap) {
  const std::string name = rel.filename().native();
  if (!is_safe_component(name)) return std::nullopt;
  auto dir = open_folder_beneath(root, rel.parent_path());
  if (!dir.ok()) return std::nullopt;
  const std::string salt = random_bytes(8);
  const std::string tmp = name + "." + to_hex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) + ".part";
  UniqueFd fd(::openat(dir->get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::nullopt;
  bool whole = e.copy_to_fd(fd.get(), cap).ok();
  struct stat st {};
  whole = whole && ::fstat(fd.get(), &st) == 0;
  whole = ::close(fd.release()) == 0 && whole;
  // A link at the target is replaced, never written through; a folder there makes this fail.
  if (whole && ::renameat(dir->get(), tmp.c_str(), dir->get(), name.c_str()) == 0) return static_cast<uint64_t>(st.st_size);
  ::unlinkat(dir->get(), tmp.c_str(), 0);
  return std::nullopt;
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


Status extract_zip_folder(const fs::path& archive, std::string_view prefix, const fs::path& target,
                          ExtractBudget* budget) {
  ZipReader zip;
  if (!zip.open(archive).ok()) return ok_status();
  std::string_view trimmed = prefix;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string want = std::string(trimmed) + "/";
  bool over_budget = false;
  (void)zip.for_each([&](ZipReader::Entry& e) {
    const std::string name = replace_all(e.name, "\\", "/");
    if (!starts_with(name, want) || name.size() <= want.size()) return true;
    if (ends_with(name, "/") || !e.is_file) return true;
    const std::string rel = name.substr(want.size());
    if (!is_safe_relative_path(rel)) return true;
    // An entry writes no more than its header declares; the install's total stops at its budget.
    const uint64_t left = budget ? budget->limit - std::min(budget->used, budget->limit)
                                 : std::numeric_limits<uint64_t>::max();
    const uint64_t cap = e.declared_size.value_or(left);
    if (cap > left) {
      over_budget = true;
      return false;
    }
    const std::optional<uint64_t> written = write_entry(e, target, fs::path(rel), cap);
    if (!e.declared_size && e.failure == ZipReader::Entry::Failure::TooLarge) {
      over_budget = true;
      return false;
    }
    if (budget && written) budget->used += *written;
    return true;
  });
  if (over_budget) return fail("ek dosyalar acilamadi: " + std::to_string(budget ? budget->limit : 0) + " bayt siniri asildi");
  return ok_status();
}

Json modpack_status_payload(const std::string& state, const std::string& message,
                            const std::optional<ProgressCount>& progress) {
  // Keys in byte order.
  Json j = Json::object();
  j["message"] = message;
  if (progress) {
    Json p = Json::object();
    p["completed"] = progress->completed;
    p["total"] = progress->total;
    j["progress"] = std::move(p);
  }
  j["state"] = state;
  return j;
}

void send_modpack_status(AppHandle* app, const std::string& state, const std::string& message,
                         const std::optional<ProgressCount>& progress) {
  if (!app) return;
  try {
    app->emit("modpack-status", modpack_status_payload(state, message, progress));
  } catch (...) {
    // A failed send never ends an install.
  }
}

void send_mods_progress(AppHandle* app, uint64_t completed, uint64_t total) {
  send_modpack_status(app, "downloading",
                      "Modlar indiriliyor (" + std::to_string(completed) + "/" + std::to_string(total) + ")...",
                      ProgressCount{completed, total});
}

Json install_result(const std::optional<std::string>& name) {
  Json j = Json::object();
  j["success"] = true;
  if (name) j["name"] = *name;
  return j;
}

}  // namespace telvar::modpack
