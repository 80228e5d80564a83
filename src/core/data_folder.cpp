/*
 * Derives the data folder from the configuration, creating it only under a roaming path.
 */
#include "data_folder.h"

#include <system_error>

namespace telvar {

std::filesystem::path data_dir(const Config& c) {
  if (!c.folders.roaming) return std::filesystem::path("./data");
  auto p = *c.folders.roaming / "telvar-launcher";
  std::error_code ec;
  // A failed creation does not throw; the path is returned regardless.
  std::filesystem::create_directories(p, ec);
  return p;
}

}  // namespace telvar
