// Unpacking a downloaded runtime archive into a folder of its own, safely: nothing is written
// outside the folder, links stay inside it, file modes (executable bits) are kept.
#pragma once

#include <filesystem>

#include "java/java.h"
#include "util/result.h"

namespace telvar::java {

// Unpacks `archive` into `dest`, an existing empty folder. Refused, and the whole unpack failed:
// an entry with a root, a drive or a ".." component, a hard link to anything but a file unpacked
// before it, a symbolic link whose target is absolute or leads outside `dest`, a link placed
// through another link. Failure texts: "zip acilamadi: {}", "zip arsiv hatasi: {}",
// "zip cikarilamadi: {}". On failure `dest` holds whatever was unpacked; the caller removes it.
Status unpack_runtime_archive(const std::filesystem::path& archive, ArchiveKind kind,
                              const std::filesystem::path& dest);

}  // namespace telvar::java
