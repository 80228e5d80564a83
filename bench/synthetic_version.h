// A synthetic game version of realistic shape, written out as a web server's document root: a
// version manifest, a version JSON, a client jar, an asset index with its objects (a few KB to
// several MB), libraries and native archives. File bodies are generated from a seed, so the
// generator holds none in memory (native archives excepted: they are small ZIP files built once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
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
  bool hashed_when_present = true;                 // what the check of a complete folder reads and hashes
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

  // Writes every file below `root` at its path on the server.
  void write_files(const fs::path& root) const;

  // Fills `n` bytes of a generated body starting at `offset`.
  static void generate(uint64_t seed, uint64_t offset, char* out, size_t n);
  // Writes the generated body of `size` bytes to `path` (its folders made).
  static void write_generated(const fs::path& path, uint64_t seed, uint64_t size);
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

}  // namespace telvar::bench
