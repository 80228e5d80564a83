// Waiting on a condition the test cannot be told about: polled with a generous limit, so that a
// slow machine only waits longer and a fault shows as the condition never holding.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace telvar::test {

// Polls `cond` until it holds or `limit` has passed; answers whether it held.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::minutes(2));

// Waits until something stands at `p`.
bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit = std::chrono::minutes(2));

}  // namespace telvar::test
