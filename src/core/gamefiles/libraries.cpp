/*
 * Turns the `libraries` array of a version JSON into a plan, then carries that plan out on disk.
 * Planning filters each library by its rules and sorts what remains into class path entries,
 * native archives and downloads, without touching disk or network. install_libraries then fetches
 * the planned targets that need it and unpacks the native archives last, because extraction opens
 * files the downloads bring. The first failure it meets ends the step.
 */
#include "gamefiles/libraries.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "gamefiles/paths.h"
#include "runtime/batch.h"
#include "runtime/runtime.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::gamefiles {

// The last rule that applies decides. A bare allow followed by a disallow for the profile's OS
// name gives false; with another OS name in the second rule the result stays true. A non-empty
// list in which no rule applies refuses the library, since `allowed` starts as false.
bool library_rules_allow(const Json* rules, const platform::Profile& profile) {
  if (!rules || !rules->is_array() || rules->empty()) return true;
  bool allowed = false;
  for (const Json& rule : *rules) {
    // A missing action counts as "allow"; any other text than "allow" forbids.
    const bool allow = json_text(rule, "action").value_or("allow") == "allow";
    const Json* os = json_member(rule, "os");
    if (!os) {
      allowed = allow;
    } else if (json_text(*os, "name") == profile.rule_os_name) {
      allowed = allow;
    }
  }
  return allowed;
}

std::optional<std::string> maven_path(std::string_view name) {
  std::vector<std::string> parts = split(name, ':');
  if (parts.size() < 3) return std::nullopt;
  const std::string& artifact = parts[1];
  const std::string& version = parts[2];
  // Dots become folders in the group only: "org.ow2.asm:asm:9.6" gives
  // "org/ow2/asm/asm/9.6/asm-9.6.jar".
  std::string path = replace_all(parts[0], ".", "/") + "/" + artifact + "/" + version + "/" + artifact + "-" + version +
                     ".jar";
  if (!is_safe_relative_path(path)) return std::nullopt;
  return path;
}

LibraryPlan plan_libraries(const Json& version_json, const fs::path& libraries_dir, const platform::Profile& profile) {
  LibraryPlan plan;
  std::unordered_set<std::string> planned;
  auto plan_download = [&](std::string url, const fs::path& target, std::optional<std::string> sha1,
                           std::optional<uint64_t> size) {
    // A repeated target drops only the second download with its URL and digest. The caller still
    // lists the path, so a library named twice stays twice in the class path.
    if (!planned.insert(target.native()).second) return;
    plan.downloads.push_back({std::move(url), target, std::move(sha1), size});
  };
  // An artifact or native archive record: planned when its `path` and `url` are usable.
  auto plan_record = [&](const Json& record) -> std::optional<fs::path> {
    auto path = safe_relative_text(record, "path");
    auto url = json_text(record, "url");
    if (!path || !url) return std::nullopt;
    fs::path target = libraries_dir / *path;
    plan_download(*url, target, json_text(record, "sha1"), json_size(record, "size"));
    return target;
  };

  const Json* libraries = json_array(version_json, "libraries");
  if (!libraries) return plan;
  for (const Json& lib : *libraries) {
    if (!library_rules_allow(json_array(lib, "rules"), profile)) continue;
    const Json* downloads = json_object(lib, "downloads");
    const Json* artifact = downloads ? json_object(*downloads, "artifact") : nullptr;
    // The Maven name is a fallback for libraries without an artifact object; an artifact whose
    // path or URL is unusable does not lead to it.
    if (artifact) {
      if (auto target = plan_record(*artifact)) plan.class_path.push_back(*target);
    } else if (auto name = json_text(lib, "name")) {
      if (auto mp = maven_path(*name)) {
        fs::path target = libraries_dir / *mp;
        // Only a repository URL makes this jar a download, and then one without digest or size.
        // The class path entry is added either way.
        if (auto repo = json_text(lib, "url")) {
          std::string base = *repo;
          while (!base.empty() && base.back() == '/') base.pop_back();
          plan_download(base + "/" + *mp, target, std::nullopt, std::nullopt);
        }
        plan.class_path.push_back(target);
      }
    }
    // Looked at independently of the artifact, so one library can add both a class path jar and a
    // native archive.
    const Json* classifiers = downloads ? json_object(*downloads, "classifiers") : nullptr;
    const Json* natives = classifiers ? json_object(*classifiers, profile.natives_classifier) : nullptr;
    if (natives) {
      if (auto target = plan_record(*natives)) plan.native_archives.push_back(*target);
    }
  }
  return plan;
}

bool native_entry_wanted(std::string_view name, bool is_folder, const platform::Profile& profile) {
  return !is_folder && ends_with(name, profile.native_extension) && is_safe_relative_path(name);
}

Result<Libraries> install_libraries(const StepContext& step, const Json& version_json) {
  TRY_STATUS(check_game_version(step.version));
  Core& core = step.core;
  StepDownloads downloads(step);
  const fs::path libraries_dir = step.game_dir / "libraries";
  const fs::path natives_dir = step.game_dir / "natives" / step.version;
  TRY_STATUS(create_folder(libraries_dir));
  TRY_STATUS(create_folder(natives_dir));

  LibraryPlan plan = plan_libraries(version_json, libraries_dir, *core.profile);
  // `present`, `needed` and `plan.downloads` share their indexes; the loop below relies on that to
  // pair each answer with its download.
  std::vector<std::pair<fs::path, std::optional<std::string>>> present;
  present.reserve(plan.downloads.size());
  for (const PlannedDownload& d : plan.downloads) present.emplace_back(d.target, d.sha1);
  const std::vector<bool> needed = files_needing_download(core.runtime.get(), present);
  std::vector<LibraryDownload> jobs;
  for (size_t i = 0; i < plan.downloads.size(); ++i) {
    if (!needed[i]) continue;
    PlannedDownload& d = plan.downloads[i];
    LibraryDownload job;
    job.url = std::move(d.url);
    job.target = std::move(d.target);
    job.sha1 = std::move(d.sha1);
    job.size = d.size;
    jobs.push_back(std::move(job));
  }

  if (!jobs.empty()) {
    // The jobs hold a pointer to this counter, so it has to outlive the download_libraries call.
    ProgressCounter counter("libraries", jobs.size(), step.progress);
    for (LibraryDownload& job : jobs) {
      job.use_mirror = step.use_mirror;
      job.counter = &counter;
    }
    std::vector<std::string> failures;  // in the order the jobs ended
    download_libraries(core.config, downloads->files, jobs, failures);
    // The failure that ended first is reported, which need not belong to the first library in the
    // list.
    if (!failures.empty()) return fail(failures.front());
  }

  // Runs also when nothing was downloaded, so native files missing from the folder come back;
  // those present are skipped.
  for (const fs::path& archive : plan.native_archives) {
    TRY_STATUS(extract_natives(archive, natives_dir, *core.profile));
  }
  return Libraries{std::move(plan.class_path), natives_dir};
}

}  // namespace telvar::gamefiles
