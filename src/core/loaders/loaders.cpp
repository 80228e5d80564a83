/*
 * Downloads version lists, reduces them to plain strings and builds the preview of a choice. Both
 * loader fetchers use the same client limits and the same sort, so the first entry is the greatest
 * version, which preview_version relies on when none was chosen. Failures before the response
 * headers carry a different message from those while reading or parsing the body. No list is kept
 * between calls, so each lookup asks the server again.
 */
#include "loaders/loaders.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "util/text.h"

namespace telvar::loaders {

namespace {

// A piece of a loader version as a signed 64-bit number: an optional sign, then digits only.
std::optional<int64_t> piece_number(std::string_view p) {
  bool negative = false;
  if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
    negative = p.front() == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return std::nullopt;
  // One other character rejects the whole piece: "0-beta" is no number, not 0.
  for (char ch : p)
    if (ch < '0' || ch > '9') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), magnitude);
  // Digits too many for 64 bits end up here and the piece counts as no number.
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // The negative side reaches one further: 9223372036854775808 fits only with a minus. INT64_MIN
    // is returned directly because that magnitude has no positive int64_t to negate.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::vector<int64_t> version_numbers(std::string_view v) {
  std::vector<int64_t> out;
  for (const std::string& piece : split(v, '.')) {
    // A dropped piece leaves no gap: "1.x.5" becomes {1, 5}, so the 5 is compared in second
    // position.
    if (auto n = piece_number(piece)) out.push_back(*n);
  }
  return out;
}

}  // namespace

std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b) {
  std::vector<int64_t> na = version_numbers(a);
  std::vector<int64_t> nb = version_numbers(b);
  for (size_t i = 0; i < std::max(na.size(), nb.size()); ++i) {
    int64_t x = i < na.size() ? na[i] : 0;
    int64_t y = i < nb.size() ? nb[i] : 0;
    // The first differing number decides: "47.10.0" is above "47.9.3" because 10 > 9, although
    // plain text order would say the opposite.
    if (x != y) return x <=> y;
  }
  // Equal numbers do not mean equal texts: "1.0" and "1.0.0" tie above, and the byte order then
  // puts "1.0.0" higher. Only identical texts compare equal.
  return a <=> b;
}

void sort_loader_versions(std::vector<std::string>& versions) {
  // The comparison is strict, as std::stable_sort requires: equal entries must answer false in
  // both directions.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const std::string& a, const std::string& b) { return compare_loader_versions(a, b) > 0; });
}

net::ClientOptions list_client_options(const Config& c) {
  net::ClientOptions o;
  o.connect_timeout = c.limits.lists_connect;
  o.total_timeout = c.limits.lists_total;
  o.follow_redirects = true;
  return o;
}

Result<std::vector<std::string>> get_versions(const Config& c) {
  net::Client client(list_client_options(c));
  net::Outcome out = client.get(c.game_files.version_meta + "/mc/game/version_manifest_v2.json");
  if (!out.ok() && !out.error->after_headers) return fail("mojang manifest alinamadi: " + out.error_text());
  if (!out.ok()) return fail("mojang manifest json hatasi: " + out.error_text());
  auto manifest = parse_json(out.response.body);
  if (!manifest.ok()) return fail("mojang manifest json hatasi: " + manifest.error());
  std::vector<std::string> ids;
  // A manifest without a "versions" array gives an empty list, not a failure.
  if (const Json* versions = json_array(*manifest, "versions")) {
    for (const Json& v : *versions) {
      auto id = json_text(v, "id");
      if (json_text(v, "type") == "release" && id) ids.push_back(std::move(*id));
    }
  }
  return ids;
}

Result<std::vector<std::string>> fetch_fabric_loader_versions(const Config& c, const std::string& mc_version) {
  net::Client client(list_client_options(c));
  net::Outcome out = client.get(c.loaders.fabric_meta + "/v2/versions/loader/" + mc_version);
  if (!out.ok() && !out.error->after_headers) return fail("fabric surumleri alinamadi: " + out.error_text());
  if (!out.ok()) return fail("fabric json hatasi: " + out.error_text());
  auto list = parse_json(out.response.body);
  if (!list.ok()) return fail("fabric json hatasi: " + list.error());
  std::vector<std::string> versions;
  // Valid JSON of another shape gives an empty list; entries without a `loader` object or its
  // version text are skipped.
  if (list->is_array()) {
    for (const Json& entry : *list) {
      const Json* loader = json_object(entry, "loader");
      if (!loader) continue;
      if (auto v = json_text(*loader, "version")) versions.push_back(std::move(*v));
    }
  }
  sort_loader_versions(versions);
  return versions;
}

std::vector<std::string> forge_versions_in_metadata(std::string_view metadata, const std::string& mc_version) {
  // Every "<version>([^<]+)</version>" in the text, read without an XML parser.
  static constexpr std::string_view kOpen = "<version>";
  static constexpr std::string_view kClose = "</version>";
  // The dash is part of the match: for "1.20", "1.20-46.0.1" yields "46.0.1", while
  // "1.20.1-47.2.0" is left out.
  const std::string prefix = mc_version + "-";
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t open = metadata.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    size_t start = open + kOpen.size();
    size_t end = metadata.find('<', start);
    // Without a further "<" no closing tag can follow, so the scan is over.
    if (end == std::string_view::npos) break;
    if (end == start || metadata.substr(end, kClose.size()) != kClose) {
      // An empty value or one followed by another tag is no match. The search resumes just behind
      // this "<", so in "<version><version>1.20-46.0.1</version>" the second opening tag is still
      // found.
      pos = open + 1;
      continue;
    }
    std::string_view capture = metadata.substr(start, end - start);
    if (starts_with(capture, prefix)) out.emplace_back(capture.substr(prefix.size()));
    pos = end + kClose.size();
  }
  return out;
}

Result<std::vector<std::string>> fetch_forge_versions(const Config& c, const std::string& mc_version) {
  net::Client client(list_client_options(c));
  net::Outcome out = client.get(c.loaders.forge_maven + "/maven/net/minecraftforge/forge/maven-metadata.xml");
  if (!out.ok() && !out.error->after_headers) return fail("forge metadata alinamadi: " + out.error_text());
  if (!out.ok()) return fail("forge text okunamadi: " + out.error_text());
  // The converted text is a temporary that lives until the call returns; the results are strings
  // of their own and do not point into it.
  std::vector<std::string> versions = forge_versions_in_metadata(utf8_lossy(out.response.body), mc_version);
  sort_loader_versions(versions);
  return versions;
}

Result<std::vector<std::string>> get_loader_versions(const Config& c, const std::string& mc_version,
                                                     const std::string& loader) {
  const std::string l = to_lower_unicode(loader);
  if (l == "forge") return fetch_forge_versions(c, mc_version);
  if (l == "fabric") return fetch_fabric_loader_versions(c, mc_version);
  return std::vector<std::string>{};
}

namespace {

Result<std::string> required_text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

// Accepts the options by position (loader, mcVersion, loaderVersion) or by name. An array must
// hold all three elements, though the last may be null; an object may leave out loaderVersion, and
// its unknown keys are ignored.
Result<PreviewOptions> read_preview_options(const Json& value) {
  PreviewOptions o;
  if (value.is_array()) {
    constexpr size_t kFields = 3;
    auto missing = [&](size_t i) {
      return fail("invalid length " + std::to_string(i) + ", expected struct PreviewOptions with 3 elements");
    };
    // Length checks alternate with the reads so that the earliest problem is reported: [5] fails
    // on the type of element 0, not on the missing element 1.
    if (value.size() < 1) return missing(0);
    TRY(o.loader, required_text(value[0]));
    if (value.size() < 2) return missing(1);
    TRY(o.mcVersion, required_text(value[1]));
    if (value.size() < 3) return missing(2);
    TRY(o.loaderVersion, optional_text(value[2]));
    if (value.size() > kFields) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return o;
  }
  if (!value.is_object()) return fail(invalid_type(value, "struct PreviewOptions"));
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  // Sorted keys make the reported error independent of the object's order: with several bad
  // values, `loader` is named first, then `loaderVersion`, then `mcVersion`.
  std::sort(keys.begin(), keys.end());
  bool has_loader = false, has_mc = false;
  for (const std::string& k : keys) {
    const Json& v = value.at(k);
    if (k == "loader") {
      TRY(o.loader, required_text(v));
      has_loader = true;
    } else if (k == "mcVersion") {
      TRY(o.mcVersion, required_text(v));
      has_mc = true;
    } else if (k == "loaderVersion") {
      TRY(o.loaderVersion, optional_text(v));
    }
  }
  if (!has_loader) return fail("missing field `loader`");
  if (!has_mc) return fail("missing field `mcVersion`");
  return o;
}

Json version_preview_json(const VersionPreview& p) {
  Json j = Json::object();
  j["label"] = p.label;
  // The key is written even without a version, as null.
  j["loaderVersion"] = p.loaderVersion ? Json(*p.loaderVersion) : Json(nullptr);
  j["available"] = p.available;
  return j;
}

VersionPreview preview_version(const Config& c, const PreviewOptions& options) {
  const std::string loader = to_lower_unicode(options.loader);
  const std::string& mc = options.mcVersion;
  std::optional<std::string> lv = options.loaderVersion;
  // A version given by the caller is used as it is, with no lookup. Otherwise the first list entry
  // is taken, and a failed or empty list leaves `lv` unset.
  if (!lv && (loader == "fabric" || loader == "forge")) {
    auto list = loader == "fabric" ? fetch_fabric_loader_versions(c, mc) : fetch_forge_versions(c, mc);
    if (list.ok() && !list->empty()) lv = list->front();
  }
  VersionPreview p;
  p.loaderVersion = lv;
  if (loader == "vanilla") {
    p.label = "Vanilla " + mc;
    p.available = true;
  } else if (loader == "fabric" || loader == "forge") {
    const std::string name = loader == "fabric" ? "Fabric " : "Forge ";
    // With "0.15.11" the label reads "Fabric 1.20.1 (0.15.11)"; without a version it is "Fabric
    // 1.20.1" and the choice is marked unavailable.
    p.label = lv ? name + mc + " (" + *lv + ")" : name + mc;
    p.available = lv.has_value();
  } else {
    // Any other loader is never looked up, so it is available only if the caller named a version.
    p.label = mc;
    p.available = lv.has_value();
  }
  return p;
}

}  // namespace telvar::loaders
