// Shared pieces of the modpack tests: a gate that holds file-host answers until the test opens
// it, and the `modpack-status` events as compact texts.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/fixture_server.h"
#include "support/test_core.h"

namespace telvar::test {

class RequestGate {
 public:
  // A handler that holds its request until the gate opens, then answers `body`.
  FixtureServer::Handler hold(std::string body, std::string content_type = "application/octet-stream");
  // Waits (with a generous limit) until `n` requests are held at once.
  bool wait_held(int n);
  void open();
  int held() const;
  int most_held() const;
  int arrived() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0, most_ = 0, arrived_ = 0;
  bool open_ = false;
};

// The payloads of every `modpack-status` event so far, compact.
std::vector<std::string> modpack_status_lines(const FakeApp& app);
// The compact "downloading" payload "Modlar indiriliyor ({done}/{total})...".
std::string mods_progress_line(int done, int total);

}  // namespace telvar::test
