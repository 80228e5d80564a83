// Loopback stand-ins for the game file and loader services: one FixtureServer per service, each
// on its own 127.0.0.x address so that no base address is a prefix of another.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "support/fixture_server.h"

namespace telvar::test {

struct GameServices {
  // `busy_threads`: server threads of the library, asset and mirror services, which see many
  // requests at once.
  explicit GameServices(int busy_threads = 48);

  FixtureServer meta;      // current version metadata
  FixtureServer old_meta;  // older version metadata
  FixtureServer launcher;  // launcher downloads
  FixtureServer libraries;
  FixtureServer assets;
  FixtureServer mirror;
  FixtureServer fabric_meta;
  FixtureServer fabric_maven;
  FixtureServer forge;

  // Points every game file and loader base address of `c` here.
  void apply(Config& c) const;
  // Every server's request count added up.
  size_t total_requests() const;
};

// Holds the first `n` requests until all `n` are in flight together (or `patience` has passed),
// and keeps them a moment longer (`grace`) so that a client allowing more than `n` at once shows
// it; then lets every request through. The most requests the server sees at once is then the
// client's own limit.
class InFlightGate {
 public:
  explicit InFlightGate(int n, std::chrono::milliseconds grace = std::chrono::milliseconds(100),
                        std::chrono::milliseconds patience = std::chrono::seconds(60))
      : n_(n), grace_(grace), patience_(patience) {}
  void pass();

 private:
  int n_;
  std::chrono::milliseconds grace_;
  std::chrono::milliseconds patience_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace telvar::test
