// A plain TCP connection with time limits on every wait: connecting (name resolution included),
// writing and reading each end at a deadline instead of hanging on a silent peer. Connections
// are made by libcurl (its resolver and connect limit, no thread of our own per lookup) and then
// spoken over raw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace telvar::net {

using Deadline = std::chrono::steady_clock::time_point;

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}
  // A connection libcurl made (CURLOPT_CONNECT_ONLY) on socket `fd`; the handle owns it.
  TcpStream(void* curl_handle, int fd) : fd_(fd), curl_(curl_handle) {}
  ~TcpStream();
  TcpStream(TcpStream&& o) noexcept : fd_(o.fd_), curl_(o.curl_) {
    o.fd_ = -1;
    o.curl_ = nullptr;
  }
  TcpStream& operator=(TcpStream&& o) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  bool is_open() const { return fd_ >= 0; }
  void close();

  // Writes every byte before the deadline.
  Status write_all(std::string_view data, Deadline deadline);
  // Reads what is there (at most `n` bytes), waiting until the deadline for the first byte.
  // 0 means the peer closed the connection.
  Result<size_t> read_some(char* buf, size_t n, Deadline deadline);

 private:
  int fd_ = -1;
  void* curl_ = nullptr;
};

// Writes every byte to the non-blocking socket `fd` before the deadline.
Status send_all(int fd, std::string_view data, Deadline deadline);

// Resolves `host` and tries each of its addresses in turn until one accepts; resolution and
// connecting together end at the deadline.
Result<TcpStream> tcp_connect(const std::string& host, uint16_t port, Deadline deadline);

}  // namespace telvar::net
