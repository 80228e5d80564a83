#include "net/http.h"

#include <curl/curl.h>

#include "net/address.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace telvar::net {

namespace {

std::once_flag g_curl_once;

void ensure_curl() {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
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

}  // namespace

// What copies of a client and the clients made from it share: the connection, TLS session and
// DNS caches, and the finished transfer handles (each keeps the CA store it parsed).
struct Caches {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex idle_mu;
  std::vector<CURL*> idle;

  Caches() {
    ensure_curl();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Caches::lock_cb);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Caches::unlock_cb);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Caches() {
    for (CURL* e : idle) curl_easy_cleanup(e);
    curl_share_cleanup(share);
  }
  Caches(const Caches&) = delete;
  Caches& operator=(const Caches&) = delete;

  CURL* take() {
    {
      std::lock_guard<std::mutex> lock(idle_mu);
      if (!idle.empty()) {
        CURL* e = idle.back();
        idle.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* e) {
    // Drop the options that point into the finished request; the handle's caches stay.
    curl_easy_reset(e);
    std::lock_guard<std::mutex> lock(idle_mu);
    if (idle.size() < 64) {
      idle.push_back(e);
      return;
    }
    curl_easy_cleanup(e);
  }

  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Caches*>(user)->locks[data].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Caches*>(user)->locks[data].unlock();
  }
};

struct Client::Impl {
  ClientOptions opts;
  std::shared_ptr<Caches> caches;
  Impl(ClientOptions o, std::shared_ptr<Caches> c) : opts(std::move(o)), caches(std::move(c)) {}
};

namespace {

struct Transfer {
  const ClientOptions* opts;
  const Hooks* hooks;
  Response resp;
  bool head_done = false;
  bool caller_abort = false;
  bool over_cap = false;
  bool redirect_refused = false;
  bool stalled = false;
  std::string refused_url;
  CURL* easy = nullptr;
  // Stall detection: the last time any byte moved.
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
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    bool is_redirect = code >= 300 && code < 400 && t->opts->follow_redirects;
    if (code >= 100 && code < 200) return len;
    if (is_redirect) {
      if (t->opts->redirect_allowed) {
        std::string next = resolve_location(t);
        if (next.empty() || !t->opts->redirect_allowed(next)) {
          t->redirect_refused = true;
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
  if (t->hooks->sink) {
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
    if (moved != t->last_moved) {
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
  for (const auto& [k, v] : headers)
    if (k == n) return v;
  return std::nullopt;
}

Client::Client(ClientOptions opts) : impl_(std::make_shared<Impl>(std::move(opts), std::make_shared<Caches>())) {}

Client Client::with_options(ClientOptions opts) const {
  Client c(*this);
  c.impl_ = std::make_shared<Impl>(std::move(opts), impl_->caches);
  return c;
}

const ClientOptions& Client::options() const { return impl_->opts; }

Outcome Client::send(const Request& req, const Hooks& hooks) const {
  const ClientOptions& o = impl_->opts;
  Outcome out;
  Transfer t;
  t.opts = &o;
  t.hooks = &hooks;
  CURL* e = impl_->caches->take();
  if (!e) {
    out.error = Error{"failed to initialise the HTTP client", false, false};
    return out;
  }
  t.easy = e;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_SHARE, impl_->caches->share);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (o.connect_timeout.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (o.total_timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
  if (o.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.max_redirects);
  }
  if (!o.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
  // The parsed CA store stays with the handle for the next requests (libcurl 7.87+). libcurl
  // keeps it only when no CA folder is searched, and Debian's build names one by default; the
  // bundle holds the same certificates.
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 3600L);
  if (o.low_speed_bytes > 0 && o.low_speed_window.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.low_speed_bytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_window.count()));
  }
  curl_slist* resolve = nullptr;
  for (const auto& r : o.resolve) resolve = curl_slist_append(resolve, r.c_str());
  if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);

  curl_slist* hdrs = nullptr;
  hdrs = curl_slist_append(hdrs, "Expect:");
  for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  if (req.body && !req.content_type.empty())
    hdrs = curl_slist_append(hdrs, ("Content-Type: " + req.content_type).c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);

  curl_mime* mime = nullptr;
  if (!req.multipart.empty()) {
    mime = curl_mime_init(e);
    for (const auto& p : req.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime);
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
  std::string range;
  if (req.range_from) {
    range = std::to_string(*req.range_from) + "-" + (req.range_to ? std::to_string(*req.range_to) : "");
    curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (hooks.on_progress || o.stall_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(e);
  char* eff = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff);
  if (eff) t.resp.effective_url = eff;
  if (rc == CURLE_OK) t.finish_head();
  if (rc != CURLE_OK) {
    Error err;
    err.after_headers = t.head_done;
    err.aborted_by_caller = t.caller_abort;
    if (t.redirect_refused) {
      err.text = "redirect refused: " + t.refused_url;
      err.after_headers = false;
    } else if (t.stalled) {
      err.text = "Operation timed out: no data received for " + std::to_string(o.stall_timeout.count()) + " seconds";
    } else if (t.over_cap) {
      err.text = "response body larger than " + std::to_string(o.max_body_bytes) + " bytes";
    } else if (t.caller_abort) {
      err.text = "transfer stopped";
    } else {
      err.text = curl_easy_strerror(rc);
      if (errbuf[0] && err.text != errbuf) {
        std::string eb = errbuf;
        while (!eb.empty() && (eb.back() == '\n' || eb.back() == ' ')) eb.pop_back();
        err.text += ": " + eb;
      }
    }
    out.error = std::move(err);
  }
  out.response = std::move(t.resp);
  impl_->caches->give_back(e);
  if (mime) curl_mime_free(mime);
  curl_slist_free_all(hdrs);
  curl_slist_free_all(resolve);
  return out;
}

Outcome Client::get(const std::string& url, const Headers& headers) const {
  Request r;
  r.url = url;
  r.headers = headers;
  return send(r);
}

Outcome Client::post(const std::string& url, std::string body, std::string content_type,
                     const Headers& headers) const {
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
