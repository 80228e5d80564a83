// Java runtimes: the major version a game needs, the installations on this computer, and the
// launcher's own runtime installed below the game folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "platform/profile.h"
#include "util/json.h"
#include "util/progress.h"
#include "util/result.h"

namespace telvar::java {

uint32_t required_java_major(std::string_view game_version);

struct JavaInstallation {
  std::string path;
  uint32_t major;
};

struct FoundJava {
  std::optional<std::string> path;  // an installed Java new enough, or none
  uint32_t required_major;
};

// Searches the computer (and the game folder's runtime folder) for a Java new enough.
FoundJava find_installed_java(Core& core, const std::string& game_version);
// Installs the launcher's own runtime of `major` below the game folder (or finds it there);
// reports its steps to `progress` (stages "java-info", "java-download" with the archive's size
// as total, "java-unpack", "java-installed"; item: the major version). Answers the Java
// executable's path.
Result<std::string> install_java(Core& core, uint32_t major, const ProgressSink& progress = {});

// --- Version texts ---------------------------------------------------------------------------

// A version part read as a number: an optional "+" and one or more decimal digits that fit 32
// bits. Anything else (empty, blanks, letters, a sign "-") is not a number.
std::optional<uint32_t> parse_version_number(std::string_view part);
// The major version in the output of `java -version` (error output, a line feed, standard
// output): the first `version "..."` text, "1.x" read as x. None without a readable version.
std::optional<uint32_t> java_major_from_output(std::string_view output);

// --- Where Java is looked for on each system (plain data, so both profiles test anywhere) -----

enum class ProgramSearch {
  Where,     // run `where {name}` and read one path a line (Windows)
  PathScan,  // every `{name}` in the folders of PATH, resolved (Linux)
};

struct JavaSearchProfile {
  std::string executable;                          // below a Java folder: "bin\\javaw.exe" / "bin/java"
  char separator;                                  // of the profile's paths
  std::vector<std::string> home_variables;         // each names one Java folder
  std::vector<std::string> vendor_root_variables;  // each names a folder that holds vendor folders
  std::vector<std::string> vendor_folders;         // joined to each vendor root
  std::vector<std::string> system_folders;         // fixed folders (searched like vendor folders)
  ProgramSearch program_search;
  std::string program_name;  // "javaw" / "java"
};

const JavaSearchProfile& java_search_profile(const platform::Profile& profile);

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The candidate folders in search order: the home variables, every vendor folder below every
// vendor root that is set, the system folders, then the runtime folder.
std::vector<std::string> java_candidate_folders(const JavaSearchProfile& sp, const EnvLookup& env,
                                                const std::string& runtime_folder);
// The paths in the output of `where`: one a line, trimmed, blank lines dropped.
std::vector<std::string> parse_where_output(std::string_view output);
// Every `name` in the absolute folders of a PATH value, in order, links resolved, each once.
std::vector<std::filesystem::path> scan_path_for(std::string_view path_value, const std::string& name);

// True for a file name that is the profile's Java executable ("java" on Linux; "java.exe" or
// "javaw.exe" in any ASCII case on Windows).
bool is_java_executable_name(const platform::Profile& profile, std::string_view name);

// --- Discovery -------------------------------------------------------------------------------

// Runs `path -version` (with the probe time limit) and reads the major from its output.
std::optional<JavaInstallation> probe_java(Core& core, const std::filesystem::path& path);
// The installations found, one per major (the first found wins), greatest major first.
std::vector<JavaInstallation> find_java_installations(Core& core);
std::vector<JavaInstallation> find_java_installations(Core& core, const JavaSearchProfile& sp);
// The first Java executable below `folder` (depth first, links not followed), or none.
std::optional<std::filesystem::path> find_java_executable(const std::filesystem::path& folder,
                                                          const platform::Profile& profile = platform::host_profile());

// --- The launcher's own runtime ---------------------------------------------------------------

// "/v3/assets/latest/{major}/hotspot?os=...&architecture=x64&image_type=jdk"
std::string adoptium_request_path(const platform::Profile& profile, uint32_t major);
// The package's `name` when it is a plain file name, else the profile's fallback archive name.
std::string java_archive_file_name(const platform::Profile& profile, const Json& package);

enum class ArchiveKind { Zip, TarGz };
// By the file name's ending; a name with neither ending gets the profile's own kind.
ArchiveKind java_archive_kind(const platform::Profile& profile, std::string_view file_name);

// True for the name of a folder that an installation is still being unpacked into.
bool is_partial_runtime_name(std::string_view name);

}  // namespace telvar::java
