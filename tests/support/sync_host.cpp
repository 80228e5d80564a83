/*
 * Serves a manifest and files whose replies follow a script per file, and records the Range header
 * of each file request. add_file registers a route that leads to answer, which runs the hook,
 * records the request, waits while the file is held, takes the next scripted reply and sets up the
 * body. One mutex guards the state that test and server threads share, and one condition variable
 * signals arrivals, releases and the end.
 */
#include "support/sync_host.h"

#include <chrono>
#include <memory>

#include "util/digest.h"

namespace telvar::test {

namespace {

// "bytes=N-" → N; anything else → 0.
uint64_t range_start(const std::string& header) {
  // An end offset is ignored: "bytes=100-199" gives 100 as well.
  if (header.rfind("bytes=", 0) != 0) return 0;
  return std::stoull(header.substr(6));
}

// Streams `body` without a length (httplib leaves streamed bodies to the handler), dropping the
// connection after `keep` bytes when `keep` is below the body's size.
void stream(httplib::Response& res, std::shared_ptr<const std::string> body, size_t keep) {
  // The provider runs after the handler has returned, so the captured pointer keeps the bytes
  // alive. With a body of 100000 and keep at 50000, the first call sends 50000 bytes and the next
  // one, at offset 50000, drops the connection.
  res.set_chunked_content_provider("application/octet-stream", [body, keep](size_t off, httplib::DataSink& sink) {
    if (off >= keep) {
      if (keep < body->size()) return false;  // the connection drops
      sink.done();
      return true;
    }
    size_t n = std::min<size_t>(keep - off, 64 * 1024);
    return sink.write(body->data() + off, n);
  });
}

}  // namespace

SyncHost::SyncHost(std::string host) : server(std::move(host)) {}

SyncHost::~SyncHost() {
  {
    std::lock_guard lk(mu_);
    ending_ = true;
    // Held files must be let go too, or their handlers would go on waiting in answer.
    for (auto& [_, held] : held_) held = false;
    cv_.notify_all();
  }
  // The handlers wait on this host's lock: they must all have returned before it goes.
  server.stop();
}

void SyncHost::wait_for_end() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return ending_; });
}

void SyncHost::stall_manifest() {
  server.on("/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
    wait_for_end();
    res.status = 500;
  });
}

void SyncHost::before_file(std::function<void()> hook) {
  std::lock_guard lk(mu_);
  before_file_ = std::move(hook);
}

void SyncHost::set_manifest(const Json& manifest) { set_manifest_body(dump(manifest), 200); }

void SyncHost::set_manifest_body(std::string body, int status) {
  server.serve("/manifest.json", std::move(body), "application/json", status);
}

Json SyncHost::add_file(const std::string& name, const std::string& content, const std::string& path) {
  {
    // Stored before the route is registered, so the first request already finds the content.
    std::lock_guard lk(mu_);
    contents_[name] = content;
  }
  server.on("/files/" + name,
            [this, name](const httplib::Request& req, httplib::Response& res) { answer(name, req, res); });
  Json e = Json::object();
  e["path"] = path;
  e["url"] = file_url(name);
  e["sha256"] = sha256_hex(content);
  return e;
}

void SyncHost::script(const std::string& name, std::vector<Reply> replies) {
  std::lock_guard lk(mu_);
  // Replaces answers that are still queued instead of adding to them.
  scripts_[name].assign(replies.begin(), replies.end());
}

std::vector<std::string> SyncHost::ranges(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = ranges_.find(name);
  return it == ranges_.end() ? std::vector<std::string>{} : it->second;
}

void SyncHost::hold(const std::string& name) {
  std::lock_guard lk(mu_);
  held_[name] = true;
}

void SyncHost::release(const std::string& name) {
  std::lock_guard lk(mu_);
  held_[name] = false;
  cv_.notify_all();
}

bool SyncHost::wait_arrived(const std::string& name, size_t n) {
  std::unique_lock lk(mu_);
  // The count falls again when a request goes on, and one that is not held passes without being
  // seen here, so call hold first.
  return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return waiting_[name] >= n; });
}

bool SyncHost::wait_requests(const std::string& name, size_t n) {
  std::unique_lock lk(mu_);
  // The log only grows, so requests already answered count as well.
  return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return ranges_[name].size() >= n; });
}

void SyncHost::answer(const std::string& name, const httplib::Request& req, httplib::Response& res) {
  std::function<void()> hook;
  {
    std::lock_guard lk(mu_);
    // Copied under the lock but called outside it, so the hook may itself use methods such as
    // script or release.
    hook = before_file_;
  }
  if (hook) hook();
  Reply reply = Reply::Serve;
  std::shared_ptr<const std::string> body;
  const std::string range = req.has_header("Range") ? req.get_header_value("Range") : "";
  {
    std::unique_lock lk(mu_);
    // Recorded before the wait, so a held request already shows in ranges.
    ranges_[name].push_back(range);
    ++waiting_[name];
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held_[name]; });
    --waiting_[name];
    // Reply and content are picked after the hold, so changes made while the request waited still
    // take effect.
    auto& q = scripts_[name];
    if (!q.empty()) {
      reply = q.front();
      q.pop_front();
    }
    body = std::make_shared<const std::string>(contents_[name]);
  }
  const uint64_t from = range_start(range);
  switch (reply) {
    case Reply::NotFound:
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    case Reply::NotSatisfiable:
      res.status = 416;
      res.set_content("", "text/plain");
      return;
    case Reply::Wrong: {
      std::string other = *body;
      // XOR with a non-zero value changes each byte and keeps the length, so a size check alone
      // does not notice.
      for (char& c : other) c = static_cast<char>(c ^ 0x5a);
      res.status = 200;
      stream(res, std::make_shared<const std::string>(std::move(other)), body->size());
      return;
    }
    case Reply::Whole200:
      res.status = 200;
      stream(res, body, body->size());
      return;
    case Reply::Serve:
    case Reply::Stall:
    case Reply::Cut: {
      std::shared_ptr<const std::string> part = body;
      // For 10 bytes and offset 4 the header says "bytes 4-9/10" and the part has 6 bytes, of
      // which Cut sends 3. An offset at or past the end gets the whole file with 200; a 416 has to
      // be scripted.
      if (from > 0 && from < body->size()) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body->size() - 1) + "/" +
                                            std::to_string(body->size()));
        part = std::make_shared<const std::string>(body->substr(from));
      } else {
        res.status = 200;
      }
      if (reply == Reply::Stall) {
        const size_t half = part->size() / 2;
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, part, half](size_t off, httplib::DataSink& sink) {
                                           // The first call sends the half in one write; the next
                                           // starts at half and blocks this server thread until
                                           // the destructor sets ending_.
                                           if (off < half) return sink.write(part->data(), half);
                                           wait_for_end();
                                           return false;
                                         });
        return;
      }
      stream(res, part, reply == Reply::Cut ? part->size() / 2 : part->size());
      return;
    }
  }
}

}  // namespace telvar::test
