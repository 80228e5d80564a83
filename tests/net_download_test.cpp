// The one file downloader against loopback servers: candidates and attempts, the digest checked
// while streaming, resume of a partial file, the body cap, the stall and rate limits, the
// temporary file beside the target, and connection reuse across downloads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "net/download.h"
#include "net/engine.h"
#include "support/fixture_server.h"
#include "support/h2_server.h"
#include "support/slow_disk.h"
#include "support/status_server.h"
#include "support/test_core.h"
#include "support/tls_cert.h"
#include "support/tls_site.h"
#include "support/wait.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::net {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;
using test::TempDir;

std::string read_text(const fs::path& p) {
  auto r = read_file(p);
  return r.ok() ? *r : std::string("<missing>");
}

fs::path tmp_of(const fs::path& target, const std::string& suffix = ".tmp") {
  fs::path t = target;
  t += suffix;
  return t;
}

std::string sha512_hex(std::string_view data) {
  Hasher h(Hasher::Kind::Sha512);
  h.update(data.data(), data.size());
  return h.hex_final();
}

// Bytes in which no two blocks are alike (xorshift), so a reordered or lost block changes the
// digest.
std::string noise(size_t size, uint32_t seed) {
  std::string b(size, '\0');
  uint32_t x = 2463534242u + seed;
  for (char& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return b;
}

// The slow disk in front of the files below `folder` for as long as this lives.
struct SlowFolder {
  SlowFolder(const fs::path& folder, std::chrono::microseconds per_kib) {
    test::slow_disk::set({folder, per_kib, false});
  }
  ~SlowFolder() { test::slow_disk::clear(); }
};

// Answers GET `path` with `body`; the fixture server honours "Range: bytes=N-" with a 206 (or
// a 416 past the end) unless `ranges` is off, where the whole body comes with a 200.
void serve_ranged(FixtureServer& s, const std::string& path, std::string body, bool ranges) {
  s.on(path, [body, ranges](const httplib::Request& req, httplib::Response& res) {
    // The fixture server cuts ranges itself; a server without range support ignores them.
    if (!ranges) const_cast<httplib::Request&>(req).ranges.clear();
    res.set_content(body, "application/octet-stream");
  });
}

TEST(NetDownload, CandidatesAreTriedInOrderWithTheirAttempts) {
  FixtureServer s("127.0.0.2");
  s.serve("/broken", "no", "text/plain", 500);
  s.serve("/good", "the file");
  TempDir d;
  Downloader dl;
  DownloadRequest req;
  req.candidates = {s.base() + "/missing", s.base() + "/broken", s.base() + "/good"};
  req.attempts = 2;
  req.target = d / "out.bin";
  req.digest = ExpectedDigest{DigestKind::Sha1, sha1_hex("the file")};
  DownloadOutcome out = dl.fetch(req);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.attempts.size(), 5u);
  EXPECT_EQ(out.attempts[0].status, 404);
  EXPECT_EQ(out.attempts[1].failure, DownloadFailure::Status);
  EXPECT_EQ(out.attempts[3].status, 500);
  EXPECT_EQ(out.attempts[4].url, s.base() + "/good");
  EXPECT_EQ(s.count("/missing"), 2u);
  EXPECT_EQ(s.count("/broken"), 2u);
  EXPECT_EQ(s.count("/good"), 1u);
  EXPECT_EQ(read_text(req.target), "the file");
  EXPECT_EQ(out.digest_hex, sha1_hex("the file"));
  EXPECT_EQ(out.bytes, 8u);
  EXPECT_FALSE(fs::exists(tmp_of(req.target)));

  // Nothing answers at all: a request failure with the client's text.
  DownloadRequest none;
  none.candidates = {"http://127.0.0.1:1/x"};
  none.target = d / "none.bin";
  DownloadOutcome failed = dl.fetch(none);
  EXPECT_EQ(failed.failure, DownloadFailure::Request);
  EXPECT_FALSE(failed.last().error_text.empty());
  EXPECT_FALSE(fs::exists(none.target));
}

TEST(NetDownload, DigestsAreCheckedWhileStreaming) {
  FixtureServer s("127.0.0.2");
  const std::string body(200000, 'q');
  s.serve("/f", body);
  TempDir d;
  Downloader dl;
  struct Case {
    DigestKind kind;
    std::string hex;
    bool ok;
  } cases[] = {
      {DigestKind::Sha1, sha1_hex(body), true},
      {DigestKind::Sha1,
       [&] {
         std::string up = sha1_hex(body);
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return up;
       }(),
       true},
      {DigestKind::Sha256, sha256_hex(body), true},
      {DigestKind::Sha512, sha512_hex(body), true},
      {DigestKind::Sha1, sha1_hex("other"), false},
      {DigestKind::Sha256, sha1_hex(body), false},  // the right bytes under the wrong kind
      {DigestKind::Sha512, "", false},              // an empty value never matches
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i++);
    fs::path target = d / "t.bin";
    ASSERT_TRUE(write_file(target, "old").ok());
    DownloadRequest req;
    req.candidates = {s.base() + "/f"};
    req.target = target;
    req.digest = ExpectedDigest{c.kind, c.hex};
    DownloadOutcome out = dl.fetch(req);
    EXPECT_EQ(out.ok(), c.ok);
    EXPECT_EQ(out.failure, c.ok ? DownloadFailure::None : DownloadFailure::Digest);
    EXPECT_EQ(read_text(target), c.ok ? body : "old");  // a wrong file never replaces the old one
    EXPECT_FALSE(fs::exists(tmp_of(target)));
  }
}

TEST(NetDownload, TemporaryFileKeptOrRenamedAndLocalFailures) {
  FixtureServer s("127.0.0.2");
  s.serve("/f", "data");
  s.serve("/empty", "");
  TempDir d;
  Downloader dl;

  DownloadRequest keep;
  keep.candidates = {s.base() + "/f"};
  keep.target = d / "k.bin";
  keep.temp_suffix = ".part";
  keep.keep_temp = true;
  ASSERT_TRUE(dl.fetch(keep).ok());
  EXPECT_FALSE(fs::exists(keep.target));
  EXPECT_EQ(read_text(d / "k.bin.part"), "data");

  // A link planted at the temporary name is replaced, never written through.
  ASSERT_TRUE(write_file(d / "elsewhere", "precious").ok());
  fs::create_symlink(d / "elsewhere", d / "l.bin.tmp");
  DownloadRequest linked;
  linked.candidates = {s.base() + "/f"};
  linked.target = d / "l.bin";
  ASSERT_TRUE(dl.fetch(linked).ok());
  EXPECT_EQ(read_text(d / "elsewhere"), "precious");
  EXPECT_EQ(read_text(linked.target), "data");
  EXPECT_FALSE(fs::is_symlink(linked.target));

  // The folder of the target does not exist: the temporary file cannot be created.
  DownloadRequest nofolder;
  nofolder.candidates = {s.base() + "/f"};
  nofolder.target = d / "no" / "such" / "f.bin";
  DownloadOutcome w = dl.fetch(nofolder);
  EXPECT_EQ(w.failure, DownloadFailure::Write);
  EXPECT_FALSE(w.last().error_text.empty());

  // A folder stands where the file goes: the checked file cannot be moved there.
  fs::create_directories(d / "dir.bin" / "inside");
  DownloadRequest blocked;
  blocked.candidates = {s.base() + "/f"};
  blocked.attempts = 3;
  blocked.target = d / "dir.bin";
  DownloadOutcome m = dl.fetch(blocked);
  EXPECT_EQ(m.failure, DownloadFailure::Move);
  EXPECT_EQ(m.attempts.size(), 1u);                      // a local failure is not retried
  EXPECT_EQ(read_text(tmp_of(blocked.target)), "data");  // the checked file is kept

  // An empty body: an empty file, unless the caller wants content.
  DownloadRequest empty;
  empty.candidates = {s.base() + "/empty"};
  empty.target = d / "e.bin";
  ASSERT_TRUE(dl.fetch(empty).ok());
  EXPECT_TRUE(fs::exists(empty.target));
  empty.target = d / "e2.bin";
  empty.require_nonempty = true;
  EXPECT_EQ(dl.fetch(empty).failure, DownloadFailure::Digest);
  EXPECT_FALSE(fs::exists(empty.target));
}

TEST(NetDownload, ResumeAppendsReplacesOrRestarts) {
  FixtureServer s("127.0.0.2");
  const std::string body = "0123456789abcdefghij";
  serve_ranged(s, "/ranged", body, true);
  serve_ranged(s, "/plain", body, false);
  TempDir d;
  Downloader dl;
  struct Case {
    std::string path;
    std::string partial;  // what the temporary file holds before
    int attempts;
    bool asked_range;
    uint64_t first_bytes;  // body bytes of the first attempt
    size_t attempts_made;
  } cases[] = {
      {"/ranged", "0123456789", 1, true, 10, 1},              // 206: appended
      {"/plain", "0123456789", 1, true, 20, 1},               // 200: replaced
      {"/ranged", "0123456789abcdefghijXYZ", 2, true, 0, 2},  // 416: removed, the next try starts anew
      {"/ranged", "", 1, false, 20, 1},                       // nothing to continue
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.partial);
    fs::path target = d / "r.bin";
    fs::remove(target);
    if (!c.partial.empty()) {
      ASSERT_TRUE(write_file(tmp_of(target, ".part"), c.partial).ok());
    }
    s.clear_log();
    DownloadRequest req;
    req.candidates = {s.base() + c.path};
    req.attempts = c.attempts;
    req.target = target;
    req.temp_suffix = ".part";
    req.resume = true;
    req.digest = ExpectedDigest{DigestKind::Sha256, sha256_hex(body)};
    DownloadOutcome out = dl.fetch(req);
    ASSERT_TRUE(out.ok()) << out.last().status;
    ASSERT_EQ(out.attempts.size(), c.attempts_made);
    EXPECT_EQ(out.attempts[0].resumed, c.asked_range);
    EXPECT_EQ(out.attempts[0].bytes, c.first_bytes);
    EXPECT_EQ(read_text(target), body);
    EXPECT_EQ(out.bytes, body.size());
    EXPECT_FALSE(fs::exists(tmp_of(target, ".part")));
    auto log = s.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].header("Range"), c.asked_range ? "bytes=" + std::to_string(c.partial.size()) + "-" : "");
  }

  // Without resume an old temporary file is never continued.
  fs::path target = d / "n.bin";
  ASSERT_TRUE(write_file(tmp_of(target), "garbage").ok());
  s.clear_log();
  DownloadRequest fresh;
  fresh.candidates = {s.base() + "/ranged"};
  fresh.target = target;
  ASSERT_TRUE(dl.fetch(fresh).ok());
  EXPECT_EQ(read_text(target), body);
  EXPECT_EQ(s.requests()[0].header("Range"), "");

  // A 206 that does not start where the partial file ends is not glued on.
  s.on("/wrongrange", [&](const httplib::Request& req, httplib::Response& res) {
    const_cast<httplib::Request&>(req).ranges = {{0, -1}};  // answers from the start with a 206
    res.set_content(body, "application/octet-stream");
  });
  ASSERT_TRUE(write_file(tmp_of(target, ".part"), "0123").ok());
  DownloadRequest wrong;
  wrong.candidates = {s.base() + "/wrongrange"};
  wrong.target = d / "w.bin";
  wrong.temp_suffix = ".part";
  wrong.resume = true;
  ASSERT_TRUE(write_file(tmp_of(wrong.target, ".part"), "0123").ok());
  EXPECT_EQ(dl.fetch(wrong).failure, DownloadFailure::Body);
  EXPECT_FALSE(fs::exists(wrong.target));
  EXPECT_FALSE(fs::exists(tmp_of(wrong.target, ".part")));
}

// A fresh temporary file is made without removing anything first, unless something stands at
// its name (a leftover of an earlier run): then that one thing is removed.
TEST(NetDownload, AFreshFileRemovesOnlyWhatStandsAtItsName) {
  FixtureServer s("127.0.0.2");
  s.serve("/f", "data");
  TempDir d;
  Downloader dl(DownloaderOptions{}, std::make_shared<Engine>());
  for (bool leftover : {false, true}) {
    SCOPED_TRACE(leftover);
    const fs::path target = d / (leftover ? "left.bin" : "clean.bin");
    if (leftover) {
      ASSERT_TRUE(write_file(tmp_of(target), "old").ok());
    }
    SlowFolder disk(d.path(), 0us);
    DownloadRequest req;
    req.candidates = {s.base() + "/f"};
    req.target = target;
    ASSERT_TRUE(dl.fetch(req).ok());
    using test::slow_disk::calls;
    EXPECT_EQ(calls("unlink") + calls("unlinkat") + calls("remove"), leftover ? 1u : 0u);
    EXPECT_EQ(read_text(target), "data");
  }
}

TEST(NetDownload, BodyCapFromTheRequestTheExpectedSizeOrTheDefault) {
  FixtureServer s("127.0.0.2");
  const std::string body(300000, 'z');
  s.serve("/big", body);
  s.on("/endless", test::endless_body_handler());
  TempDir d;
  struct Case {
    std::string path;
    uint64_t max_bytes;
    std::optional<uint64_t> expected;
    uint64_t default_cap;
    bool ok;
  } cases[] = {
      {"/big", 1000, std::nullopt, 4ull << 30, false},
      {"/big", 300000, std::nullopt, 4ull << 30, true},
      {"/big", 0, 1000, 4ull << 30, false},  // the size the caller knows, plus a margin
      {"/big", 0, 299000, 4ull << 30, true},
      {"/big", 0, std::nullopt, 100000, false},  // the downloader's default cap
      {"/endless", 0, std::nullopt, 1 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.max_bytes));
    DownloaderOptions o;
    o.default_max_bytes = c.default_cap;
    Downloader dl(o);
    DownloadRequest req;
    req.candidates = {s.base() + c.path};
    req.target = d / "c.bin";
    req.max_bytes = c.max_bytes;
    req.expected_size = c.expected;
    DownloadOutcome out = dl.fetch(req);
    EXPECT_EQ(out.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(out.failure, DownloadFailure::Body);
      EXPECT_FALSE(fs::exists(req.target));
      EXPECT_FALSE(fs::exists(tmp_of(req.target)));
    }
    fs::remove(req.target);
  }
}

TEST(NetDownload, StallAndRateFloorEndASlowBody) {
  FixtureServer s("127.0.0.2");
  s.on("/silent", test::slow_body_handler(false));
  s.on("/trickle", test::slow_body_handler(true));
  TempDir d;
  DownloaderOptions o;
  o.client.stall_timeout = 2s;
  o.low_speed_bytes = 1024;
  o.low_speed_window = 2s;
  Downloader dl(o);
  for (const char* path : {"/silent", "/trickle"}) {
    SCOPED_TRACE(path);
    DownloadRequest req;
    req.candidates = {s.base() + path};
    req.target = d / "slow.bin";
    auto started = std::chrono::steady_clock::now();
    DownloadOutcome out = dl.fetch(req);
    EXPECT_EQ(out.failure, DownloadFailure::Body);
    EXPECT_FALSE(out.last().error_text.empty());
    // Far below the server's own end: the limit, not the server, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_FALSE(fs::exists(req.target));
    EXPECT_FALSE(fs::exists(tmp_of(req.target)));
  }
}

TEST(NetDownload, ConnectionsAreReusedAcrossDownloadsAndThreads) {
  FixtureServer s("127.0.0.2");
  std::mutex mu;
  std::set<int> ports;
  s.fallback([&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ports.insert(req.remote_port);
    }
    res.set_content("body of " + req.path, "application/octet-stream");
  });
  TempDir d;
  Downloader dl;
  Downloader copy = dl;  // copies share the caches
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "f" + std::to_string(t) + "_" + std::to_string(i);
        DownloadRequest req;
        req.candidates = {s.base() + "/" + name};
        req.target = d / name;
        req.digest = ExpectedDigest{DigestKind::Sha1, sha1_hex("body of /" + name)};
        if ((t % 2 == 0 ? dl : copy).fetch(req).ok()) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, kThreads * kEach);
  // Each thread keeps reusing one connection (a few more may open while others are busy).
  EXPECT_LE(ports.size(), static_cast<size_t>(2 * kThreads));
}

// Bodies many times larger than what one download may queue for the body workers: their
// transfers pause and resume many times, side by side, and every byte still reaches the file and
// the digest in order (a resumed one continues the digest of its partial file).
TEST(NetDownload, LargeBodiesSideBySideArriveWholeAndInOrder) {
  FixtureServer s("127.0.0.2");
  constexpr size_t kFiles = 6;
  std::vector<std::string> bodies(kFiles);
  for (size_t f = 0; f < kFiles; ++f) {
    bodies[f] = noise((3u << 20) + f * 4099, static_cast<uint32_t>(f));
    serve_ranged(s, "/big" + std::to_string(f), bodies[f], true);
  }
  TempDir d;
  // The last one continues a partial file of a first megabyte.
  const fs::path resumed = d / ("big" + std::to_string(kFiles - 1));
  ASSERT_TRUE(write_file(tmp_of(resumed, ".part"), bodies.back().substr(0, 1u << 20)).ok());
  Downloader dl;
  std::vector<DownloadOutcome> outs(kFiles);
  dl.fetch_all(
      kFiles, kFiles,
      [&](size_t i) {
        DownloadRequest req;
        req.candidates = {s.base() + "/big" + std::to_string(i)};
        req.target = d / ("big" + std::to_string(i));
        req.digest = ExpectedDigest{DigestKind::Sha256, sha256_hex(bodies[i])};
        if (i == kFiles - 1) {
          req.resume = true;
          req.temp_suffix = ".part";
        }
        return std::optional<DownloadRequest>(std::move(req));
      },
      [&](size_t i, DownloadOutcome o) { outs[i] = std::move(o); });
  for (size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(outs[i].ok()) << outs[i].last().error_text;
    EXPECT_EQ(outs[i].bytes, bodies[i].size());
    EXPECT_EQ(outs[i].digest_hex, sha256_hex(bodies[i]));
    EXPECT_TRUE(read_text(d / ("big" + std::to_string(i))) == bodies[i]);
  }
  EXPECT_TRUE(outs.back().last().resumed);
  EXPECT_EQ(outs.back().last().bytes, bodies.back().size() - (1u << 20));
}

// A mirror that takes connections and never says a word (its TLS handshake never ends) in front
// of the official host, 40 https downloads 16 at a time: the downloads that wait for another
// one's handshake with the mirror give up by their own connect limit too, so the mirror costs
// about one limit per round of the batch instead of one per file in turn (which the mirror would
// see as a connection per file), and every file then comes from the official host.
TEST(NetDownload, WaitingForAnotherHandshakeCountsAgainstTheConnectLimit) {
  test::StatusServer mirror(test::StatusBehaviour::Silent, "127.0.0.5");
  test::H2Server official("127.0.0.6");
  TempDir d;
  DownloaderOptions o;
  o.client.ca_file = official.ca_file();
  o.client.connect_timeout = 2000ms;
  Downloader dl(o, std::make_shared<Engine>());
  constexpr size_t kFiles = 40;
  size_t arrived = 0;
  dl.fetch_all(
      kFiles, 16,
      [&](size_t i) {
        const std::string path = "/f" + std::to_string(i);
        DownloadRequest req;
        req.candidates = {"https://" + mirror.address() + path, official.base() + path};
        req.target = d / ("f" + std::to_string(i));
        req.expected_size = test::h2_body(path).size();  // small bodies: multiplexed
        return std::optional<DownloadRequest>(std::move(req));
      },
      [&](size_t i, DownloadOutcome out) {
        ASSERT_TRUE(out.ok()) << i << ": " << out.last().error_text;
        ASSERT_EQ(out.attempts.size(), 2u);
        EXPECT_EQ(out.attempts[0].failure, DownloadFailure::Request);
        EXPECT_EQ(out.attempts[0].error_text.rfind("Timeout was reached", 0), 0u) << out.attempts[0].error_text;
        EXPECT_EQ(read_text(d / ("f" + std::to_string(i))), test::h2_body("/f" + std::to_string(i)));
        ++arrived;
      });
  EXPECT_EQ(arrived, kFiles);
  EXPECT_LT(mirror.connections(), static_cast<int>(kFiles / 2));
}

// A host that ends each HTTP/2 connection gracefully after seven streams (a GOAWAY naming the
// last stream it processes) while a batch keeps sixteen in flight: the requests it never
// processed start again on a new connection, so every single-attempt download arrives. Several
// rounds, since a transfer that starts on a connection just as it goes away is a narrow case.
TEST(NetDownload, RequestsAHostWentAwayFromStartAgain) {
  test::H2Server h2("127.0.0.4", 7);
  TempDir d;
  DownloaderOptions o;
  o.client.ca_file = h2.ca_file();
  Downloader dl(o, std::make_shared<Engine>());
  constexpr size_t kFiles = 60, kRounds = 15;
  for (size_t round = 0; round < kRounds; ++round) {
    auto path = [&](size_t i) { return "/r" + std::to_string(round) + "/f" + std::to_string(i); };
    size_t arrived = 0;
    dl.fetch_all(
        kFiles, 16,
        [&](size_t i) {
          DownloadRequest req;
          req.candidates = {h2.base() + path(i)};
          req.target = d / ("r" + std::to_string(round) + "f" + std::to_string(i));
          req.expected_size = test::h2_body(path(i)).size();  // small bodies: multiplexed
          return std::optional<DownloadRequest>(std::move(req));
        },
        [&](size_t i, DownloadOutcome out) {
          ASSERT_TRUE(out.ok()) << "round " << round << " " << path(i) << ": " << out.last().error_text;
          ASSERT_EQ(out.attempts.size(), 1u);
          EXPECT_EQ(read_text(d / ("r" + std::to_string(round) + "f" + std::to_string(i))), test::h2_body(path(i)));
          ++arrived;
        });
    EXPECT_EQ(arrived, kFiles) << "round " << round;
  }
  // The host did turn streams away.
  EXPECT_TRUE(test::wait_until([&] { return h2.unprocessed() > 0; }));
}

// A host that closes each kept connection after a second of idling: downloads a while after a
// batch find the connections it closed still kept, and each arrives in its single attempt. Over
// https the host's TLS close notice lies unread on each of them; plain http too.
TEST(NetDownload, KeptConnectionsTheHostClosedCostNoAttempt) {
  const test::TlsFiles& tls = test::loopback_tls();
  for (const bool https : {true, false}) {
    SCOPED_TRACE(https ? "https" : "http");
    auto s = https ? std::make_unique<FixtureServer>("127.0.0.5", tls.cert, tls.key)
                   : std::make_unique<FixtureServer>("127.0.0.5");
    TempDir d;
    DownloaderOptions o;
    o.client.ca_file = tls.cert;
    Downloader dl(o, std::make_shared<Engine>());
    ASSERT_TRUE(test::leave_closed_connections(dl.client(), *s, 16));
    for (int i = 0; i < 8; ++i) {
      const std::string name = "f" + std::to_string(i);
      s->serve("/" + name, "body of " + name);
      DownloadRequest req;
      req.candidates = {s->base() + "/" + name};
      req.target = d / name;
      DownloadOutcome out = dl.fetch(req);
      ASSERT_TRUE(out.ok()) << name << ": " << out.last().error_text;
      EXPECT_EQ(out.attempts.size(), 1u);
      EXPECT_EQ(read_text(req.target), "body of " + name);
    }
  }
}

TEST(NetDownload, ProgressReportsTheBodyAsItArrives) {
  FixtureServer s("127.0.0.2");
  const std::string body(500000, 'p');
  s.serve("/f", body);
  TempDir d;
  Downloader dl;
  uint64_t last = 0, total = 0;
  DownloadRequest req;
  req.candidates = {s.base() + "/f"};
  req.target = d / "p.bin";
  req.on_progress = [&](uint64_t got, uint64_t all) {
    last = got;
    total = all;
  };
  ASSERT_TRUE(dl.fetch(req).ok());
  EXPECT_EQ(last, body.size());
  EXPECT_EQ(total, body.size());
}

// More downloads to a slow disk than the engine has body workers, and a batch to a fast folder
// beside them on the same engine (another command's): the workers take turns, so every slow
// download has written part of its body before the first one ends, and the time a transfer
// waits paused for the disk never counts toward its stall limit, so every file arrives whole.
TEST(NetDownload, ASlowDiskTakesTurnsAndItsWaitsNeverStall) {
  FixtureServer s("127.0.0.2");
  struct Batch {
    std::string name;
    size_t count, size;
    std::vector<std::string> bodies;
    std::vector<DownloadOutcome> outs;
  };
  // The fast files are larger than what a download may queue: they pause too.
  Batch slow{"slow", 8, 3u << 20, {}, {}}, fast{"fast", 6, 400u << 10, {}, {}};
  TempDir d;
  for (Batch* b : {&slow, &fast}) {
    fs::create_directories(d / b->name);
    b->outs.resize(b->count);
    for (size_t i = 0; i < b->count; ++i) {
      b->bodies.push_back(noise(b->size + i, static_cast<uint32_t>(b->bodies.size() + 10 * b->count)));
      s.serve("/" + b->name + std::to_string(i), b->bodies.back());
    }
  }
  auto target = [&](const Batch& b, size_t i) { return d / b.name / (b.name + std::to_string(i)); };
  DownloaderOptions o;
  o.client.stall_timeout = 2s;
  Downloader dl(o, std::make_shared<Engine>());
  auto fetch_batch = [&](Batch& b, const std::function<void(size_t)>& on_end) {
    dl.fetch_all(
        b.count, b.count,
        [&](size_t i) {
          DownloadRequest req;
          req.candidates = {s.base() + "/" + b.name + std::to_string(i)};
          req.target = target(b, i);
          req.digest = ExpectedDigest{DigestKind::Sha256, sha256_hex(b.bodies[i])};
          return std::optional<DownloadRequest>(std::move(req));
        },
        [&](size_t i, DownloadOutcome out) {
          on_end(i);
          b.outs[i] = std::move(out);
        });
  };

  std::vector<std::pair<size_t, uint64_t>> written_at_first_end;
  {
    SlowFolder disk(d / "slow", 1000us);  // 1 ms per KiB: 3 s of writing per slow file
    std::thread beside([&] { fetch_batch(fast, [](size_t) {}); });
    fetch_batch(slow, [&](size_t ended) {
      if (!written_at_first_end.empty()) return;
      for (size_t j = 0; j < slow.count; ++j) {
        std::error_code ec;
        if (j != ended) written_at_first_end.emplace_back(j, fs::file_size(tmp_of(target(slow, j)), ec));
      }
    });
    beside.join();
  }

  for (Batch* b : {&slow, &fast}) {
    for (size_t i = 0; i < b->count; ++i) {
      SCOPED_TRACE(b->name + std::to_string(i));
      ASSERT_TRUE(b->outs[i].ok()) << b->outs[i].last().error_text;
      EXPECT_EQ(b->outs[i].digest_hex, sha256_hex(b->bodies[i]));
      EXPECT_TRUE(read_text(target(*b, i)) == b->bodies[i]);
    }
  }
  for (const auto& [j, bytes] : written_at_first_end) {
    SCOPED_TRACE(j);
    EXPECT_GT(bytes, 0u);
  }
}

// Every file call of a download happens off the engine's loop and off the thread that starts
// it: its start (the partial file's size), the partial file's digest before it is continued,
// the open of a fresh file, the removal after a failed attempt. With the disk held, the
// downloads wait there, paused, while other transfers on the same engine go on; the wait never
// counts as a stall; once the disk is let go, every file arrives whole.
TEST(NetDownload, AHeldDiskHoldsOnlyItsOwnDownloads) {
  FixtureServer s("127.0.0.2");
  const std::string fresh = noise(600u << 10, 1), resumed = noise(900u << 10, 2);
  const size_t partial = 300u << 10;
  test::RequestGate gate;
  s.on("/resumed", gate.hold(resumed));
  s.serve("/fresh", fresh);
  s.serve("/memory", "in memory");
  s.on("/silent", test::slow_body_handler(false));
  TempDir d;
  ASSERT_TRUE(write_file(tmp_of(d / "resumed", ".part"), resumed.substr(0, partial)).ok());
  auto engine = std::make_shared<Engine>();
  DownloaderOptions o;
  o.client.stall_timeout = 1s;
  Downloader dl(o, engine);
  auto request = [&](std::vector<std::string> paths, const std::string& name, const std::string& body) {
    DownloadRequest req;
    for (const auto& p : paths) req.candidates.push_back(s.base() + p);
    req.target = d / name;
    req.digest = ExpectedDigest{DigestKind::Sha256, sha256_hex(body)};
    if (name == "resumed") {
      req.resume = true;
      req.temp_suffix = ".part";
    }
    return req;
  };
  struct Ends {
    std::mutex mu;
    std::map<std::string, DownloadOutcome> outs;
    size_t count() {
      std::lock_guard lk(mu);
      return outs.size();
    }
  };
  auto ends = std::make_shared<Ends>();
  auto start = [&dl, ends](DownloadRequest req, const std::string& name) {
    dl.start(std::move(req), [ends, name](DownloadOutcome out) {
      std::lock_guard lk(ends->mu);
      ends->outs.emplace(name, std::move(out));
    });
  };
  SlowFolder disk(d.path(), 0us);

  // The resumed download asks for its range before the disk is held; its answer comes after.
  start(request({"/resumed"}, "resumed", resumed), "resumed");
  ASSERT_TRUE(gate.wait_held(1));
  test::slow_disk::hold();
  std::atomic<bool> started{false};
  std::thread starter([&] {
    start(request({"/fresh"}, "fresh", fresh), "fresh");
    start(request({"/missing", "/fresh"}, "second", fresh), "second");
    started = true;
  });
  gate.open();
  EXPECT_TRUE(test::wait_until([&] { return started.load(); }, 30s)) << "a download's start waits for the disk";
  EXPECT_TRUE(test::wait_until([] { return test::slow_disk::waiting() > 0; }, 30s));

  // Meanwhile the loop serves everything else: a body into memory, and a silent server's stall.
  Client client = dl.client();
  auto in_memory = std::make_shared<std::atomic<bool>>(false);
  client.start(Request{.url = s.base() + "/memory"}, {}, [in_memory](Outcome out) {
    if (out.ok() && out.response.body == "in memory") *in_memory = true;
  });
  EXPECT_TRUE(test::wait_until([&] { return in_memory->load(); }, 30s)) << "the loop waits for the disk";
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  client.start(Request{.url = s.base() + "/silent"}, {}, [stalled](Outcome out) {
    if (!out.ok() && out.error_text().find("no data received") != std::string::npos) *stalled = true;
  });
  EXPECT_TRUE(test::wait_until([&] { return stalled->load(); }, 30s));
  EXPECT_EQ(ends->count(), 0u);  // paused at the disk, not stalled

  test::slow_disk::release();
  starter.join();
  ASSERT_TRUE(test::wait_until([&] { return ends->count() == 3; }));
  for (const auto& [name, body] : {std::pair{"fresh", fresh}, {"second", fresh}, {"resumed", resumed}}) {
    SCOPED_TRACE(name);
    const DownloadOutcome& out = ends->outs.at(name);
    ASSERT_TRUE(out.ok()) << out.last().error_text;
    EXPECT_EQ(out.digest_hex, sha256_hex(body));
    EXPECT_TRUE(read_text(d / name) == body);
  }
  EXPECT_EQ(ends->outs.at("second").attempts.size(), 2u);
  EXPECT_TRUE(ends->outs.at("resumed").last().resumed);
  EXPECT_EQ(ends->outs.at("resumed").last().bytes, resumed.size() - partial);
}

// Over HTTP/2 a paused stream goes on receiving into libcurl's buffer (its window is 32 MB), so
// a body that may be large, or whose size is unknown, goes over HTTP/1.1 on a connection of its
// own, where a paused transfer stops reading and TCP holds the server back; small bodies stay
// multiplexed on the HTTP/2 connection. With a slow disk, a large body is received no further
// ahead of its file than what its download may queue while the server sends 16 MB to another
// transfer, and the waits for the disk never count as stalls.
TEST(NetDownload, APausedLargeBodyHoldsTheServerBackOverHttp2) {
  TempDir d;
  test::TlsSite site(d / "web");
  constexpr size_t kLarge = 3, kSmall = 6;
  const std::string large = noise(16u << 20, 7), small = noise(64u << 10, 8);
  auto name = [](const char* kind, size_t i) { return kind + std::to_string(i); };
  for (size_t i = 0; i < kLarge; ++i) ASSERT_TRUE(write_file(site.root() / name("large", i), large).ok());
  for (size_t i = 0; i < kSmall; ++i) ASSERT_TRUE(write_file(site.root() / name("small", i), small).ok());
  ASSERT_TRUE(write_file(site.root() / "elsewhere", large).ok());
  const fs::path out_dir = d / "out";
  fs::create_directories(out_dir);

  DownloaderOptions o;
  o.client.ca_file = site.ca().string();
  o.client.stall_timeout = 2s;
  Downloader dl(o, std::make_shared<Engine>());
  struct Seen {
    std::mutex mu;
    std::map<std::string, DownloadOutcome> outs;
    std::map<std::string, uint64_t> received;
  };
  auto seen = std::make_shared<Seen>();
  auto start = [&](const std::string& file, const std::string& body, std::optional<uint64_t> size) {
    DownloadRequest req;
    req.candidates = {site.base(true) + "/" + file};
    req.target = out_dir / file;
    req.digest = ExpectedDigest{DigestKind::Sha256, sha256_hex(body)};
    req.expected_size = size;
    req.on_progress = [seen, file](uint64_t received, uint64_t) {
      std::lock_guard lk(seen->mu);
      seen->received[file] = received;
    };
    dl.start(std::move(req), [seen, file](DownloadOutcome out) {
      std::lock_guard lk(seen->mu);
      seen->outs.emplace(file, std::move(out));
    });
  };
  {
    SlowFolder disk(out_dir, 1000us);  // 16 s of writing per large file
    // The last large one does not say its size.
    for (size_t i = 0; i < kLarge; ++i)
      start(name("large", i), large, i + 1 < kLarge ? std::optional(large.size()) : std::nullopt);
    for (size_t i = 0; i < kSmall; ++i) start(name("small", i), small, small.size());
    Outcome other = dl.client().get(site.base(true) + "/elsewhere");
    ASSERT_TRUE(other.ok()) << other.error_text();
    EXPECT_EQ(other.response.body.size(), large.size());
    for (size_t i = 0; i < kLarge; ++i) {
      uint64_t received = 0;
      {
        std::lock_guard lk(seen->mu);
        received = seen->received[name("large", i)];
      }
      // Read after the count: the file holds at least what was written when it was counted.
      std::error_code ec;
      const uint64_t in_file = fs::file_size(tmp_of(out_dir / name("large", i)), ec);
      EXPECT_LE(received, in_file + (2u << 20)) << i;
    }
    test::slow_disk::set({out_dir, 0us, false});  // the rest goes at full speed
    ASSERT_TRUE(test::wait_until([&] {
      std::lock_guard lk(seen->mu);
      return seen->outs.size() == kLarge + kSmall;
    }));
  }
  for (const auto& [file, out] : seen->outs) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(out.ok()) << out.last().error_text;
    EXPECT_TRUE(read_text(out_dir / file) == (file.rfind("large", 0) == 0 ? large : small));
  }
  ASSERT_TRUE(test::wait_until([&] { return site.requests().size() == kLarge + kSmall + 1; }));
  for (const auto& r : site.requests()) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.protocol, r.path.rfind("/large", 0) == 0 ? "HTTP/1.1" : "HTTP/2.0");
  }
}

// The HTTP/1.1 connections of large bodies are never taken for small ones, during them or after
// them: the small ones stay multiplexed on HTTP/2 and every body arrives whole and as sent.
TEST(NetDownload, LargeAndSmallBodiesKeepToTheirOwnConnections) {
  TempDir d;
  test::TlsSite site(d / "web");
  constexpr size_t kLarge = 4, kSmall = 200;
  auto name = [](const char* kind, size_t i) { return kind + std::to_string(i); };
  std::vector<std::string> bodies;
  for (size_t i = 0; i < kLarge + kSmall; ++i) {
    bodies.push_back(noise(i < kLarge ? (2u << 20) + i : (8u << 10) + i, static_cast<uint32_t>(i)));
    const std::string file = i < kLarge ? name("large", i) : name("small", i);
    ASSERT_TRUE(write_file(site.root() / file, bodies.back()).ok());
  }
  DownloaderOptions o;
  o.client.ca_file = site.ca().string();
  Downloader dl(o, std::make_shared<Engine>());
  auto batch = [&](size_t from, size_t to) {
    std::vector<DownloadOutcome> outs(to - from);
    dl.fetch_all(
        to - from, 24,
        [&](size_t j) {
          const size_t i = from + j;
          DownloadRequest req;
          req.candidates = {site.base(true) + "/" + (i < kLarge ? name("large", i) : name("small", i))};
          req.target = d / ("out" + std::to_string(i));
          req.digest = ExpectedDigest{DigestKind::Sha256, sha256_hex(bodies[i])};
          req.expected_size = bodies[i].size();
          return std::optional<DownloadRequest>(std::move(req));
        },
        [&](size_t j, DownloadOutcome out) { outs[j] = std::move(out); });
    for (size_t j = 0; j < outs.size(); ++j) EXPECT_TRUE(outs[j].ok()) << from + j << ": " << outs[j].last().error_text;
  };
  batch(0, kLarge);  // their connections stay open for reuse
  std::thread beside([&] { batch(0, kLarge); });
  batch(kLarge, kLarge + kSmall);
  beside.join();
  ASSERT_TRUE(test::wait_until([&] { return site.requests().size() == 2 * kLarge + kSmall; }));
  for (const auto& r : site.requests()) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.protocol, r.path.rfind("/large", 0) == 0 ? "HTTP/1.1" : "HTTP/2.0");
  }
}

}  // namespace
}  // namespace telvar::net
