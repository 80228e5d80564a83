/*
 * Keeps one constant table per system and picks the host's at compile time. Each is built on the
 * first call, and the returned reference stays valid until the static objects are destroyed at
 * exit.
 */
#include "platform/profile.h"

namespace telvar::platform {

const Profile& windows_profile() {
  static const Profile p{Os::Windows,      "windows",           "natives-windows", ".dll",    ';',
                         "bin\\javaw.exe", "C:\\Games\\TELVAR", "windows",         "java.zip"};
  return p;
}

const Profile& linux_profile() {
  static const Profile p{Os::Linux,  "linux",          "natives-linux", ".so",        ':',
                         "bin/java", "~/Games/TELVAR", "linux",         "java.tar.gz"};
  return p;
}

const Profile& host_profile() {
#ifdef _WIN32
  return windows_profile();
#else
  return linux_profile();
#endif
}

}  // namespace telvar::platform
