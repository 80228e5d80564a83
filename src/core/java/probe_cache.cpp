/*
 * Keeps two maps apart: what the file held at construction, and what the current search has noted.
 * Lookups read the first and notes go into the second, so an answer noted now is not found until a
 * later cache loads the saved file. Saving writes the second map alone, so a hit must be noted
 * again or it drops out of the file.
 */
#include "java/probe_cache.h"

#include <sys/stat.h>

#include "util/fs.h"
#include "util/json.h"

namespace telvar::java {

namespace fs = std::filesystem;

std::optional<ExecutableStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  ExecutableStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  // Seconds are widened before the multiplication so the product is 64 bits: 2 s and 5 ns give
  // 2000000005.
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

namespace {

// A negative or fractional number counts as missing, just like an absent key.
std::optional<uint64_t> u64_at(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<int64_t> i64_at(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace

ProbeCache::ProbeCache(fs::path file) : file_(std::move(file)) {
  auto text = read_file(file_);
  if (!text) return;
  StrictJsonOptions opts;
  opts.top_must_be_object = true;
  auto json = parse_json_strict(*text, opts);
  if (!json) return;
  const Json* probes = json_array(*json, "probes");
  if (!probes) return;
  for (const Json& p : *probes) {
    if (!p.is_object()) continue;
    auto path = json_text(p, "path");
    auto device = u64_at(p, "device");
    auto inode = u64_at(p, "inode");
    auto size = u64_at(p, "size");
    auto mtime = i64_at(p, "mtimeNs");
    auto ctime = i64_at(p, "ctimeNs");
    auto major = u64_at(p, "major");
    // One bad field drops this entry alone. The range check must precede the narrowing below,
    // where 4294967296 would turn into 0.
    if (!path || !device || !inode || !size || !mtime || !ctime || !major || *major > UINT32_MAX) continue;
    stored_[*path] = Entry{{*device, *inode, *size, *mtime, *ctime}, static_cast<uint32_t>(*major)};
  }
}

// Takes no lock: `stored_` is filled in the constructor and not changed afterwards.
std::optional<uint32_t> ProbeCache::find(const std::string& path, const ExecutableStamp& stamp) const {
  auto it = stored_.find(path);
  if (it == stored_.end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second.major;
}

void ProbeCache::remember(const std::string& path, const ExecutableStamp& stamp, uint32_t major) {
  std::lock_guard lk(mu_);
  seen_[path] = Entry{stamp, major};
}

void ProbeCache::save() const {
  std::lock_guard lk(mu_);
  // Entries not noted again count as a difference: with A and B stored and only A noted, the file
  // is rewritten without B.
  if (seen_ == stored_) return;
  Json probes = Json::array();
  for (const auto& [path, e] : seen_) {
    probes.push_back(Json{{"path", path},
                          {"device", e.stamp.device},
                          {"inode", e.stamp.inode},
                          {"size", e.stamp.size},
                          {"mtimeNs", e.stamp.mtime_ns},
                          {"ctimeNs", e.stamp.ctime_ns},
                          {"major", e.major}});
  }
  (void)write_file_atomic(file_, dump(Json{{"probes", std::move(probes)}}, 2));
}

}  // namespace telvar::java
