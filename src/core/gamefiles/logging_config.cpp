/*
 * Reads the client logging entry of a version JSON, fetches the file it names and answers the JVM
 * option that points to it.
 */
#include <optional>
#include <string>

#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "gamefiles/paths.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::gamefiles {

Result<std::optional<std::string>> ensure_logging_config(const StepContext& step, const Json& version_json) {
  const Json* logging = json_object(version_json, "logging");
  const Json* client = logging ? json_object(*logging, "client") : nullptr;
  // A missing or incomplete description is success without a value, so the launch goes on without
  // the option; only a failed download is a failure.
  if (!client) return std::optional<std::string>();
  auto argument = json_text(*client, "argument");
  const Json* file = json_object(*client, "file");
  if (!argument || !file) return std::optional<std::string>();
  auto id = json_text(*file, "id");
  auto url = json_text(*file, "url");
  // The id names the file in the game folder: one plain name, nothing that leads elsewhere.
  if (!id || !is_safe_component(*id) || !url) return std::optional<std::string>();

  const fs::path target = step.game_dir / "assets" / "log_configs" / *id;
  StepDownloads downloads(step);
  TRY_STATUS(download_file(step.core.config, downloads->files, *url, target, json_text(*file, "sha1"), step.use_mirror,
                           json_size(*file, "size")));
  // An argument "-Dcfg=${path}" becomes "-Dcfg=" followed by the target's path, with no quotes
  // added.
  return std::optional<std::string>(replace_all(*argument, "${path}", path_to_string_lossy(target)));
}

}  // namespace telvar::gamefiles
