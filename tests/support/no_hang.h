// Calls that must end: for faults whose symptom is a call that never returns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

namespace telvar::test {

// Runs `fn` on a thread of its own and answers what it answers. When it has not ended after a
// generous minute the fault is a hang that cannot be undone from here: the test binary ends
// with a failure naming `what` instead of waiting for ever.
template <class Fn>
auto must_end(const std::string& what, Fn fn) {
  auto f = std::async(std::launch::async, std::move(fn));
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not end";
    std::fprintf(stderr, "%s did not end: the call hangs\n", what.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return f.get();
}

}  // namespace telvar::test
