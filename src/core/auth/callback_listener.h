// The one-shot HTTP listener on the loopback address that receives the browser's redirect at the
// end of the Microsoft account sign-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace telvar::auth {

class CallbackListener {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  // Failures: "yerel port acilamadi: {}", "port adresi alinamadi: {}".
  static Result<std::unique_ptr<CallbackListener>> open();
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  uint16_t port() const { return port_; }

  // Waits for the redirect that carries the code for `state` (see `callback_code`), answers it
  // with `callback_answer()` and gives the code. Every other request is closed unanswered and
  // the wait goes on. Each connection has `read_limit` to deliver its request (one that has sent
  // nothing a quarter of it; when all places are taken, the oldest of those gives way to a new
  // connection); the wait ends at `deadline` with "oauth authorization code alinamadi", as it
  // does when the listener fails.
  Result<std::string> wait_for_code(std::string_view state, std::chrono::milliseconds read_limit,
                                    std::chrono::steady_clock::time_point deadline);

 private:
  CallbackListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_;
  uint16_t port_;
};

// The code of one redirect request, or none. The request line must be complete (ended by CR LF,
// at most 2048 bytes) and read `GET /callback?{query} HTTP/{version}`; in the query, the first
// parameter named exactly `state` must equal `expected_state` and the first named exactly
// `code` must be non-empty. Both values are percent-decoded. Headers are not looked at.
std::optional<std::string> callback_code(std::string_view request, std::string_view expected_state);

// The whole answer to the browser: status line, one header, the page (286 bytes).
std::string_view callback_answer();

}  // namespace telvar::auth
