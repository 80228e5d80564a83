#include "net/http.h"

#include <curl/curl.h>

#include "net/address.h"
#include "net/engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace telvar::net {

void ensure_curl() {
  // curl_global_init must have finished before libcurl is used, so concurrent first callers wait
  // here until one of them has run it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

std::string lower(std::string s) {
  // Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
  // through unchanged.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

bool is_https(const std::string& url) { return url.size() >= 8 && lower(url.substr(0, 8)) == "https://"; }

}  // namespace

struct Client::Impl {
  ClientOptions opts;
  std::shared_ptr<Engine> engine;
  Impl(ClientOptions o, std::shared_ptr<Engine> e) : opts(std::move(o)), engine(std::move(e)) {}
};

namespace {

// One request on the engine: what its callbacks read and write, owned until it ended.
struct Transfer {
  ClientOptions own_opts;
  Hooks own_hooks;
  Request req;
  std::shared_ptr<Engine> engine;
  std::function<void(Outcome)> done;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* resolve = nullptr;
  curl_slist* hdrs = nullptr;
  curl_mime* mime = nullptr;
  std::string url;
  std::string range;
  const ClientOptions* opts = &own_opts;
  const Hooks* hooks = &own_hooks;
  Response resp;
  bool head_done = false;
  bool answered = false;  // a status line arrived (of any response, redirects included)
  int restarts = 0;       // started again after a connection went away before answering
  bool caller_abort = false;
  bool over_cap = false;
  bool redirect_refused = false;
  bool left_https = false;  // the refused redirect leads away from https
  bool stalled = false;
  std::string refused_url;
  CURL* easy = nullptr;
  std::function<void()> resume;  // continues the transfer after a paced sink said Later
  // Stall detection: the last time any byte moved, or the transfer stopped waiting on our side.
  bool paused_for_room = false;  // a paced sink said Later: waiting for our side, not the server
  curl_off_t last_moved = -1;
  std::chrono::steady_clock::time_point last_move_at = std::chrono::steady_clock::now();

  void finish_head() {
    if (head_done) return;
    head_done = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    resp.status = code;
  }
};

// The absolute address a redirect's Location header points to, resolved against the current one.
std::string resolve_location(Transfer* t) {
  std::string loc;
  // There is no early exit, so the last of several Location headers counts.
  for (const auto& [k, v] : t->resp.headers)
    if (k == "location") loc = v;
  if (loc.empty()) return {};
  char* cur = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &cur);
  CURLU* u = curl_url();
  std::string result;
  if (cur && curl_url_set(u, CURLUPART_URL, cur, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, loc.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) result = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return result;
}

size_t header_cb(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(buf, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (after a redirect or a 100 Continue): forget the previous headers.
    t->resp.headers.clear();
    t->head_done = false;
    t->answered = true;
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    bool is_redirect = code >= 300 && code < 400 && t->opts->follow_redirects;
    if (code >= 100 && code < 200) return len;
    if (is_redirect) {
      const bool https_only = is_https(t->url);
      if (t->opts->redirect_allowed || https_only) {
        std::string next = resolve_location(t);
        const bool refused = t->opts->redirect_allowed && (next.empty() || !t->opts->redirect_allowed(next));
        // A transfer that started on https stays on it: a file without a digest must not come
        // in the clear.
        const bool leaves_https = https_only && !next.empty() && !is_https(next);
        if (refused || leaves_https) {
          t->redirect_refused = true;
          t->left_https = !refused;
          t->refused_url = next;
          return 0;  // stop the transfer
        }
      }
      return len;
    }
    t->finish_head();
    if (t->hooks->on_status && !t->hooks->on_status(t->resp)) {
      t->caller_abort = true;
      return 0;
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->resp.headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return len;
}

size_t write_cb(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->finish_head();
  t->resp.body_bytes += len;
  if (t->opts->max_body_bytes && t->resp.body_bytes > t->opts->max_body_bytes) {
    t->over_cap = true;
    return 0;
  }
  if (t->hooks->paced_sink) {
    switch (t->hooks->paced_sink(buf, len, t->resume)) {
      case SinkAnswer::Take:
        if (t->paused_for_room) {
          // The wait was ours: the stall clock starts again from here.
          t->paused_for_room = false;
          t->last_move_at = std::chrono::steady_clock::now();
        }
        break;
      case SinkAnswer::Later:
        t->resp.body_bytes -= len;  // offered again on resume
        t->paused_for_room = true;
        return CURL_WRITEFUNC_PAUSE;
      case SinkAnswer::Stop: t->caller_abort = true; return 0;
    }
  } else if (t->hooks->sink) {
    if (!t->hooks->sink(buf, len)) {
      t->caller_abort = true;
      return 0;
    }
  } else {
    t->resp.body.append(buf, len);
  }
  return len;
}

int progress_cb(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->hooks->on_progress && t->head_done)
    t->hooks->on_progress(static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal));
  if (t->opts->stall_timeout.count() > 0) {
    auto now = std::chrono::steady_clock::now();
    curl_off_t moved = dlnow + ulnow;
    // Only the server's silence is a stall: not a transfer paused until our side has room, nor
    // a body whose every announced byte is in (over HTTP/2 libcurl receives a paused stream into
    // its buffer, and the count then stands still while the body is still being written).
    const bool ours = t->paused_for_room || (dltotal > 0 && dlnow >= dltotal);
    if (moved != t->last_moved || ours) {
      t->last_moved = moved;
      t->last_move_at = now;
    } else if (now - t->last_move_at >= t->opts->stall_timeout) {
      t->stalled = true;
      return 1;  // abort: nothing arrived for the whole stall limit
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  std::string n = lower(std::string(name));
  // header_cb stored the names in lower case, so lowering the wanted name makes the match ignore
  // case. For a repeated header this gives the first value.
  for (const auto& [k, v] : headers)
    if (k == n) return v;
  return std::nullopt;
}

Client::Client(ClientOptions opts) : Client(std::move(opts), Engine::shared()) {}

Client::Client(ClientOptions opts, std::shared_ptr<Engine> engine)
    : impl_(std::make_shared<Impl>(std::move(opts), std::move(engine))) {}

// Nothing is merged from this client's options: a field left unset in opts has its default, not
// this client's value.
Client Client::with_options(ClientOptions opts) const { return Client(std::move(opts), impl_->engine); }

const ClientOptions& Client::options() const { return impl_->opts; }

const std::shared_ptr<Engine>& Client::engine() const { return impl_->engine; }

std::string curl_error_text(int code, const char* detail) {
  std::string text = curl_easy_strerror(static_cast<CURLcode>(code));
  std::string eb = detail ? detail : "";
  while (!eb.empty() && (eb.back() == '\n' || eb.back() == ' ')) eb.pop_back();
  if (eb.empty() || eb == text) return text;
  // libcurl's detail often ends with the same general text: say it once.
  const std::string tail = ": " + text;
  if (eb.size() > tail.size() && eb.compare(eb.size() - tail.size(), tail.size(), tail) == 0)
    eb.resize(eb.size() - tail.size());
  return text + ": " + eb;
}

std::optional<std::string> refuse_address(const std::string& url) {
  ensure_curl();
  CURLU* u = curl_url();
  // With flags 0 libcurl demands a scheme it knows. example.com/x therefore fails to parse and is
  // reported as malformed, while an ftp address that libcurl can parse is refused further down by
  // its scheme.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  std::string scheme;
  if (rc == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &v, 0) == CURLUE_OK && v) scheme = lower(v);
    curl_free(v);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return curl_error_text(CURLE_URL_MALFORMAT, nullptr);
  if (scheme != "http" && scheme != "https")
    return curl_error_text(CURLE_UNSUPPORTED_PROTOCOL, ("Protocol \"" + scheme + "\" not supported").c_str());
  return std::nullopt;
}

namespace {

// The outcome of an ended transfer; the handle goes back to the engine.
Outcome finish(Transfer& t, CURLcode rc) {
  Outcome out;
  CURL* e = t.easy;
  char* eff = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff);
  if (eff) t.resp.effective_url = eff;
  if (rc == CURLE_OK) t.finish_head();
  if (rc != CURLE_OK) {
    const ClientOptions& o = *t.opts;
    Error err;
    err.after_headers = t.head_done;
    err.aborted_by_caller = t.caller_abort;
    if (t.redirect_refused) {
      err.text = (t.left_https ? "redirect away from https refused: " : "redirect refused: ") + t.refused_url;
      err.after_headers = false;
    } else if (rc == CURLE_OPERATION_TIMEDOUT && t.errbuf[0] == '\0') {
      // libcurl writes a detail for each time limit of its own: this is the engine's connect
      // limit for a transfer that got no connection, waiting for another one's included.
      err.text = curl_error_text(
          rc, ("no connection within " + std::to_string(o.connect_timeout.count()) + " milliseconds").c_str());
    } else if (t.stalled) {
      err.text = "Operation timed out: no data received for " + std::to_string(o.stall_timeout.count()) + " seconds";
    } else if (t.over_cap) {
      err.text = "response body larger than " + std::to_string(o.max_body_bytes) + " bytes";
    } else if (t.caller_abort) {
      err.text = "transfer stopped";
    } else {
      err.text = curl_error_text(rc, t.errbuf);
    }
    out.error = std::move(err);
  }
  out.response = std::move(t.resp);
  t.engine->give_back(e);
  t.easy = nullptr;
  if (t.mime) curl_mime_free(t.mime);
  curl_slist_free_all(t.hdrs);
  curl_slist_free_all(t.resolve);
  t.mime = nullptr;
  t.hdrs = t.resolve = nullptr;
  return out;
}

// Where the body goes, and how its waits and stalls are told apart.
void configure_body(Transfer& t) {
  CURL* e = t.easy;
  // File bodies are read in larger pieces (as the curl tool does): fewer trips through the loop
  // and fewer, larger chunks for the body workers.
  if (t.hooks->paced_sink) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 100L * 1024);
  // Such a transfer runs on the engine's connections of their own (Engine::submit).
  if (t.req.own_connection) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (t.hooks->on_progress || t.opts->stall_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }
}

void configure(Transfer& t) {
  const ClientOptions& o = *t.opts;
  const Request& req = t.req;
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  const bool https = is_https(t.url);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects from https lead to https only (the header callback refuses the others first, with
  // a text of its own).
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  // A second transfer to an https host waits for the first one's TLS handshake to tell whether
  // the connection multiplexes (HTTP/2 by ALPN) instead of opening one of its own. Plain http
  // would learn it only from the first answer, so there it does not wait. The wait counts against
  // the waiter's own connect limit (the engine's deadline from the moment it is handed in):
  // libcurl bounds it by nothing, so behind a handshake that never ends every waiter would take
  // its turn at the limit, one after the other.
  if (https) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (o.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (o.total_timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
  if (o.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.max_redirects);
  }
  if (!o.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
  // The parsed CA store stays with the engine for the next requests (libcurl 7.87+). libcurl
  // keeps it only when no CA folder is searched, and Debian's build names one by default; the
  // bundle holds the same certificates.
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 3600L);
  if (o.low_speed_bytes > 0 && o.low_speed_window.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.low_speed_bytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_window.count()));
  }
  for (const auto& r : o.resolve) t.resolve = curl_slist_append(t.resolve, r.c_str());
  if (t.resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolve);

  t.hdrs = curl_slist_append(t.hdrs, "Expect:");
  for (const auto& [k, v] : req.headers) t.hdrs = curl_slist_append(t.hdrs, (k + ": " + v).c_str());
  if (req.body && !req.content_type.empty())
    t.hdrs = curl_slist_append(t.hdrs, ("Content-Type: " + req.content_type).c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.hdrs);

  if (!req.multipart.empty()) {
    t.mime = curl_mime_init(e);
    for (const auto& p : req.multipart) {
      curl_mimepart* part = curl_mime_addpart(t.mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
  } else if (req.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body->data());
  }
  if (req.method == "GET") {
    if (!req.body && req.multipart.empty()) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method != "POST") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (!req.body && req.multipart.empty()) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
  }
  if (req.range_from) {
    t.range = std::to_string(*req.range_from) + "-" + (req.range_to ? std::to_string(*req.range_to) : "");
    curl_easy_setopt(e, CURLOPT_RANGE, t.range.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  configure_body(t);
}

// A request that went out on a connection the server was leaving fails before any answer:
// - after a graceful GOAWAY libcurl had not read yet, with an HTTP/2 framing error; the server
//   never processed it;
// - on a kept connection the server had already closed, with a send or receive error. libcurl
//   7.88 takes a TLS connection whose close notice lies unread for a live one, and its own
//   retries only take the next kept connection, which the server may have closed as well. Only a
//   request that is safe to repeat is sent again, and only when every connection it went out
//   on was a kept one (none was opened for it).
// It is started again, on a new connection, a few times at most; it does not count as an attempt
// of the caller's.
constexpr int kMaxRestarts = 5;

bool safe_to_repeat(const Request& req) {
  return (req.method == "GET" || req.method == "HEAD") && !req.body && req.multipart.empty();
}

bool went_unanswered(const Transfer& t, CURLcode rc) {
  if (t.answered || t.resp.body_bytes != 0 || t.restarts >= kMaxRestarts) return false;
  if (rc == CURLE_HTTP2) return true;
  if (rc != CURLE_SEND_ERROR && rc != CURLE_RECV_ERROR) return false;
  long opened = 0;
  curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &opened);
  return opened == 0 && safe_to_repeat(t.req);
}

void hand_in(std::shared_ptr<Transfer> t) {
  Engine& engine = *t->engine;
  CURL* e = t->easy;
  const auto connect_within = t->opts->connect_timeout;
  const bool own_connection = t->req.own_connection;
  engine.submit(
      e,
      [t = std::move(t)](int code) {
        if (went_unanswered(*t, static_cast<CURLcode>(code))) {
          ++t->restarts;
          t->errbuf[0] = '\0';
          t->last_moved = -1;
          t->last_move_at = std::chrono::steady_clock::now();
          curl_easy_setopt(t->easy, CURLOPT_FRESH_CONNECT, 1L);
          hand_in(t);
          return;
        }
        Outcome out = finish(*t, static_cast<CURLcode>(code));
        auto done = std::move(t->done);
        done(std::move(out));
      },
      connect_within, own_connection);
}

}  // namespace

void Client::start(Request req, Hooks hooks, std::function<void(Outcome)> done) const {
  auto t = std::make_unique<Transfer>();
  t->own_opts = impl_->opts;
  t->own_hooks = std::move(hooks);
  t->req = std::move(req);
  t->engine = impl_->engine;
  t->done = std::move(done);
  t->url = escape_address(t->req.url);
  if (auto refused = refuse_address(t->url)) {
    Outcome out;
    out.error = Error{*refused, false, false};
    t->done(std::move(out));
    return;
  }
  t->easy = t->engine->take_handle();
  if (!t->easy) {
    Outcome out;
    out.error = Error{"failed to initialise the HTTP client", false, false};
    t->done(std::move(out));
    return;
  }
  configure(*t);
  t->resume = [engine = t->engine.get(), e = t->easy] { engine->resume(e); };
  hand_in(std::shared_ptr<Transfer>(std::move(t)));
}

Outcome Client::send(const Request& req, const Hooks& hooks) const {
  // start() receives copies of req and hooks. A done called inside start() works as well: the
  // value is stored before the wait begins.
  return wait_for<Outcome>([&](std::function<void(Outcome)> done) { start(req, hooks, std::move(done)); });
}

Outcome Client::get(const std::string& url, const Headers& headers) const {
  Request r;
  r.url = url;
  r.headers = headers;
  return send(r);
}

Outcome Client::post(const std::string& url, std::string body, std::string content_type, const Headers& headers) const {
  Request r;
  r.method = "POST";
  r.url = url;
  r.headers = headers;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return send(r);
}

Outcome Client::post_json(const std::string& url, std::string json_text, const Headers& headers) const {
  return post(url, std::move(json_text), "application/json", headers);
}

Outcome Client::post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                          const Headers& headers) const {
  std::string body;
  for (const auto& [k, v] : fields) {
    // Fields a=1 and b=2 give a=1&b=2. Each pair adds at least its "=", so body is empty only
    // before the first field.
    if (!body.empty()) body += '&';
    body += form_encode(k) + "=" + form_encode(v);
  }
  return post(url, std::move(body), "application/x-www-form-urlencoded", headers);
}

std::optional<Url> parse_url(std::string_view text) {
  ensure_curl();
  CURLU* u = curl_url();
  std::string s(text);
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(u);
    return std::nullopt;
  }
  auto part = [&](CURLUPart p, unsigned flags = 0) -> std::string {
    char* v = nullptr;
    std::string r;
    if (curl_url_get(u, p, &v, flags) == CURLUE_OK && v) r = v;
    curl_free(v);
    return r;
  };
  Url out;
  out.scheme = lower(part(CURLUPART_SCHEME));
  out.host = lower(part(CURLUPART_HOST));
  out.port = part(CURLUPART_PORT);
  out.path = part(CURLUPART_PATH);
  out.query = part(CURLUPART_QUERY);
  out.full = part(CURLUPART_URL);
  curl_url_cleanup(u);
  if (out.scheme.empty() || out.host.empty()) return std::nullopt;
  return out;
}

}  // namespace telvar::net
