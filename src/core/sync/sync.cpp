#include "sync/sync.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "app_handle/app_handle.h"
#include "core.h"
#include "net/download.h"
#include "runtime/batch.h"
#include "sync/cleanup.h"
#include "sync/download.h"
#include "sync/manifest.h"
#include "sync/plan.h"
#include "util/errors.h"
#include "util/progress.h"

namespace telvar::sync {

namespace {

// One synchronisation per game folder at a time; later calls for a busy folder wait in turn.
class FolderLocks {
 public:
  void acquire(const std::string& key) {
    std::unique_lock lk(mu_);
    Slot& s = slots_[key];
    // Counted before the wait, so that release() does not erase the slot `s` refers to while this
    // thread sleeps.
    ++s.waiting;
    cv_.wait(lk, [&] { return !s.busy; });
    --s.waiting;
    s.busy = true;
  }
  void release(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = slots_.find(key);
    it->second.busy = false;
    // With nobody waiting the slot goes, which keeps the map from growing with each folder ever
    // synchronised.
    if (it->second.waiting == 0) slots_.erase(it);
    // One condition variable serves all folders. Waking a single thread could pick a waiter for
    // another folder, which would sleep again and leave the right one asleep.
    cv_.notify_all();
  }
  size_t waiting(const std::string& key) const {
    std::lock_guard lk(mu_);
    auto it = slots_.find(key);
    return it == slots_.end() ? 0 : it->second.waiting;
  }

 private:
  struct Slot {
    bool busy = false;
    size_t waiting = 0;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Slot> slots_;  // node-based: a waiter's reference stays valid
};

FolderLocks& folder_locks() {
  static FolderLocks locks;
  return locks;
}

// The same folder under every spelling ("game", "./game", a link to it).
std::string folder_key(const fs::path& game_dir) {
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists and only normalises the rest, so a
  // folder that is not there yet has a key too.
  fs::path p = fs::weakly_canonical(fs::absolute(game_dir, ec), ec);
  // Fallback by text alone: links stay unresolved, but "./game" and "game" still give one key.
  if (ec) p = fs::absolute(game_dir, ec).lexically_normal();
  return p.string();
}

// Not copyable, because a second destructor would release a lock that was taken once.
class FolderGuard {
 public:
  explicit FolderGuard(std::string key) : key_(std::move(key)) { folder_locks().acquire(key_); }
  ~FolderGuard() { folder_locks().release(key_); }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  std::string key_;
};

net::DownloaderOptions downloader_options(const Core& core) {
  net::DownloaderOptions o;
  o.client.user_agent = core.config.game_user_agent;
  o.client.connect_timeout = core.config.sync.connect;
  o.client.stall_timeout = core.config.sync.stall;
  o.client.follow_redirects = true;
  o.client.max_redirects = 10;
  // The game files' rate floor: a manifest or file answer that trickles fails its attempt.
  o.low_speed_bytes = core.config.limits.low_speed_bytes;
  o.low_speed_window = core.config.limits.low_speed_window;
  return o;
}

void emit(Core& core, const Json& payload) {
  // Without an app the event is dropped and the synchronisation goes on.
  if (core.app) core.app->emit(kProgressEvent, payload);
}

}  // namespace

Json sync_progress(const std::string& stage, uint64_t current, uint64_t total, const std::string& file) {
  Json j = Json::object();
  j["stage"] = stage;
  j["current"] = current;
  j["total"] = total;
  j["file"] = file;
  return j;
}

std::string download_stage(uint64_t done, uint64_t total) {
  // Integer division rounds down: 3 of 8 gives 300 / 8 = 37. A total of 0 reads as 100, which also
  // avoids dividing by zero.
  uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(100, done * 100 / total);
  return "Загрузка клиента: " + std::to_string(percent) + "% (" + std::to_string(done) + "/" + std::to_string(total) +
         ")";
}

size_t waiting_for_folder(const fs::path& game_dir) { return folder_locks().waiting(folder_key(game_dir)); }

Status sync_mods(Core& core, const std::string& game_dir_text, const std::string& manifest_url) {
  const fs::path game_dir(game_dir_text);
  {
    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (ec) return fail(os_error_text(ec));
  }
  // Taken once the folder exists, so that its links can be resolved for the key, and held until
  // return, clean-up included.
  FolderGuard guard(folder_key(game_dir));
  emit(core, sync_progress("Проверка файлов сборки...", 0, 0, ""));

  // One client for the manifest and every download of this synchronisation.
  const net::Downloader downloader(downloader_options(core));
  TRY(ClientManifest manifest,
      fetch_client_manifest(downloader.client(), manifest_url, core.config.sync.manifest_max_bytes));
  const size_t parallel = core.config.sync.parallel_downloads;
  // The check digests on every processor; the downloads keep to their own limit.
  const size_t digesters = std::max<size_t>(1, std::thread::hardware_concurrency());
  TRY(SyncPlan plan, plan_sync(game_dir, manifest, *core.profile, core.runtime.get(), digesters));

  if (!plan.jobs.empty()) {
    ProgressCounter done("download", plan.jobs.size(), [&core](const Progress& p) {
      emit(core, sync_progress(download_stage(p.done, p.total), p.done, p.total, p.item));
    });
    std::optional<Err> first_failure;  // of the job that ended first among the failed ones
    downloader.fetch_all(
        plan.jobs.size(), parallel,
        [&](size_t i) -> std::optional<net::DownloadRequest> {
          Result<net::DownloadRequest> req = sync_file_request(plan.jobs[i]);
          if (req.ok()) return std::move(*req);
          // A job that cannot be turned into a request is recorded like a failed download; an
          // earlier failure is kept.
          if (!first_failure) first_failure = req.take_error();
          return std::nullopt;
        },
        [&](size_t i, net::DownloadOutcome out) {
          Status s = finish_sync_file(plan.jobs[i], out, done);
          if (!s.ok() && !first_failure) first_failure = s.take_error();
        });
    if (first_failure) return std::move(*first_failure);
  }

  // Runs also when the plan had no jobs: files dropped from the manifest must go even if nothing
  // was downloaded.
  clean_up(game_dir, plan.expected);
  return ok_status();
}

}  // namespace telvar::sync
