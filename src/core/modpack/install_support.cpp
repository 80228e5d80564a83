#include "modpack/install_support.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <vector>

#include "modpack/fetch.h"
#include "modpack/store.h"
#include "modpack/zip_reader.h"
#include "util/text.h"

namespace telvar::modpack {

namespace fs = std::filesystem;

WorkFolder::WorkFolder(const Config& c, const std::string& prefix, int64_t stamp_ms) {
  const fs::path base = c.folders.temp_dir;
  std::error_code ec;
  fs::create_directories(base, ec);
  const std::string first = prefix + std::to_string(stamp_ms);
  path_ = base / first;
  for (int n = 2; n < 10000; ++n) {
    if (::mkdir(path_.c_str(), 0700) == 0) return;
    if (errno != EEXIST) break;  // writing into it will tell why
    path_ = base / (first + "-" + std::to_string(n));
  }
  path_ = base / first;
}

WorkFolder::~WorkFolder() { remove_tree(path_); }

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
    found = true;
    text.emplace(e.read_all(cap));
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
