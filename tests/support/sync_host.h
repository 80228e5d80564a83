// A client-manifest host for tests: the manifest route and client files whose next answers are
// scripted (whole, range-honouring, cut off mid-body, wrong content, a status), a log of the
// Range header of every file request, and a gate that holds a file's answers until released.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fixture_server.h"
#include "util/json.h"

namespace telvar::test {

enum class Reply {
  Serve,           // 200 with the whole file, or 206 from the asked offset when a range is asked for
  Whole200,        // 200 with the whole file whatever was asked
  Cut,             // like Serve, but the connection drops after half of the body
  Wrong,           // 200 with other bytes of the same length
  NotFound,        // 404
  NotSatisfiable,  // 416
  Stall,           // like Serve, but after half of the body nothing more comes until the host ends
};

class SyncHost {
 public:
  explicit SyncHost(std::string host = "127.0.0.1");
  ~SyncHost();

  FixtureServer server;

  std::string manifest_url() const { return server.base() + "/manifest.json"; }
  // The manifest route's answer.
  void set_manifest(const Json& manifest);
  void set_manifest_body(std::string body, int status = 200);
  // The manifest route sends nothing at all until the host ends.
  void stall_manifest();
  // Called on the server's thread before each file request is answered.
  void before_file(std::function<void()> hook);

  // Serves `content` at "/files/{name}" and answers the manifest entry {path, url, sha256}.
  Json add_file(const std::string& name, const std::string& content, const std::string& path);
  std::string file_url(const std::string& name) const { return server.base() + "/files/" + name; }
  // The next answers for the file, in order; Serve once they are used up.
  void script(const std::string& name, std::vector<Reply> replies);
  // The Range header of every request for the file so far ("" when none), in order.
  std::vector<std::string> ranges(const std::string& name) const;
  size_t requests_for(const std::string& name) const { return ranges(name).size(); }

  // While held, the file's answers wait; `arrived(name)` counts requests that are waiting.
  void hold(const std::string& name);
  void release(const std::string& name);
  bool wait_arrived(const std::string& name, size_t n);
  // Waits until the file has been asked for `n` times.
  bool wait_requests(const std::string& name, size_t n);

 private:
  void answer(const std::string& name, const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> contents_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::map<std::string, bool> held_;
  std::map<std::string, size_t> waiting_;
  std::function<void()> before_file_;
  bool ending_ = false;  // stalled answers give up

  void wait_for_end();
};

}  // namespace telvar::test
