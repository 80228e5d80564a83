/*
 * Builds a made-up game version as a list of served paths, each body known either by seed and size
 * or by its full text, and writes the list out below a folder. The constructor works from the
 * leaves up: bodies are hashed first, the asset index and version JSON quote those hashes, and the
 * manifest quotes the version JSON's, so that order must hold. A generated body depends only on
 * its seed and the byte position, so hashing and writing each run the generator afresh and still
 * agree. After construction the methods only read the list.
 */
#include "synthetic_version.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/profile.h"
#include "support/archive_builder.h"
#include "util/digest.h"
#include "util/json.h"

namespace telvar::bench {

namespace {

// Mixes a counter so that neighbouring inputs give unrelated words. Each step can be undone, so
// two different inputs never give the same output; the arithmetic wraps at 64 bits.
uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Log-uniform size between lo and hi bytes.
uint64_t log_uniform(std::mt19937_64& rng, double lo, double hi) {
  // Drawing the logarithm evenly makes each doubling of the size equally likely: between 2e3 and
  // 64e3, half of the draws fall below about 11.3 KB, the geometric mean, not below 33 KB.
  std::uniform_real_distribution<double> d(std::log(lo), std::log(hi));
  return static_cast<uint64_t>(std::exp(d(rng)));
}

std::string sha1_of_generated(uint64_t seed, uint64_t size) {
  return SyntheticVersion::digest(Hasher::Kind::Sha1, seed, size);
}

// A ZIP archive (stored entries) of native libraries for this system's profile.
std::string native_archive(uint64_t seed, int entries, const std::string& extension) {
  std::mt19937_64 rng(seed);
  test::ArchiveEntries items = {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"}};
  for (int i = 0; i < entries; ++i) {
    std::string data(log_uniform(rng, 40e3, 400e3), '\0');
    SyntheticVersion::generate(seed + i, 0, data.data(), data.size());
    items.push_back({"libnative" + std::to_string(seed % 1000) + "_" + std::to_string(i) + extension, std::move(data)});
  }
  test::ArchiveOptions options;
  options.stored = true;
  return test::make_archive(items, options);
}

}  // namespace

// The body is a row of 8-byte words, word k computed from the seed and k alone, so any offset can
// be entered without making what precedes it. For offset 13 and n 10, word is 1 and skip is 5:
// three bytes come from word 1, then seven from word 2.
void SyntheticVersion::generate(uint64_t seed, uint64_t offset, char* out, size_t n) {
  uint64_t word = offset / 8;
  size_t skip = static_cast<size_t>(offset % 8);
  size_t done = 0;
  while (done < n) {
    // The multiplier sets neighbouring seeds about 1.1e12 words apart in the counter, so their
    // bodies would share a stretch only at sizes of several terabytes.
    uint64_t v = splitmix64(seed * 0x100000001B3ull + word);
    const char* bytes = reinterpret_cast<const char*>(&v);
    size_t take = std::min<size_t>(8 - skip, n - done);
    std::copy(bytes + skip, bytes + skip + take, out + done);
    done += take;
    skip = 0;
    ++word;
  }
}

void SyntheticVersion::add_generated(std::string path, std::string rel, uint64_t size, uint64_t seed) {
  SyntheticFile f;
  f.path = std::move(path);
  f.rel = std::move(rel);
  f.size = size;
  f.seed = seed;
  f.sha1 = sha1_of_generated(seed, size);
  // The index is taken before the push, so it is the new file's position. An index stays right
  // when the vector grows, where a pointer would not.
  by_path_[f.path] = files_.size();
  files_.push_back(std::move(f));
}

void SyntheticVersion::add_inline(std::string path, std::string rel, std::string body, bool hashed) {
  SyntheticFile f;
  f.path = std::move(path);
  f.rel = std::move(rel);
  // Size and digest must be read before the body is moved into the shared string.
  f.size = body.size();
  f.sha1 = sha1_hex(body);
  f.inline_body = std::make_shared<const std::string>(std::move(body));
  f.hashed_when_present = hashed;
  by_path_[f.path] = files_.size();
  files_.push_back(std::move(f));
}

SyntheticVersion::SyntheticVersion(const SyntheticShape& shape, const std::string& base) {
  const platform::Profile& profile = platform::host_profile();
  // Two independent sequences: `rng` draws the sizes and kinds, while `seed` is counted up once
  // for each body so that no two list entries start from the same one.
  std::mt19937_64 rng(shape.seed);
  uint64_t seed = shape.seed;
  // The floor of 1 keeps every kind of file present at small scales: at 0.01 there are 40 assets,
  // while 0.64 libraries and 0.06 archives both end as 1. The jar's own floor of 64 KiB takes over
  // below a scale of about 0.0026.
  const size_t asset_count = std::max<size_t>(1, static_cast<size_t>(std::lround(4000 * shape.scale)));
  const size_t library_count = std::max<size_t>(1, static_cast<size_t>(std::lround(64 * shape.scale)));
  const size_t native_count = std::max<size_t>(1, static_cast<size_t>(std::lround(6 * shape.scale)));
  const uint64_t jar_size = std::max<uint64_t>(64 << 10, static_cast<uint64_t>(25e6 * shape.scale));

  // The client jar.
  const uint64_t jar_seed = ++seed;
  const std::string jar_sha1 = sha1_of_generated(jar_seed, jar_size);
  add_generated("/v1/objects/" + jar_sha1 + "/client.jar", "versions/" + id_ + "/" + id_ + ".jar", jar_size, jar_seed);

  // Assets: mostly small textures and sounds, some larger sounds, a few pieces of music; plus
  // language files of which only two are wanted.
  SortedJson objects = SortedJson::object();
  std::uniform_real_distribution<double> kind(0.0, 1.0);
  for (size_t i = 0; i < asset_count; ++i) {
    // One draw picks the class: 85% small, 13% medium and 2% large, the size then being drawn
    // within that class.
    double k = kind(rng);
    uint64_t size = k < 0.85   ? log_uniform(rng, 2e3, 64e3)
                    : k < 0.98 ? log_uniform(rng, 64e3, 1e6)
                               : log_uniform(rng, 1e6, 8e6);
    uint64_t s = ++seed;
    std::string hash = sha1_of_generated(s, size);
    std::string key = i == 0   ? "minecraft/lang/ru_ru.json"
                      : i == 1 ? "minecraft/lang/en_us.json"
                               : "minecraft/sounds/bench/" + std::to_string(i) + ".ogg";
    objects[key] = {{"hash", hash}, {"size", size}};
    // Objects are stored by content: a hash beginning "ab" is served from "/ab/" and placed in
    // "assets/objects/ab/".
    std::string xx = hash.substr(0, 2);
    add_generated("/" + xx + "/" + hash, "assets/objects/" + xx + "/" + hash, size, s);
  }
  // These languages stand in the index only. No file is added for them and their hash is that of a
  // short label, so a download of one would find nothing on the server.
  for (int i = 0; i < std::max(1, static_cast<int>(120 * shape.scale)); ++i) {
    objects["minecraft/lang/l" + std::to_string(i) + "_xx.json"] = {{"hash", sha1_hex("lang" + std::to_string(i))},
                                                                    {"size", 1000}};
  }
  assets_ = asset_count;
  // The text is fixed here because its digest goes into its own path and into the version JSON; a
  // later change to `objects` would reach neither.
  const std::string index = SortedJson{{"objects", objects}}.dump();
  const std::string index_sha1 = sha1_hex(index);
  add_inline("/v1/packages/" + index_sha1 + "/bench.json", "assets/indexes/bench.json", index, true);

  // Libraries: ordinary jars, some for another system only, and native archives.
  Json libraries = Json::array();
  for (size_t i = 0; i < library_count; ++i) {
    uint64_t size = log_uniform(rng, 20e3, 3e6);
    uint64_t s = ++seed;
    std::string name = "lib" + std::to_string(i);
    std::string path = "org/bench/" + name + "/1.0/" + name + "-1.0.jar";
    add_generated("/" + path, "libraries/" + path, size, s);
    // This reference is good only until the next file is added, which may move the vector's
    // contents.
    const SyntheticFile& f = files_.back();
    libraries.push_back(
        {{"name", "org.bench:" + name + ":1.0"},
         {"downloads",
          {{"artifact", {{"path", path}, {"url", base + "/" + path}, {"sha1", f.sha1}, {"size", size}}}}}});
    // Libraries 9, 19, 29 and so on get a twin whose rule allows only "osx". It has no served file
    // and is not counted in `libraries_`; 64 libraries give six twins.
    if (i % 10 == 9) {
      libraries.push_back({{"name", "org.bench:" + name + "-mac:1.0"},
                           {"downloads", {{"artifact", {{"path", "mac/" + path}, {"url", base + "/mac/" + path}}}}},
                           {"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})}});
    }
  }
  libraries_ = library_count;
  for (size_t i = 0; i < native_count; ++i) {
    std::string body = native_archive(++seed, 3, profile.native_extension);
    std::string path = "org/bench/natives" + std::to_string(i) + "/1.0/natives" + std::to_string(i) + "-1.0-" +
                       profile.natives_classifier + ".jar";
    add_inline("/" + path, "libraries/" + path, body, true);
    libraries.push_back({{"name", "org.bench:natives" + std::to_string(i) + ":1.0"},
                         {"downloads",
                          {{"classifiers",
                            {{profile.natives_classifier,
                              {{"path", path}, {"url", base + "/" + path}, {"sha1", files_.back().sha1}}}}}}}});
  }
  natives_ = native_count;

  Json version = {
      {"id", id_},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"assetIndex",
       {{"id", "bench"}, {"url", base + "/v1/packages/" + index_sha1 + "/bench.json"}, {"sha1", index_sha1}}},
      {"downloads",
       {{"client",
         {{"url", base + "/v1/objects/" + jar_sha1 + "/client.jar"}, {"sha1", jar_sha1}, {"size", jar_size}}}}},
      {"libraries", libraries},
  };
  const std::string version_text = dump(version, 2);
  const std::string version_sha1 = sha1_hex(version_text);
  const std::string version_path = "/v1/packages/" + version_sha1 + "/" + id_ + ".json";
  // Passing false marks the version JSON as a file that the check of a complete folder does not
  // hash.
  add_inline(version_path, "versions/" + id_ + "/" + id_ + ".json", version_text, false);

  Json manifest = {{"latest", {{"release", id_}}},
                   {"versions",
                    Json::array(
                        {{{"id", id_}, {"type", "release"}, {"url", base + version_path}, {"sha1", version_sha1}}})}};
  add_inline("/mc/game/version_manifest_v2.json", "", dump(manifest), false);
}

// Gives null for an unknown path; otherwise the pointer refers into this object's list and must
// not outlive it.
const SyntheticFile* SyntheticVersion::find(const std::string& path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : &files_[it->second];
}

uint64_t SyntheticVersion::total_bytes() const {
  uint64_t n = 0;
  for (const auto& f : files_) n += f.size;
  return n;
}

void SyntheticVersion::write_generated(const fs::path& path, uint64_t seed, uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string buf(1 << 20, '\0');
  // Works in 1 MiB pieces so that memory use does not grow with the file: 2.5 MiB takes three
  // rounds, the last of 512 KiB. A size of 0 leaves an empty file.
  for (uint64_t off = 0; off < size; off += buf.size()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - off));
    generate(seed, off, buf.data(), n);
    out.write(buf.data(), static_cast<std::streamsize>(n));
  }
  // A failed write leaves the stream in a failed state, so this one test also covers the writes in
  // the loop.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void SyntheticVersion::write_files(const fs::path& root) const {
  for (const SyntheticFile& f : files_) {
    // The leading slash has to go: joining an absolute path to `root` would discard `root`.
    const fs::path target = root / f.path.substr(1);
    if (!f.inline_body) {
      write_generated(target, f.seed, f.size);
      continue;
    }
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out.write(f.inline_body->data(), static_cast<std::streamsize>(f.inline_body->size())))
      throw std::runtime_error("cannot write " + target.string());
  }
}

std::string SyntheticVersion::digest(Hasher::Kind kind, uint64_t seed, uint64_t size) {
  Hasher h(kind);
  std::string buf(1 << 20, '\0');
  // Piece size has no effect on the result, since each piece continues at its own offset; the
  // digest is that of the file `write_generated` makes from the same seed and size.
  for (uint64_t off = 0; off < size; off += buf.size()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - off));
    generate(seed, off, buf.data(), n);
    h.update(buf.data(), n);
  }
  return h.hex_final();
}

}  // namespace telvar::bench
