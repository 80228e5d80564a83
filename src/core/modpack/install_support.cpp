#include "modpack/install_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "modpack/fetch.h"
#include "modpack/store.h"
#include "modpack/zip_reader.h"
#include "util/errors.h"
#include "util/text.h"

namespace telvar::modpack {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkPrefixes[] = {"lumo-mrpack-", "lumo-cf-"};

// Removes work folders that killed installs left in `base`: real folders with one of our
// prefixes, owned by this user, unchanged for the age limit, whose lock nobody holds.
void remove_left_work_folders(const fs::path& base, std::chrono::seconds age,
                              std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const char* prefix : kWorkPrefixes)
      if (starts_with(name, prefix)) found.push_back(it->path());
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
      error_ = last_os_error_text();
      return;
    }
    auto other = make_fresh_folder(base, first + "-", 0700);
    if (!other) {
      error_ = other.error();
      return;
    }
    made = *other;
  }
  path_ = made;
  lock_ = platform::FolderLock::try_lock(path_);
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  remove_tree(path_);
  lock_.reset();
}

Status WorkFolder::made() const {
  if (path_.empty()) return fail(error_);
  return {};
}

int64_t unix_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

uint64_t download_pack_files(const net::Downloader& downloader, AppHandle* app, size_t count, uint64_t total,
                             const std::function<std::optional<net::DownloadRequest>(size_t)>& prepare,
                             const std::function<bool(size_t, const net::DownloadOutcome&)>& ended,
                             size_t permits) {
  enum : char { Pending, Failed, Counted, Abnormal };
  std::vector<char> state(count, Pending);
  size_t reported = 0;  // files before this one are reported, in order
  uint64_t completed = 0, succeeded = 0;
  auto settle = [&](size_t i, char st) {
    state[i] = st;
    for (; reported < count && state[reported] != Pending; ++reported) {
      if (state[reported] == Abnormal) continue;
      succeeded += state[reported] == Counted ? 1 : 0;
      send_mods_progress(app, ++completed, total);
    }
  };
  downloader.fetch_all(
      count, permits,
      [&](size_t i) -> std::optional<net::DownloadRequest> {
        std::optional<net::DownloadRequest> req;
        try {
          req = prepare(i);
        } catch (...) {
          settle(i, Abnormal);
          return std::nullopt;
        }
        if (!req) settle(i, Failed);
        return req;
      },
      [&](size_t i, net::DownloadOutcome out) {
        char st = Abnormal;
        try {
          st = ended(i, out) ? Counted : Failed;
        } catch (...) {
        }
        settle(i, st);
      });
  return succeeded;
}

std::string installed_text(const std::string& name, uint64_t not_fetched) {
  std::string text = name + " basariyla kuruldu.";
  if (not_fetched > 0) text += " (" + std::to_string(not_fetched) + " dosya indirilemedi)";
  return text;
}

void renew_folder(const fs::path& dir) {
  remove_tree(dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
}

Result<Json> read_pack_json(const fs::path& archive, const std::string& entry, uint64_t cap,
                            const PackJsonTexts& texts) {
  ZipReader zip;
  ZipReader::OpenError why;
  if (!zip.open(archive, &why).ok()) return fail((why.not_zip ? texts.not_zip : texts.open) + why.text);
  bool found = false;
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
  if (!is_valid_utf8(**text)) return fail(texts.read + "stream did not contain valid UTF-8");
  auto v = parse_outside_json(**text);
  if (!v) return fail(texts.json + v.error());
  return std::move(*v);
}

Json pack_record_head(const std::string& version, const std::string& pack_id, const std::string& type,
                      const std::optional<Json>& meta, const Json& pack_json) {
  const Json no_meta = Json::object();
  const Json& m = meta ? *meta : no_meta;
  std::string name = pack_id;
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
  mu_->lock();
}

PackLock::~PackLock() {
  mu_->unlock();
  std::lock_guard<std::mutex> lock(pack_locks_mu());
  mu_.reset();
  auto& m = pack_locks();
  for (auto it = m.begin(); it != m.end();) it = it->second.expired() ? m.erase(it) : std::next(it);
}

}  // namespace telvar::modpack
