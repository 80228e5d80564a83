#include "modpack/install_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "modpack/apply.h"
#include "modpack/fetch.h"
#include "modpack/store.h"
#include "modpack/zip_reader.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::modpack {

namespace fs = std::filesystem;

namespace {

// An installer's work prefix has to be listed here, or its leftovers are never collected;
// install_curseforge_pack uses the second one.
constexpr const char* kWorkPrefixes[] = {"lumo-mrpack-", "lumo-cf-"};

// Removes work folders that killed installs left in `base`: real folders with one of our
// prefixes, owned by this user, unchanged for the age limit, whose lock nobody holds.
void remove_left_work_folders(const fs::path& base, std::chrono::seconds age,
                              std::chrono::system_clock::time_point now) {
  std::vector<fs::path> found;
  for (const char* prefix : kWorkPrefixes) {
    auto some = entries_starting_with(base, prefix);
    found.insert(found.end(), some.begin(), some.end());
  }
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  for (const auto& p : found) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (static_cast<int64_t>(st.st_mtime) + age.count() > now_s) continue;
    auto held = platform::FolderLock::try_lock(p);
    if (!held) continue;  // a live install is working in it
    remove_tree(p);
  }
}

}  // namespace

WorkFolder::WorkFolder(const Config& c, const std::string& prefix, std::chrono::system_clock::time_point now) {
  const fs::path base = c.folders.temp_dir;
  std::error_code ec;
  fs::create_directories(base, ec);
  remove_left_work_folders(base, c.limits.modpack_work_leftover_age, now);
  const std::string first = prefix + std::to_string(unix_millis(now));
  fs::path made = base / first;
  if (::mkdir(made.c_str(), 0700) != 0) {
    if (errno != EEXIST) {
      failed(last_os_error_text());
      return;
    }
    auto other = make_fresh_folder(base, first + "-", 0700);
    if (!other) {
      failed(other.error());
      return;
    }
    made = *other;
  }
  hold(made);
}

int64_t unix_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// count is the number of slots to fetch, total the number shown to the user. With 60 listed ids
// and 58 resolved records, 58 slots run and the display still reads "of 60".
uint64_t download_pack_files(const net::Downloader& downloader, AppHandle* app, size_t count, uint64_t total,
                             const std::function<std::optional<net::DownloadRequest>(size_t)>& prepare,
                             const std::function<bool(size_t, const net::DownloadOutcome&)>& ended, size_t permits) {
  send_mods_progress(app, 0, total);
  OrderedProgressCounter progress("download", count, total,
                                  [app](const Progress& p) { send_mods_progress(app, p.done, p.total); });
  uint64_t succeeded = 0;
  downloader.fetch_all(
      count, permits,
      [&](size_t i) -> std::optional<net::DownloadRequest> {
        std::optional<net::DownloadRequest> req;
        // An exception from either callback costs only its own slot: the slot is marked as passed
        // over and the batch goes on.
        try {
          req = prepare(i);
        } catch (...) {
          progress.passed_over(i);
          return std::nullopt;
        }
        // No download follows for this slot, so it is closed here and does not count as succeeded.
        if (!req) progress.ended(i);
        return req;
      },
      [&](size_t i, net::DownloadOutcome out) {
        bool counts = false;
        try {
          counts = ended(i, out);
        } catch (...) {
          progress.passed_over(i);
          return;
        }
        // Progress moves on whether or not the file counts, so ten finished downloads with two
        // failures still return 8.
        if (counts) ++succeeded;
        progress.ended(i);
      });
  return succeeded;
}

Json modpack_status_payload(const std::string& state, const std::string& message,
                            const std::optional<Progress>& progress) {
  // Keys in byte order.
  Json j = Json::object();
  j["message"] = message;
  if (progress) {
    Json p = Json::object();
    p["completed"] = progress->done;
    p["total"] = progress->total;
    j["progress"] = std::move(p);
  }
  j["state"] = state;
  return j;
}

void send_modpack_status(AppHandle* app, const std::string& state, const std::string& message,
                         const std::optional<Progress>& progress) {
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
                      Progress{.done = completed, .total = total});
}

Json install_result(const std::optional<std::string>& name) {
  Json j = Json::object();
  j["success"] = true;
  if (name) j["name"] = *name;
  return j;
}

std::string installed_text(const std::string& name, uint64_t not_fetched) {
  std::string text = name + " basariyla kuruldu.";
  if (not_fetched > 0) text += " (" + std::to_string(not_fetched) + " dosya indirilemedi)";
  return text;
}

Result<Json> read_pack_json(const fs::path& archive, const std::string& entry, uint64_t cap,
                            const PackJsonTexts& texts) {
  ZipReader zip;
  ZipReader::OpenError why;
  if (!zip.open(archive, &why).ok()) return fail((why.not_zip ? texts.not_zip : texts.open) + why.text);
  bool found = false;
  // Stays empty until the wanted entry is met, so the missing check below has to come before text
  // is dereferenced.
  std::optional<Result<std::string>> text;
  Status walked = zip.for_each([&](ZipReader::Entry& e) {
    if (e.name != entry) return true;
    text.emplace(e.read_all(cap));
    // An entry the reader cannot open (an unsupported compression method) counts as missing.
    found = e.failure != ZipReader::Entry::Failure::CannotOpen;
    return false;
  });
  if (!walked.ok()) return fail(texts.not_zip + walked.error());
  if (!found) return fail(texts.missing);
  if (!text->ok()) return fail(texts.read + text->error());
  // Checked ahead of the parser so that bad encoding is reported as a read failure, not as a JSON
  // one.
  if (!is_valid_utf8(**text)) return fail(texts.read + "stream did not contain valid UTF-8");
  auto v = parse_outside_json(**text);
  if (!v) return fail(texts.json + v.error());
  return std::move(*v);
}

Json pack_record_head(const std::string& version, const std::string& pack_id, const std::string& type,
                      const std::optional<Json>& meta, const Json& pack_json) {
  const Json no_meta = Json::object();
  // Binds to one of two objects that outlive it, without copying the metadata.
  const Json& m = meta ? *meta : no_meta;
  std::string name = pack_id;
  // The name comes from the metadata, else from the pack's own JSON, else it is the pack id. A
  // name that is not a text is treated as missing.
  if (auto n = json_text(m, "name")) {
    name = *n;
  } else if (auto n = json_text(pack_json, "name")) {
    name = *n;
  }
  Json r = Json::object();
  r["version"] = version;
  r["folder"] = modpack_folder_name(pack_id);
  r["type"] = type;
  r["name"] = name;
  r["description"] = json_text(m, "description").value_or("");
  r["iconUrl"] = json_text(m, "iconUrl").value_or("");
  return r;
}

namespace {

std::mutex& pack_locks_mu() {
  static std::mutex m;
  return m;
}
// Weak pointers let a mutex disappear with its last PackLock. The map may be touched only while
// pack_locks_mu is held.
std::map<std::string, std::weak_ptr<std::mutex>>& pack_locks() {
  static std::map<std::string, std::weak_ptr<std::mutex>> m;
  return m;
}

}  // namespace

PackLock::PackLock(const std::string& folder_name) {
  {
    std::lock_guard<std::mutex> lock(pack_locks_mu());
    auto& slot = pack_locks()[folder_name];
    mu_ = slot.lock();
    if (!mu_) {
      mu_ = std::make_shared<std::mutex>();
      slot = mu_;
    }
  }
  // Waits after the map's mutex is released; waiting inside the block would hold up locks on all
  // other folders until this pack is done.
  mu_->lock();
}

PackLock::~PackLock() {
  // The unlock comes first because the reset may destroy the mutex, which must not happen while it
  // is locked. The reset in turn precedes the sweep, so the entry of a last owner is already
  // expired and gets erased; a waiting PackLock holds its own pointer and keeps the entry alive.
  mu_->unlock();
  std::lock_guard<std::mutex> lock(pack_locks_mu());
  mu_.reset();
  auto& m = pack_locks();
  for (auto it = m.begin(); it != m.end();) it = it->second.expired() ? m.erase(it) : std::next(it);
}

namespace {

// The staging folders of the installs in the modpack folder (pack folder names never hold a ".").
constexpr const char* kStagingStem = ".install-";

// Moves the file `from` to `name` in the folder `dir` (opened at `dir_path`), replacing a file
// there (a folder there makes it fail): by a rename, or across file systems by a copy under a
// temporary name and a rename.
void move_file_into(const fs::path& from, int dir, const fs::path& dir_path, const std::string& name) {
  if (::renameat(AT_FDCWD, from.c_str(), dir, name.c_str()) == 0 || errno != EXDEV) return;
  const std::string tmp = name + ".staged";
  ::unlinkat(dir, tmp.c_str(), 0);  // never written through a link
  std::error_code ec;
  fs::copy_file(from, dir_path / tmp, ec);
  if (ec || ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) ::unlinkat(dir, tmp.c_str(), 0);
}

// Moves every file below `staged` but its top `mods` to the same path below `pack_dir`. The
// folders on the way are made as real ones; a file whose way in the pack folder meets a link or
// a file stays behind (and goes with the staging folder).
void move_staged_files(const fs::path& staged, const fs::path& pack_dir) {
  std::vector<fs::path> files;  // relative to `staged`; gathered first, moved after the walk
  walk_tree(staged, [&](const fs::path& rel, const fs::file_status& st) {
    if (rel == "mods") return false;
    if (fs::is_regular_file(st)) files.push_back(rel);
    return true;
  });
  for (const auto& rel : files) {
    auto dir = open_folder_beneath(pack_dir, rel.parent_path());
    if (dir) move_file_into(staged / rel, dir->get(), pack_dir / rel.parent_path(), rel.filename().string());
  }
}

}  // namespace

PackInstall::PackInstall(Core& core, const std::string& id, const char* work_prefix)
    : config(core.config),
      app(core.app.get()),
      pack_id(id),
      folder(modpack_folder_name(id)),
      pack_dir(modpacks_dir(config) / folder),
      lock_(folder) {
  if (!work_prefix) return;
  work_.emplace(config, work_prefix, core.clock());
  staging_.emplace(pack_dir.parent_path(), kStagingStem);
  if (staging_->made().ok()) {
    std::error_code ec;
    fs::create_directories(staged() / "mods", ec);
  }
}

Status PackInstall::staging_made() const { return staging_->made(); }

fs::path PackInstall::staged() const { return staging_->path() / "pack"; }

bool PackInstall::placeable(const fs::path& rel) const {
  if (!rel.empty() && *rel.begin() == "mods") return true;
  return folders_beneath_usable(pack_dir, pack_dir / rel);
}

void PackInstall::place_staged() {
  std::error_code ec;
  fs::create_directories(pack_dir, ec);
  replace_folder(staged() / "mods", pack_dir / "mods", staging_->path() / "old");
  move_staged_files(staged(), pack_dir);
}

Json PackInstall::finish(const Json& record, const std::string& done_text, const std::optional<std::string>& name) {
  if (staging_) place_staged();
  save_installed_modpack(config, pack_id, record);
  apply_modpack_mods(config, pack_id);
  send_modpack_status(app, "done", done_text);
  return install_result(name);
}

}  // namespace telvar::modpack
