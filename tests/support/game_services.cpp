#include "support/game_services.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace telvar::test {

GameServices::GameServices(int busy_threads)
    : meta("127.0.0.2", 8),
      old_meta("127.0.0.3", 8),
      launcher("127.0.0.4", 8),
      libraries("127.0.0.5", busy_threads),
      assets("127.0.0.6", busy_threads),
      mirror("127.0.0.7", busy_threads),
      fabric_meta("127.0.0.8", 8),
      fabric_maven("127.0.0.9", 8),
      forge("127.0.0.10", 8) {}

void GameServices::apply(Config& c) const {
  c.game_files.version_meta = meta.base();
  c.game_files.old_version_meta = old_meta.base();
  c.game_files.launcher = launcher.base();
  c.game_files.libraries = libraries.base();
  c.game_files.assets = assets.base();
  c.game_files.mirror = mirror.base();
  c.game_files.mirror_label = "https://mirror.example";
  c.loaders.fabric_meta = fabric_meta.base();
  c.loaders.fabric_maven = fabric_maven.base() + "/";
  c.loaders.forge_maven = forge.base();
}

size_t GameServices::total_requests() const {
  size_t n = 0;
  for (const FixtureServer* s : {&meta, &old_meta, &launcher, &libraries, &assets, &mirror, &fabric_meta,
                                 &fabric_maven, &forge})
    n += s->request_count();
  return n;
}

void InFlightGate::pass() {
  std::unique_lock lk(mu_);
  if (open_) return;
  if (++arrived_ == n_) {
    // Everyone expected is here: wait out the grace period (late extra arrivals wait with us).
    cv_.wait_for(lk, grace_, [&] { return open_; });
    open_ = true;
    cv_.notify_all();
    return;
  }
  if (!cv_.wait_for(lk, patience_, [&] { return open_; })) open_ = true;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  auto write_cb = [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, write_cb, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const ZipEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, e.name.c_str());
    bool folder = !e.name.empty() && e.name.back() == '/';
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : 0644);
    archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (!folder && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace telvar::test
