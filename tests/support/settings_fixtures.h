// Helpers shared by the tests of the window, folder, autostart and update commands.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fake_platform.h"

namespace telvar::test {

inline void write_bytes(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace telvar::test
