#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include <thread>

#include "net/address.h"
#include "net/download.h"
#include "net/engine.h"
#include "net/http.h"
#include "support/fixture_server.h"
#include "support/test_core.h"
#include "support/tls_cert.h"
#include "util/fs.h"

namespace telvar {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;

TEST(HttpClient, GetWithAgentHeadersAndStatus) {
  FixtureServer s("127.0.0.2");
  s.serve("/ok", "hello", "text/plain");
  s.serve("/missing", "nope", "text/plain", 404);
  net::Client c(net::ClientOptions{.user_agent = "TELVARLauncher/1.0"});
  auto r = c.get(s.base() + "/ok", {{"X-Test", "1"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.response.status, 200);
  EXPECT_EQ(r.response.body, "hello");
  EXPECT_EQ(r.response.header("Content-Type"), "text/plain");
  // An error status is a completed exchange: ok() holds, and the body of the 404 is delivered like
  // any other.
  auto m = c.get(s.base() + "/missing");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.response.status, 404);
  EXPECT_EQ(m.response.body, "nope");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "TELVARLauncher/1.0");
  EXPECT_EQ(reqs[0].header("X-Test"), "1");
  // No agent set: none sent.
  net::Client plain;
  ASSERT_TRUE(plain.get(s.base() + "/ok").ok());
  EXPECT_EQ(s.requests().back().header("User-Agent"), "");
}

TEST(HttpClient, PostBodies) {
  FixtureServer s("127.0.0.2");
  s.on("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
  });
  net::Client c;
  auto j = c.post_json(s.base() + "/echo", R"({"a":1})");
  EXPECT_EQ(j.response.body, R"(application/json|{"a":1})");
  // Names and values are encoded one by one, so the "=" and "&" that join them stay raw while the
  // address inside redirect_uri loses its ":" and "/" to %3A and %2F.
  auto f = c.post_form(s.base() + "/echo", {{"client_id", "x y"}, {"redirect_uri", "http://127.0.0.1:5/callback"}});
  EXPECT_EQ(f.response.body,
            "application/x-www-form-urlencoded|client_id=x+y&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
  std::string big(5000, 'q');  // over 1 KiB: no "Expect: 100-continue" round trip
  auto b = c.post(s.base() + "/echo", big, "text/plain");
  EXPECT_EQ(b.response.body, "text/plain|" + big);
  EXPECT_EQ(s.requests().back().header("Expect"), "");
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  // Redirects are switched on for the second half of the test: without that, the 302 to a file
  // address would simply be returned as an answer and the scheme of the next hop would not be
  // tested.
  net::Client c(net::ClientOptions{.follow_redirects = true});
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    auto r = c.get(url);
    EXPECT_FALSE(r.ok()) << url;
    EXPECT_TRUE(r.response.body.empty());
  }
  FixtureServer s("127.0.0.2");
  s.on("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  auto r = c.get(s.base() + "/to-file");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.response.body.find("root:"), std::string::npos);
}

// Checked before any request: no scheme is never guessed as http, other schemes are refused,
// raw blanks are percent-encoded, and a scheme's letter case does not matter.
TEST(HttpClient, AddressesAreCheckedBeforeAnyRequest) {
  FixtureServer s("127.0.0.2");
  s.serve("/a b", "blank", "text/plain");
  net::Client c;
  const std::string hostport = s.base().substr(7);
  struct Case {
    std::string url;
    std::string text;  // "" : the request is made
  } cases[] = {
      {hostport + "/a b", "URL using bad/illegal format or missing URL"},
      {"//" + hostport + "/a b", "URL using bad/illegal format or missing URL"},
      {"ftp://" + hostport + "/x", "Unsupported protocol: Protocol \"ftp\" not supported"},
      {"HTTP://" + hostport + "/a b", ""},
      {s.base() + "/a%20b", ""},
  };
  for (const auto& k : cases) {
    // Rows that succeed add to the server's count, so each row compares with the count just before
    // its own request.
    const size_t before = s.request_count();
    auto r = c.get(k.url);
    if (k.text.empty()) {
      ASSERT_TRUE(r.ok()) << k.url << ": " << r.error_text();
      EXPECT_EQ(r.response.body, "blank") << k.url;
      EXPECT_EQ(s.request_count(), before + 1) << k.url;
    } else {
      ASSERT_FALSE(r.ok()) << k.url;
      EXPECT_EQ(r.error_text(), k.text) << k.url;
      EXPECT_FALSE(r.error->after_headers);
      EXPECT_EQ(s.request_count(), before) << k.url;
    }
  }
}

// libcurl's detail ends with its general text; the client's text says it once.
TEST(HttpClient, FailureTextGivesTheDetailOnce) {
  // The port is read while the server lives and used after the inner scope has ended it, which
  // gives an address where nobody is expected to listen any more.
  int port = 0;
  {
    FixtureServer gone("127.0.0.2");
    port = gone.port();
  }
  net::Client c;
  auto r = c.get("http://127.0.0.2:" + std::to_string(port) + "/");
  ASSERT_FALSE(r.ok());
  const std::string general = "Couldn't connect to server";
  // rfind with position 0 tests that the text starts with the general part; the find from index 1
  // then skips that first occurrence and would only hit a repeat.
  EXPECT_EQ(r.error_text().rfind(general + ": ", 0), 0u) << r.error_text();
  EXPECT_EQ(r.error_text().find(general, 1), std::string::npos) << r.error_text();
}

TEST(HttpClient, RedirectsFollowedOnlyWhenAskedAndFiltered) {
  FixtureServer a("127.0.0.2"), b("127.0.0.3");
  b.serve("/target", "moved here");
  a.on("/go", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(b.base() + "/target"); });
  net::Client no_follow;
  EXPECT_EQ(no_follow.get(a.base() + "/go").response.status, 302);
  net::Client follow(net::ClientOptions{.follow_redirects = true});
  auto r = follow.get(a.base() + "/go");
  EXPECT_EQ(r.response.body, "moved here");
  net::ClientOptions o;
  o.follow_redirects = true;
  o.redirect_allowed = [&](const std::string& next) { return next.rfind(a.base(), 0) == 0; };
  // The followed request above has already hit the target once, so only an unchanged count shows
  // that the refused hop was never sent. The refusal itself is an error, not the 302 handed back.
  size_t before = b.count("/target");
  auto refused = net::Client(o).get(a.base() + "/go");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(b.count("/target"), before);
}

// A transfer that started on https follows redirects to https only: one that leads to plain
// http fails before any request goes there, as a request failure with its own text.
TEST(HttpClient, RedirectsFromHttpsStayOnHttps) {
  const test::TlsFiles& tls = test::loopback_tls();
  FixtureServer secure("127.0.0.2", tls.cert, tls.key), other("127.0.0.3", tls.cert, tls.key), plain("127.0.0.4");
  for (FixtureServer* s : {&secure, &other, &plain}) s->serve("/file", "file of " + s->base());
  auto redirect = [](FixtureServer& from, const std::string& path, const std::string& to) {
    from.on(path, [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
  };
  redirect(secure, "/to-plain", plain.base() + "/file");
  redirect(secure, "/to-other", other.base() + "/file");
  redirect(secure, "/to-path", "/file");
  redirect(secure, "/via-other", other.base() + "/to-plain");
  redirect(other, "/to-plain", plain.base() + "/file");
  redirect(plain, "/to-secure", secure.base() + "/file");
  redirect(plain, "/to-plain", "/file");
  struct Case {
    std::string url;
    std::string lands;  // the body that arrives; empty: refused
  } cases[] = {
      {secure.base() + "/to-plain", ""},
      {secure.base() + "/via-other", ""},
      {secure.base() + "/to-other", "file of " + other.base()},
      {secure.base() + "/to-path", "file of " + secure.base()},
      {plain.base() + "/to-secure", "file of " + secure.base()},
      {plain.base() + "/to-plain", "file of " + plain.base()},
  };
  net::Client c(net::ClientOptions{.follow_redirects = true, .ca_file = tls.cert});
  net::DownloaderOptions o;
  o.client = c.options();
  net::Downloader dl(o, c.engine());
  test::TempDir dir;
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    const size_t plain_before = plain.count("/file");
    auto r = c.get(k.url);
    net::DownloadRequest req;
    req.candidates = {k.url};
    req.target = dir / ("file" + std::to_string(++n));
    auto out = dl.fetch(req);
    if (!k.lands.empty()) {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(r.response.body, k.lands);
      ASSERT_TRUE(out.ok()) << out.last().error_text;
      EXPECT_EQ(*read_file(req.target), k.lands);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_text(), "redirect away from https refused: " + plain.base() + "/file");
    EXPECT_FALSE(r.error->after_headers);
    EXPECT_EQ(out.failure, net::DownloadFailure::Request);
    EXPECT_EQ(out.last().error_text, r.error_text());
    EXPECT_EQ(plain.count("/file"), plain_before);
    EXPECT_FALSE(fs::exists(req.target));
  }
}

TEST(HttpClient, StatusHookRunsBeforeTheBody) {
  FixtureServer s("127.0.0.2");
  s.serve("/gone", std::string(100000, 'x'), "text/plain", 404);
  bool body_seen = false;
  net::Hooks h;
  // Returning false for the 404 ends the transfer before the sink gets a byte. The result is then
  // an error marked as the caller's own doing, yet it still carries the status that led to it.
  h.on_status = [](const net::Response& head) { return head.status >= 200 && head.status < 300; };
  h.sink = [&](const char*, size_t) {
    body_seen = true;
    return true;
  };
  net::Request req;
  req.url = s.base() + "/gone";
  auto r = net::Client().send(req, h);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->aborted_by_caller);
  EXPECT_EQ(r.response.status, 404);
  EXPECT_FALSE(body_seen);
}

TEST(HttpClient, ConnectFailureAndTimeLimitsAreErrorsWithText) {
  // The total limit is the shorter one, so the held answer below runs into 500 ms although
  // connecting succeeded well within its own limit.
  net::Client c(net::ClientOptions{.connect_timeout = 2000ms, .total_timeout = 500ms});
  auto refused = c.get("http://127.0.0.1:1/");
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error->after_headers);
  // The first letter is left out so that both "Connect" and "connect" match; "imeout" below does
  // the same.
  EXPECT_NE(refused.error_text().find("onnect"), std::string::npos) << refused.error_text();

  FixtureServer s("127.0.0.2");
  // The answer comes only after the client has given up.
  test::RequestGate gate;
  s.on("/slow", gate.hold("late", "text/plain"));
  auto slow = c.get(s.base() + "/slow");
  // Opened before the assertion, because a failing ASSERT leaves the test at once and the handler
  // would still be held.
  gate.open();
  ASSERT_FALSE(slow.ok());
  EXPECT_NE(slow.error_text().find("imeout"), std::string::npos) << slow.error_text();
  EXPECT_FALSE(c.get("not an address").ok());
}

TEST(HttpClient, StallLimitFailsATransferThatStopsMoving) {
  FixtureServer s("127.0.0.2");
  // The rest of the body comes only after the client has given up.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  s.on("/stall", [released](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with the offset reached so far: at 0 it sends three bytes, at 3
    // it blocks. The wait is bounded to 60 s so that the server thread ends even without a
    // release.
    res.set_chunked_content_provider("application/octet-stream", [released](size_t off, httplib::DataSink& sink) {
      if (off == 0) {
        sink.write("abc", 3);
        return true;
      }
      released.wait_for(60s);
      sink.done();
      return true;
    });
  });
  net::Client c(net::ClientOptions{.stall_timeout = std::chrono::seconds(1)});
  auto r = c.get(s.base() + "/stall");
  release.set_value();
  ASSERT_FALSE(r.ok());
  // The headers and "abc" arrived before the silence, so this failure counts as one after the
  // headers, unlike a refused connection.
  EXPECT_TRUE(r.error->after_headers);
}

TEST(HttpClient, BodyCapAndStreamingToAFileWithRange) {
  FixtureServer s("127.0.0.2");
  std::string data(300000, 'z');
  // One byte that differs marks the start of the data: a resume that appended from offset 0 would
  // leave an 'a' at index 1000 and fail the comparison below.
  data[0] = 'a';
  s.serve("/file", data);
  net::Client capped(net::ClientOptions{.max_body_bytes = 1000});
  auto big = capped.get(s.base() + "/file");
  ASSERT_FALSE(big.ok());
  // What is kept of the body never passes the cap: at most 1000 of the 300000 bytes.
  EXPECT_LT(big.response.body.size(), 1001u);

  // Files stream through the downloader; its resume case continues a partial file.
  test::TempDir d;
  uint64_t last = 0;
  net::Downloader dl;
  net::DownloadRequest req;
  req.candidates = {s.base() + "/file"};
  req.target = d / "out.bin";
  req.on_progress = [&](uint64_t got, uint64_t) { last = got; };
  auto r = dl.fetch(req);
  ASSERT_TRUE(r.ok()) << r.last().error_text;
  EXPECT_EQ(*read_file(d / "out.bin"), data);
  EXPECT_EQ(last, data.size());

  // Resume from byte 1000: the server answers 206 and the file is appended to.
  ASSERT_TRUE(write_file(d / "part.bin.part", data.substr(0, 1000)).ok());
  // The partial file holds bytes 0 to 999, so its size is also the first offset to ask for, and
  // the open-ended range brings the remaining 299000.
  net::DownloadRequest rr;
  rr.candidates = {s.base() + "/file"};
  rr.target = d / "part.bin";
  rr.temp_suffix = ".part";
  rr.resume = true;
  auto part = dl.fetch(rr);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part.last().status, 206);
  EXPECT_EQ(*read_file(d / "part.bin"), data);
  EXPECT_EQ(s.requests().back().header("Range"), "bytes=1000-");
}

// Requests a while after a batch, to an https host that has closed its kept connections (its
// TLS close notices lie unread on them): a GET or a HEAD that went out on one of them starts again
// on a new connection and is answered; a POST is never sent a second time by the client.
TEST(HttpClient, RepeatableRequestsOnConnectionsTheHostClosedStartAgain) {
  const test::TlsFiles& tls = test::loopback_tls();
  FixtureServer s("127.0.0.6", tls.cert, tls.key);
  s.serve("/file", "the file");
  s.on("/form", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  struct Case {
    std::string method, path;
    bool answered;
  } cases[] = {{"GET", "/file", true}, {"HEAD", "/file", true}, {"POST", "/form", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method);
    net::Client c(net::ClientOptions{.ca_file = tls.cert}, std::make_shared<net::Engine>());
    ASSERT_TRUE(test::leave_closed_connections(c, s, 8));
    s.clear_log();
    net::Request req;
    req.method = k.method;
    req.url = s.base() + k.path;
    if (k.method == "POST") req.body = "fields";
    auto r = c.send(req);
    if (k.answered) {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(r.response.status, 200);
      EXPECT_EQ(r.response.body, k.method == "GET" ? "the file" : "");
      EXPECT_EQ(s.count(k.path), 1u);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_text().rfind("Failed sending data to the peer", 0), 0u) << r.error_text();
    EXPECT_FALSE(r.error->after_headers);
    EXPECT_EQ(s.count(k.path), 0u);
  }
}

// A host that reads each request and then resets its connection without an answer.
class ResettingHost {
 public:
  ResettingHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.7", &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("resetting host: cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        std::string got;
        char buf[4096];
        ssize_t n = 0;
        while (got.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
          got.append(buf, static_cast<size_t>(n));
        if (got.find("\r\n\r\n") != std::string::npos) ++requests_;
        const linger reset{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(c);
      }
    });
  }
  ~ResettingHost() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.7:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A GET that failed before any answer on a connection opened for it is the host's answer: the
// client does not send it again.
TEST(HttpClient, RequestsThatFailOnANewConnectionAreNotStartedAgain) {
  ResettingHost host;
  net::Client c(net::ClientOptions{}, std::make_shared<net::Engine>());
  auto r = c.get(host.base() + "/file");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Failure when receiving data from the peer: Recv failure: Connection reset by peer");
  EXPECT_EQ(host.requests(), 1);
}

TEST(HttpClient, OneClientReusesItsConnectionsAcrossThreads) {
  FixtureServer s("127.0.0.2");
  s.serve("/x", "ok");
  // All eight threads use this one client with no lock around it; 8 times 10 requests must give 80
  // right bodies.
  net::Client c;
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10; ++k)
        if (c.get(s.base() + "/x").response.body == "ok") ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 80);
}

// A batch of 60 downloads, 24 in flight, on one engine: its connections are kept for the next
// transfers instead of one opened per download.
TEST(Engine, BatchKeepsItsConnections) {
  FixtureServer s("127.0.0.2");
  for (int i = 0; i < 60; ++i) s.serve("/f" + std::to_string(i), "body" + std::to_string(i));
  // The engine is shared with the downloader rather than created inside it, so the test can read
  // its connection counter after the batch.
  auto engine = std::make_shared<net::Engine>();
  net::Downloader on_engine(net::DownloaderOptions{}, engine);
  test::TempDir dir;
  std::vector<size_t> ended;
  on_engine.fetch_all(
      60, 24,
      [&](size_t i) {
        net::DownloadRequest r;
        r.candidates = {s.base() + "/f" + std::to_string(i)};
        r.target = dir.path() / ("f" + std::to_string(i));
        return std::optional<net::DownloadRequest>(r);
      },
      [&](size_t i, net::DownloadOutcome out) {
        EXPECT_TRUE(out.ok()) << i;
        // A plain vector without a lock: the test relies on the completion callbacks not running
        // at the same time. They may come in any order, so only the number is checked.
        ended.push_back(i);
      });
  EXPECT_EQ(ended.size(), 60u);
  EXPECT_EQ(*read_file(dir.path() / "f7"), "body7");
  // With 24 transfers at once, reuse never needs more than 24 connections; one per download would
  // give 60.
  EXPECT_LE(engine->connections_opened(), 24u);
}

TEST(Url, ParseNormalisesSchemeAndHost) {
  auto u = net::parse_url("HTTPS://TELVAR.RU:8443/Update.exe?x=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "telvar.ru");
  EXPECT_EQ(u->port, "8443");
  // Only scheme and host are lowercased. The path keeps its capital U, and the query comes without
  // its question mark.
  EXPECT_EQ(u->path, "/Update.exe");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_FALSE(net::parse_url("plain words"));
  EXPECT_FALSE(net::parse_url(""));
}

TEST(Url, PercentAndFormEncoding) {
  EXPECT_EQ(net::percent_encode("http://127.0.0.1:50123/callback"), "http%3A%2F%2F127.0.0.1%3A50123%2Fcallback");
  // The two encodings differ on exactly these characters: percent encoding turns the blank into
  // %20, keeps "~" and escapes "*", while form encoding writes "+", escapes "~" and keeps "*".
  EXPECT_EQ(net::percent_encode("a b~*"), "a%20b~%2A");
  EXPECT_EQ(net::form_encode("a b~*"), "a+b%7E*");
  // A percent sign without two hex digits after it is copied as it stands, so "%zz" and the
  // cut-off "%4" survive while %2F becomes a slash.
  EXPECT_EQ(net::percent_decode("M.A%2FB%zz%4"), "M.A/B%zz%4");
}

}  // namespace
}  // namespace telvar
