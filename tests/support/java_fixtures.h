// Helpers of the Java tests: an environment handed in through the platform, small shell scripts
// that stand in for Java programs.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "java/java.h"
#include "support/fake_platform.h"

namespace telvar::test {

namespace fs = std::filesystem;

// The real platform with an environment of the test's choosing (unset names stay unset).
inline std::shared_ptr<FakePlatform> env_platform() {
  auto p = std::make_shared<FakePlatform>();
  p->real_env = false;
  return p;
}

inline void write_text(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
  }
  fs::permissions(p, perms);
}

// A shell script at `p` with `body` after the "#!/bin/sh" line.
inline void write_script(const fs::path& p, const std::string& body, fs::perms perms = fs::perms(0755)) {
  write_text(p, "#!/bin/sh\n" + body + "\n", perms);
}

// A stand-in Java that prints `version "{version}"` on its error output, the way Java does.
inline void write_fake_java(const fs::path& p, const std::string& version) {
  write_script(p, "echo 'openjdk version \"" + version + "\" 2030-01-01' >&2");
}

}  // namespace telvar::test
