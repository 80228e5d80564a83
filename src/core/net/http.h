// The one HTTP client of the launcher: a thin wrapper over libcurl.
//
// A `Client` is cheap to build: it is a set of options on a transfer engine (net/engine.h), which
// keeps the connections, TLS sessions, DNS answers and the parsed CA store of every client on
// it. Only http and https are ever spoken (also on redirects): an address without a scheme or
// with another one is refused before any request, and bytes libcurl refuses raw (blanks, ...)
// are percent-encoded first.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvar::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
  std::string user_agent;                        // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout{0};  // 0: none
  std::chrono::milliseconds total_timeout{0};    // whole exchange, body included; 0: none
  // Fails after the server sent nothing for this long (0: none). Time the transfer spends paused
  // by a paced sink, and time after the whole announced body arrived, does not count.
  std::chrono::seconds stall_timeout{0};
  bool follow_redirects = false;
  long max_redirects = 10;
  // Asked before a redirect is followed; false stops there and the request fails.
  std::function<bool(const std::string& next_url)> redirect_allowed;
  std::string ca_file;               // extra trust (tests: a loopback certificate)
  std::vector<std::string> resolve;  // "host:port:address" pins (tests)
  uint64_t max_body_bytes = 0;       // 0: no cap; a larger body fails the transfer
  // Rate floor: fails when fewer than `low_speed_bytes` per second arrive averaged over
  // `low_speed_window` (0 bytes or a 0 window: no floor).
  uint64_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_window{0};
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: libcurl's default
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::string content_type;              // set with body
  std::vector<MultipartPart> multipart;  // non-empty: multipart/form-data body
  std::optional<uint64_t> range_from;    // "Range: bytes={from}-"
  std::optional<uint64_t> range_to;      // inclusive end, with range_from
  // HTTP/1.1 on a connection that carries no other transfer at the same time, for bodies that
  // may wait for room: there a paused transfer stops reading and TCP holds the server back,
  // while a paused HTTP/2 stream goes on receiving into libcurl's buffer up to its stream window
  // (32 MB in libcurl 7.88; no option lowers it).
  bool own_connection = false;
};

struct Response {
  long status = 0;   // 0 when no status line arrived
  Headers headers;   // names lower-cased, in arrival order (last response of a redirect chain)
  std::string body;  // empty when the body went to a sink
  std::string effective_url;
  uint64_t body_bytes = 0;
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  std::string text;            // the client's own error text
  bool after_headers = false;  // the status and headers had arrived: the body read failed
  bool aborted_by_caller = false;
};

struct Outcome {
  Response response;
  std::optional<Error> error;
  bool ok() const { return !error.has_value(); }
  const std::string& error_text() const { return error->text; }
};

// Receives the body in pieces; false aborts the transfer.
using BodySink = std::function<bool(const char* data, size_t n)>;
// Called once when the status line and headers are in, before any body byte; false aborts the
// transfer without reading the body (the outcome then has `aborted_by_caller`).
using StatusHook = std::function<bool(const Response& head)>;
// Called while the body arrives: bytes so far and the announced total (0 when unknown).
using ProgressFn = std::function<void(uint64_t received, uint64_t total)>;

// What a paced sink does with a chunk: takes it, stops the transfer, or leaves it with the client
// for later (the transfer pauses and offers the same chunk again once `resume` was called). A
// transfer paused so waits on our side: that time never counts toward its stall limit.
enum class SinkAnswer { Take, Stop, Later };
using PacedSink = std::function<SinkAnswer(const char* data, size_t n, const std::function<void()>& resume)>;

struct Hooks {
  BodySink sink;         // empty: body collected into Response::body
  PacedSink paced_sink;  // instead of `sink`: a sink that may make the transfer wait
  StatusHook on_status;
  ProgressFn on_progress;
};

class Engine;

class Client {
 public:
  // On the process's engine (Engine::shared()).
  explicit Client(ClientOptions opts = {});
  Client(ClientOptions opts, std::shared_ptr<Engine> engine);

  const ClientOptions& options() const;
  // A client with other options that shares this one's caches (connections, TLS sessions, DNS
  // answers, CA store).
  Client with_options(ClientOptions opts) const;

  // Blocks until the exchange ended; the hooks run on the engine's loop thread meanwhile. Never
  // called from a hook or a completion (it would wait for its own loop).
  Outcome send(const Request& req, const Hooks& hooks = {}) const;
  // Hands the request to the engine and returns at once; `done` runs once the exchange ended, on
  // the loop thread (or on the calling thread when the address is refused before any request).
  void start(Request req, Hooks hooks, std::function<void(Outcome)> done) const;
  Outcome get(const std::string& url, const Headers& headers = {}) const;
  Outcome post(const std::string& url, std::string body, std::string content_type, const Headers& headers = {}) const;
  // Compact JSON body, Content-Type application/json.
  Outcome post_json(const std::string& url, std::string json_text, const Headers& headers = {}) const;
  // application/x-www-form-urlencoded body, fields in the given order.
  Outcome post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                    const Headers& headers = {}) const;

  const std::shared_ptr<Engine>& engine() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Parsed address (WHATWG-like normalisation through libcurl's URL API: scheme and host
// lower-cased). Fails on anything that is not an absolute address.
struct Url {
  std::string scheme;
  std::string host;
  std::string port;  // empty when not given
  std::string path;
  std::string query;
  std::string full;  // normalised form
};
std::optional<Url> parse_url(std::string_view text);

}  // namespace telvar::net
