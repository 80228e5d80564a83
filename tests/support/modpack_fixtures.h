// Shared pieces of the modpack tests: the `modpack-status` events as compact texts (the gate
// that holds file-host answers is RequestGate in fixture_server.h).
#pragma once

#include <string>
#include <vector>

#include "support/fixture_server.h"
#include "support/test_core.h"

namespace telvar::test {

// The payloads of every `modpack-status` event so far, compact.
std::vector<std::string> modpack_status_lines(const FakeApp& app);
// The compact "downloading" payload "Modlar indiriliyor ({done}/{total})...".
std::string mods_progress_line(int done, int total);

}  // namespace telvar::test
