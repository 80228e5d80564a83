// What differs between the Windows build and the Linux build, as plain data, so that both
// profiles can be checked on either system.
#pragma once

#include <string>

namespace telvar::platform {

enum class Os { Windows, Linux };

struct Profile {
  Os os;
  std::string rule_os_name;        // library rules match `os.name` against this: "windows" / "linux"
  std::string natives_classifier;  // "natives-windows" / "natives-linux"
  std::string native_extension;    // ".dll" / ".so"
  char classpath_separator;        // ';' / ':'
  std::string java_executable;     // inside a runtime: "bin\\javaw.exe" / "bin/java"
  std::string default_game_dir;    // "C:\\Games\\TELVAR" / "~/Games/TELVAR" (expanded by the caller)
  std::string adoptium_os;         // "windows" / "linux"
  std::string java_archive_name;   // fallback archive name: "java.zip" / "java.tar.gz"
};

const Profile& windows_profile();
const Profile& linux_profile();
// The profile of the system this program was built for.
const Profile& host_profile();

}  // namespace telvar::platform
