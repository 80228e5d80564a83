// A synthetic game version of realistic shape, served from a loopback HTTP server: a version
// manifest, a version JSON, a client jar, an asset index with its objects (a few KB to several
// MB), libraries and native archives. File bodies are generated on the fly from a seed, so
// neither the server nor the generator holds them in memory (native archives excepted: they
// are small ZIP files built once).
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/digest.h"

namespace telvar::bench {

namespace fs = std::filesystem;

struct SyntheticFile {
  std::string path;  // on the server, from "/"
  std::string rel;   // where the launcher puts it below the game folder
  uint64_t size = 0;
  uint64_t seed = 0;
  std::string sha1;
  std::shared_ptr<const std::string> inline_body;  // documents and archives; else generated
  bool hashed_when_present = true;  // what the check of a complete folder reads and hashes
};

struct SyntheticShape {
  double scale = 1.0;  // 1.0: ~4,000 assets, ~70 libraries, a 25 MB client jar
  uint64_t seed = 20240601;
};

class SyntheticVersion {
 public:
  SyntheticVersion(const SyntheticShape& shape, const std::string& base_url);

  const std::string& id() const { return id_; }
  const std::vector<SyntheticFile>& files() const { return files_; }
  const SyntheticFile* find(const std::string& path) const;
  size_t asset_count() const { return assets_; }
  size_t library_count() const { return libraries_; }
  size_t native_archive_count() const { return natives_; }
  uint64_t total_bytes() const;

  // Fills `n` bytes of a generated body starting at `offset`.
  static void generate(uint64_t seed, uint64_t offset, char* out, size_t n);
  // Lower-case hex digest of the whole generated body of `size` bytes.
  static std::string digest(Hasher::Kind kind, uint64_t seed, uint64_t size);

 private:
  void add_generated(std::string path, std::string rel, uint64_t size, uint64_t seed);
  void add_inline(std::string path, std::string rel, std::string body, bool hashed);

  std::string id_ = "bench-1.0";
  std::vector<SyntheticFile> files_;
  std::unordered_map<std::string, size_t> by_path_;
  size_t assets_ = 0, libraries_ = 0, natives_ = 0;
};

// Serves a SyntheticVersion on 127.0.0.1 (random port) with an optional delay per request,
// counting the requests in flight. Over HTTPS when a certificate and key are given.
class SyntheticServer {
 public:
  SyntheticServer(const SyntheticShape& shape, int threads = 96, const std::string& cert_file = {},
                  const std::string& key_file = {});
  ~SyntheticServer();

  const std::string& base() const { return base_; }
  const SyntheticVersion& version() const { return *version_; }
  void set_delay_ms(int ms) { delay_ms_ = ms; }
  int max_in_flight() const { return max_in_flight_.load(); }
  void reset_counters();
  uint64_t requests() const { return requests_.load(); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string base_;
  std::unique_ptr<SyntheticVersion> version_;
  std::atomic<int> delay_ms_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::atomic<uint64_t> requests_{0};
};

}  // namespace telvar::bench
