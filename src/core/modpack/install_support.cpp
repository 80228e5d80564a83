#include "modpack/install_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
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

struct FilePool::State {
  std::shared_ptr<runtime::Runtime> runtime;
  size_t permits;
  std::mutex mu;
  std::deque<std::shared_ptr<std::packaged_task<void()>>> waiting;
  size_t running = 0;

  // Starts waiting tasks while permits are free.
  static void pump(const std::shared_ptr<State>& st) {
    for (;;) {
      std::shared_ptr<std::packaged_task<void()>> next;
      {
        std::lock_guard<std::mutex> lock(st->mu);
        if (st->running >= st->permits || st->waiting.empty()) return;
        next = std::move(st->waiting.front());
        st->waiting.pop_front();
        ++st->running;
      }
      st->runtime->spawn_blocking([st, next] {
        (*next)();
        {
          std::lock_guard<std::mutex> lock(st->mu);
          --st->running;
        }
        pump(st);
      });
    }
  }
};

FilePool::FilePool(std::shared_ptr<runtime::Runtime> runtime, size_t permits) : state_(std::make_shared<State>()) {
  state_->runtime = std::move(runtime);
  state_->permits = permits;
}

std::future<void> FilePool::start(std::function<void()> task) {
  auto job = std::make_shared<std::packaged_task<void()>>(std::move(task));
  auto fut = job->get_future();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->waiting.push_back(std::move(job));
  }
  State::pump(state_);
  return fut;
}

uint64_t run_file_tasks(std::shared_ptr<runtime::Runtime> runtime, AppHandle* app, size_t count, uint64_t total,
                        const std::function<bool(size_t)>& task, size_t permits) {
  FilePool pool(std::move(runtime), permits);
  std::vector<std::future<void>> tasks;
  std::vector<char> answered(count, 0);
  tasks.reserve(count);
  for (size_t i = 0; i < count; ++i)
    tasks.push_back(pool.start([&task, i, out = &answered[i]] { *out = task(i) ? 1 : 0; }));
  uint64_t completed = 0, succeeded = 0;
  for (size_t i = 0; i < count; ++i) {
    try {
      tasks[i].get();
    } catch (...) {
      continue;
    }
    succeeded += answered[i] ? 1 : 0;
    send_mods_progress(app, ++completed, total);
  }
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
