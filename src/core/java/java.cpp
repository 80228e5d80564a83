#include "java/java.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "data_folder.h"
#include "java/probe_cache.h"
#include "platform/platform.h"
#include "runtime/batch.h"
#include "settings/settings.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::java {

namespace fs = std::filesystem;

std::optional<uint32_t> parse_version_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

uint32_t required_java_major(std::string_view game_version) {
  std::vector<std::string> parts = split(game_version, '.');
  if (parts.size() < 2) return 8;
  auto first = parse_version_number(parts[0]);
  bool first_passes = !(first && *first == 0);
  if (!first_passes) return 8;
  uint32_t minor = parse_version_number(parts[1]).value_or(0);
  bool patch_at_least_5 = false;
  if (parts.size() >= 3) {
    auto patch = parse_version_number(parts[2]);
    patch_at_least_5 = patch && *patch >= 5;
  }
  if (minor >= 21 || (minor == 20 && patch_at_least_5)) return 21;
  if (minor >= 18) return 17;
  if (minor == 17) return 16;
  return 8;
}

// The first `version "X"` with a non-empty X, the way the pattern `version "([^"]+)"` finds it
// (X may span lines). Searched by hand: output of any length costs no recursion.
static std::optional<std::string_view> version_text(std::string_view output) {
  static constexpr std::string_view kLead = "version \"";
  size_t from = 0;
  while (true) {
    size_t at = output.find(kLead, from);
    if (at == std::string_view::npos) return std::nullopt;
    size_t start = at + kLead.size();
    size_t close = output.find('"', start);
    if (close == std::string_view::npos) return std::nullopt;  // no later start can close either
    if (close > start) return output.substr(start, close - start);
    from = at + 1;
  }
}

std::optional<uint32_t> java_major_from_output(std::string_view output) {
  auto version = version_text(output);
  if (!version) return std::nullopt;
  std::vector<std::string> parts = split(*version, '.');
  if (parts[0] == "1") {
    if (parts.size() < 2) return std::nullopt;
    return parse_version_number(parts[1]);
  }
  return parse_version_number(parts[0]);
}

const JavaSearchProfile& java_search_profile(const platform::Profile& profile) {
  static const JavaSearchProfile windows_search{
      "bin\\javaw.exe",
      '\\',
      {"JAVA_HOME", "JDK_HOME"},
      {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"},
      {"Java", "Eclipse Adoptium", "Microsoft", "Zulu", "BellSoft", "Amazon Corretto", "Temurin"},
      {},
      ProgramSearch::Where,
      "javaw",
  };
  static const JavaSearchProfile linux_search{
      "bin/java", '/', {"JAVA_HOME", "JDK_HOME"}, {}, {}, {"/usr/lib/jvm"}, ProgramSearch::PathScan, "java",
  };
  return profile.os == platform::Os::Windows ? windows_search : linux_search;
}

static std::string join_text(const std::string& base, const std::string& name, char sep) {
  if (base.empty()) return name;
  char last = base.back();
  if (last == sep || last == '/' || (sep == '\\' && last == '\\')) return base + name;
  return base + sep + name;
}

std::vector<std::string> java_candidate_folders(const JavaSearchProfile& sp, const EnvLookup& env,
                                                const std::string& runtime_folder) {
  std::vector<std::string> out;
  for (const auto& var : sp.home_variables)
    if (auto v = env(var)) out.push_back(*v);
  for (const auto& var : sp.vendor_root_variables) {
    auto root = env(var);
    if (!root) continue;
    for (const auto& vendor : sp.vendor_folders) out.push_back(join_text(*root, vendor, sp.separator));
  }
  for (const auto& folder : sp.system_folders) out.push_back(folder);
  out.push_back(runtime_folder);
  return out;
}

std::vector<std::string> parse_where_output(std::string_view output) {
  std::vector<std::string> out;
  for (auto& line : split(utf8_lossy(output), '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string path = trim_unicode(line);
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

std::vector<fs::path> scan_path_for(std::string_view path_value, const std::string& name) {
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  for (const auto& dir : split(path_value, ':')) {
    // Empty and relative entries would name whatever folder the launcher happens to run in.
    if (dir.empty() || dir.front() != '/') continue;
    std::error_code ec;
    fs::path found = fs::canonical(fs::path(dir) / name, ec);
    if (ec) continue;
    if (seen.insert(found).second) out.push_back(found);
  }
  return out;
}

bool is_java_executable_name(const platform::Profile& profile, std::string_view name) {
  if (profile.os == platform::Os::Windows)
    return equals_ignore_ascii_case(name, "java.exe") || equals_ignore_ascii_case(name, "javaw.exe");
  return name == "java";
}

bool is_partial_runtime_name(std::string_view name) {
  return starts_with(name, ".java-") && name.find(".partial-") != std::string_view::npos;
}

std::optional<JavaInstallation> probe_java(Core& core, const fs::path& path) {
  if (!path_exists(path)) return std::nullopt;
  auto captured = core.platform->run_captured(path, {"-version"}, core.config.limits.java_probe);
  if (!captured.ok() || captured->timed_out) return std::nullopt;
  std::string joined = utf8_lossy(captured->err) + "\n" + utf8_lossy(captured->out);
  auto major = java_major_from_output(joined);
  if (!major) return std::nullopt;
  return JavaInstallation{path_to_string_lossy(path), *major};
}

namespace {

// Candidates are gathered in search order first and then probed side by side: each probe is a
// process start of its own, and running them one after another would make every launch wait for
// all of them in turn. The list is then folded in search order, so the first find per major still
// wins exactly as if the probes had run one by one. An executable that is unchanged since an
// earlier launch probed it answers from the probe cache without being started.
class InstallationList {
 public:
  explicit InstallationList(Core& core) : core_(core), cache_(data_dir(core.config) / "java-probes.json") {}
  void offer(const fs::path& path) { candidates_.push_back(path); }
  std::vector<JavaInstallation> take_sorted() {
    std::vector<std::optional<JavaInstallation>> found(candidates_.size());
    // The cache answers most candidates at the cost of a stat; only the rest are started, side
    // by side, so that a launch with nothing to probe starts no runner at all.
    std::vector<size_t> to_probe;
    for (size_t i = 0; i < candidates_.size(); ++i) {
      if (!answer_remembered(candidates_[i], found[i])) to_probe.push_back(i);
    }
    runtime::run_limited(core_.runtime.get(), to_probe.size(), kProbesAtOnce, [&](size_t k) {
      const size_t i = to_probe[k];
      found[i] = probe_java_at(candidates_[i]);
    });
    cache_.save();

    std::vector<JavaInstallation> list;
    for (auto& f : found) {
      if (!f) continue;
      bool have_major = false;
      for (const auto& have : list) have_major = have_major || have.major == f->major;
      if (!have_major) list.push_back(std::move(*f));
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.major > b.major; });
    return list;
  }

 private:
  static constexpr size_t kProbesAtOnce = 8;

  // True when `path` needs no probe: nothing is there (`found` stays empty), or the cache holds
  // the answer for the file as it is now.
  bool answer_remembered(const fs::path& path, std::optional<JavaInstallation>& found) {
    auto stamp = stamp_of(path);
    if (!stamp) return true;  // nothing there: no probe
    const std::string text = path_to_string_lossy(path);
    auto major = cache_.find(text, *stamp);
    if (!major) return false;
    cache_.remember(text, *stamp, *major);
    found = JavaInstallation{text, *major};
    return true;
  }

  std::optional<JavaInstallation> probe_java_at(const fs::path& path) {
    auto stamp = stamp_of(path);
    if (!stamp) return std::nullopt;  // gone since it was looked at
    const std::string text = path_to_string_lossy(path);
    auto probed = probe_java(core_, path);
    // Only an answer that named a version is kept; and only when the file did not change
    // while it ran.
    if (probed && stamp_of(path) == stamp) cache_.remember(text, *stamp, probed->major);
    return probed;
  }

  Core& core_;
  ProbeCache cache_;
  std::vector<fs::path> candidates_;
};

}  // namespace

std::vector<JavaInstallation> find_java_installations(Core& core) {
  return find_java_installations(core, java_search_profile(*core.profile));
}

std::vector<JavaInstallation> find_java_installations(Core& core, const JavaSearchProfile& sp) {
  InstallationList list(core);
  std::string runtime = path_to_string_lossy(settings::game_dir(core.config) / "runtime");
  auto env = [&core](const std::string& name) { return core.platform->env(name); };
  const fs::path executable(sp.executable);

  for (const auto& folder_text : java_candidate_folders(sp, env, runtime)) {
    fs::path folder(folder_text);
    if (!path_exists(folder)) continue;
    list.offer(folder / executable);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || type_ec) continue;
      // A runtime still being unpacked (or left by an interrupted one) is not an installation.
      if (is_partial_runtime_name(it->path().filename().native())) continue;
      subfolders.push_back(it->path());
    }
    for (const auto& sub : subfolders) list.offer(sub / executable);
  }

  if (sp.program_search == ProgramSearch::Where) {
    auto captured = core.platform->run_captured("where", {sp.program_name}, core.config.limits.java_probe);
    if (captured.ok() && !captured->timed_out)
      for (const auto& line : parse_where_output(captured->out)) list.offer(fs::path(line));
  } else if (auto path_value = core.platform->env("PATH")) {
    for (const auto& found : scan_path_for(*path_value, sp.program_name)) list.offer(found);
  }
  return list.take_sorted();
}

static bool walk_for_java(const fs::path& folder, const platform::Profile& profile, fs::path& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path& p = it->path();
    std::error_code type_ec;
    fs::file_status own = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(own)) {
      if (walk_for_java(p, profile, found)) return true;
      continue;
    }
    std::string name = p.filename().native();
    if (!is_valid_utf8(name) || !is_java_executable_name(profile, name)) continue;
    if (p.parent_path().filename() != "bin") continue;
    if (fs::is_regular_file(p, type_ec) && !type_ec) {
      found = p;
      return true;
    }
  }
  return false;
}

std::optional<fs::path> find_java_executable(const fs::path& folder, const platform::Profile& profile) {
  if (!path_exists(folder)) return std::nullopt;
  fs::path found;
  if (walk_for_java(folder, profile, found)) return found;
  return std::nullopt;
}

FoundJava find_installed_java(Core& core, const std::string& game_version) {
  FoundJava out{std::nullopt, required_java_major(game_version)};
  for (const auto& inst : find_java_installations(core)) {
    if (inst.major >= out.required_major) {
      out.path = inst.path;
      break;
    }
  }
  return out;
}

std::string adoptium_request_path(const platform::Profile& profile, uint32_t major) {
  return "/v3/assets/latest/" + std::to_string(major) + "/hotspot?os=" + profile.adoptium_os +
         "&architecture=x64&image_type=jdk";
}

std::string java_archive_file_name(const platform::Profile& profile, const Json& package) {
  if (auto name = json_text(package, "name"); name && is_safe_component(*name)) return *name;
  return profile.java_archive_name;
}

ArchiveKind java_archive_kind(const platform::Profile& profile, std::string_view file_name) {
  std::string lower = to_lower_ascii(file_name);
  if (ends_with(lower, ".zip")) return ArchiveKind::Zip;
  if (ends_with(lower, ".tar.gz") || ends_with(lower, ".tgz")) return ArchiveKind::TarGz;
  return profile.os == platform::Os::Windows ? ArchiveKind::Zip : ArchiveKind::TarGz;
}

}  // namespace telvar::java
