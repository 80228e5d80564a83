// Single-file downloads and their failure texts, the mirror rewriting, the presence check, and the library and asset
// jobs with their counters and statuses, against loopback services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "gamefiles/downloads.h"
#include "launch/state.h"
#include "support/fixture_server.h"
#include "support/game_services.h"
#include "support/test_core.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::gamefiles {
namespace {

using test::GameServices;
using test::TestCore;

// Each test gets its own core and its own set of loopback services. The members build in
// declaration order, and cfg and dir both read tc, so tc has to stay first. A test sets up routes
// or files, calls the download code with cfg, then checks the returned status, the files under dir
// and the request counts of the services.
struct DownloadsTest : ::testing::Test {
  TestCore tc;
  GameServices svc;
  Config& cfg = tc.core->config;
  fs::path dir = tc.dir / "game";

  // Runs once all members exist, so cfg already refers to the live core's config when the services
  // are applied to it. The tests then build their addresses from the same services.
  DownloadsTest() { svc.apply(cfg); }

  // Keeps the messages in the order the app recorded them, so tests with sequential jobs can
  // compare the whole list, repeats and gaps included.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : tc.app->events_named("launch-status")) out.push_back(e.payload["message"].get<std::string>());
    return out;
  }
};

std::string read_text(const fs::path& p) { return read_file(p).value(); }

// The table pins two kinds of rewriting. The two meta services and the launcher only swap the base
// and keep the path and query, while libraries gain a /maven prefix and assets an /assets prefix.
// Fabric's Maven and a foreign host come back unchanged.
TEST_F(DownloadsTest, MirrorRewritesEachOfficialBaseAndNothingElse) {
  const std::string m = svc.mirror.base();
  struct Case {
    std::string in, out;
  } cases[] = {
      {svc.meta.base() + "/mc/game/version_manifest_v2.json", m + "/mc/game/version_manifest_v2.json"},
      {svc.old_meta.base() + "/v1/packages/x/1.8.json", m + "/v1/packages/x/1.8.json"},
      {svc.launcher.base() + "/objects/ab/client.jar?x=1", m + "/objects/ab/client.jar?x=1"},
      {svc.libraries.base() + "/org/lwjgl/lwjgl.jar", m + "/maven/org/lwjgl/lwjgl.jar"},
      {svc.assets.base() + "/ab/abcdef", m + "/assets/ab/abcdef"},
      {svc.fabric_maven.base() + "/net/fabricmc/x.jar", svc.fabric_maven.base() + "/net/fabricmc/x.jar"},
      {"https://example.org/a", "https://example.org/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(mirror_download_url(cfg, c.in), c.out) << c.in;

  // The mirror address comes first and the official one stays as the fallback; with the flag off
  // only the official one is left.
  EXPECT_EQ(download_candidates(cfg, svc.libraries.base() + "/a.jar", true),
            (std::vector<std::string>{m + "/maven/a.jar", svc.libraries.base() + "/a.jar"}));
  EXPECT_EQ(download_candidates(cfg, svc.libraries.base() + "/a.jar", false),
            (std::vector<std::string>{svc.libraries.base() + "/a.jar"}));
  // An address the rewriting leaves alone gives one candidate even with the mirror on. Listing it
  // twice would double the attempts, since each candidate is tried twice.
  EXPECT_EQ(download_candidates(cfg, "https://example.org/a", true),
            (std::vector<std::string>{"https://example.org/a"}));
}

TEST_F(DownloadsTest, PresenceCheckRules) {
  fs::create_directories(dir);
  write_file(dir / "good", "hello").ok();
  write_file(dir / "empty", "").ok();
  // A link to a file is read as the file; one to a FIFO or a device is never read.
  fs::create_symlink(dir / "good", dir / "link-to-good");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_symlink("/dev/zero", dir / "link-to-zero");
  const std::string sha = sha1_hex("hello");
  std::string upper = sha;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    const char* name;
    std::optional<std::string> expected;
    bool matches;
  } cases[] = {
      {"good", sha, true},
      {"good", upper, true},
      {"good", std::nullopt, true},
      {"good", sha1_hex("x"), false},
      {"good", std::string(), false},
      {"good", sha.substr(0, 39), false},
      {"empty", std::nullopt, false},
      {"missing", std::nullopt, false},
      {"link-to-good", sha, true},
      {"link-to-good", sha1_hex("x"), false},
      {"link-to-fifo", sha, false},
      {"link-to-zero", sha, false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_sha1_matches(dir / c.name, c.expected), c.matches) << c.name;
}

TEST_F(DownloadsTest, PresentMatchingFileIsKeptWithoutAnyRequest) {
  fs::create_directories(dir);
  write_file(dir / "lib.jar", "jar").ok();
  std::string upper = sha1_hex("jar");
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  ASSERT_TRUE(download_file(cfg, svc.libraries.base() + "/lib.jar", dir / "lib.jar", upper, true).ok());
  // The player's link to a file with the listed content is present too, and stays a link.
  fs::create_symlink(dir / "lib.jar", dir / "linked.jar");
  ASSERT_TRUE(download_file(cfg, svc.libraries.base() + "/lib.jar", dir / "linked.jar", upper, true).ok());
  EXPECT_TRUE(fs::is_symlink(dir / "linked.jar"));
  EXPECT_EQ(svc.total_requests(), 0u);
}

TEST_F(DownloadsTest, MirrorFirstThenOfficial) {
  // The mirror answers its path with 500, so both of its attempts are used up before the official
  // service is asked.
  svc.mirror.serve("/maven/org/a.jar", "broken", "application/octet-stream", 500);
  svc.libraries.serve("/org/a.jar", "real");
  // The test does not create libraries/org, so success also depends on the download making the
  // parent folders.
  const fs::path target = dir / "libraries" / "org" / "a.jar";
  ASSERT_TRUE(download_file(cfg, svc.libraries.base() + "/org/a.jar", target, sha1_hex("real"), true).ok());
  EXPECT_EQ(read_text(target), "real");
  // Two attempts on the first candidate, then one on the second, which succeeds and ends the loop.
  EXPECT_EQ(svc.mirror.count("/maven/org/a.jar"), 2u);
  EXPECT_EQ(svc.libraries.count("/org/a.jar"), 1u);
  EXPECT_EQ(svc.libraries.requests()[0].header("User-Agent"), "TELVARLauncher/1.0");
  EXPECT_FALSE(path_exists(fs::path(target.string() + ".tmp")));
}

TEST_F(DownloadsTest, SecondAttemptAfterA500) {
  // Atomic because the handler runs on a server thread while the test thread reads the count at
  // the end.
  std::atomic<int> calls{0};
  svc.libraries.on("/b.jar", [&](const httplib::Request&, httplib::Response& res) {
    // The first request gets the 500 and every later one the body, so the download can only
    // succeed through a second attempt at the same address.
    if (++calls == 1) {
      res.status = 500;
      res.set_content("no", "text/plain");
    } else {
      res.set_content("body", "application/octet-stream");
    }
  });
  ASSERT_TRUE(download_file(cfg, svc.libraries.base() + "/b.jar", dir / "b.jar", sha1_hex("body"), false).ok());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(svc.mirror.request_count(), 0u);
  EXPECT_EQ(read_text(dir / "b.jar"), "body");
}

// Both services answer with status 200 and the same wrong bytes, so only the digest can reject
// them. The check has to come before the target is replaced, or the old content would be lost.
TEST_F(DownloadsTest, WrongBytesAreRejectedAndTheOldFileKept) {
  fs::create_directories(dir);
  write_file(dir / "c.jar", "old").ok();
  svc.mirror.serve("/maven/c.jar", "tampered");
  svc.libraries.serve("/c.jar", "tampered");
  const fs::path target = dir / "c.jar";
  Status st = download_file(cfg, svc.libraries.base() + "/c.jar", target, sha1_hex("new"), true);
  ASSERT_FALSE(st.ok());
  // Only the last attempt is named: the text carries the official address although the mirror was
  // tried first.
  EXPECT_EQ(st.error(), "Не удалось скачать файл " + target.string() + ": Не совпала контрольная сумма файла (" +
                            svc.libraries.base() + "/c.jar)");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_FALSE(path_exists(fs::path(target.string() + ".tmp")));
  // Two candidates with two attempts each: a digest mismatch is retried just like an HTTP error.
  EXPECT_EQ(svc.mirror.count("/maven/c.jar") + svc.libraries.count("/c.jar"), 4u);
}

TEST_F(DownloadsTest, FinalTextCarriesTheLastAttempt) {
  const fs::path target = dir / "d.jar";
  // Nothing answers the path: 404 everywhere, the fourth attempt names the official address.
  Status st = download_file(cfg, svc.libraries.base() + "/d.jar", target, std::nullopt, true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            "Не удалось скачать файл " + target.string() + ": HTTP 404 Not Found (" + svc.libraries.base() + "/d.jar)");
  // An empty expected SHA-1 can never be met.
  svc.fabric_maven.serve("/e.jar", "data");
  // std::string() fills the optional with an empty digest, so the check runs and fails although
  // the service returns data.
  st = download_file(cfg, svc.fabric_maven.base() + "/e.jar", dir / "e.jar", std::string(), true);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("Не совпала контрольная сумма файла (" + svc.fabric_maven.base() + "/e.jar)"),
            std::string::npos);
  EXPECT_EQ(svc.fabric_maven.count("/e.jar"), 2u);  // a host no rule rewrites: one candidate, two attempts
  // No connection at all: the client's text and the address.
  std::string dead = "http://127.0.0.11:1/f.jar";
  st = download_file(cfg, dead, dir / "f.jar", std::nullopt, false);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().rfind("Не удалось скачать файл " + (dir / "f.jar").string() + ": ", 0) == 0) << st.error();
  // The size test must come first: with a shorter text the unsigned subtraction would wrap and
  // compare would throw. The 3 covers the space and the two brackets, so this 25-character address
  // needs a 28-character ending.
  EXPECT_TRUE(st.error().size() > dead.size() + 3 &&
              st.error().compare(st.error().size() - dead.size() - 3, std::string::npos, " (" + dead + ")") == 0)
      << st.error();
}

TEST_F(DownloadsTest, EmptyPresentFileIsFetchedAgainAndEmptyBodyRefused) {
  fs::create_directories(dir);
  // An empty file does not count as present even when no digest is given, so the download replaces
  // it instead of returning early.
  write_file(dir / "g.json", "").ok();
  svc.launcher.serve("/g.json", "{}");
  ASSERT_TRUE(download_file(cfg, svc.launcher.base() + "/g.json", dir / "g.json", std::nullopt, false).ok());
  EXPECT_EQ(read_text(dir / "g.json"), "{}");

  svc.launcher.serve("/h.json", "");
  // An empty body is refused with the checksum text although no checksum was passed. Neither the
  // target nor the temporary file may remain.
  Status st = download_file(cfg, svc.launcher.base() + "/h.json", dir / "h.json", std::nullopt, false);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("Не совпала контрольная сумма файла"), std::string::npos);
  EXPECT_FALSE(path_exists(dir / "h.json"));
  EXPECT_FALSE(path_exists(dir / "h.json.tmp"));
}

TEST_F(DownloadsTest, TricklingAndOversizedBodiesEnd) {
  // A body that barely moves keeps a stall limit content; the rate floor ends it. A body far
  // beyond the size the version names is cut off. Both are body read failures of each attempt.
  cfg.limits.low_speed_bytes = 1024;
  cfg.limits.low_speed_window = std::chrono::seconds(2);
  svc.libraries.on("/trickle.jar", test::slow_body_handler(true));
  svc.libraries.on("/endless.jar", test::endless_body_handler());
  GameDownloads downloads(cfg);
  struct Case {
    std::string path;
    std::optional<uint64_t> size;
  } cases[] = {{"/trickle.jar", std::nullopt}, {"/endless.jar", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = svc.libraries.base() + c.path;
    // The path starts with a slash, so this gives x/trickle.jar: a file in a subfolder x of dir.
    const fs::path target = dir / ("x" + c.path);
    auto started = std::chrono::steady_clock::now();
    Status st = download_file(cfg, downloads.files, url, target, sha1_hex("x"), false, c.size);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Не удалось скачать файл " + target.string() + ": Ошибка чтения потока (" + url + ")");
    // A body that breaks off is retried once like other failures, and with the mirror off there is
    // only one candidate. The time limit below therefore covers two attempts.
    EXPECT_EQ(svc.libraries.count(c.path), 2u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // the server's own end is 90 s
    EXPECT_FALSE(path_exists(target));
    EXPECT_FALSE(path_exists(fs::path(target.string() + ".tmp")));
  }
}

TEST_F(DownloadsTest, RefusedRenameEndsAtOnceAndLeavesTheTemporaryFile) {
  // A folder with content stands where the file should go: the rename cannot replace it.
  fs::create_directories(dir / "i.jar" / "inside");
  svc.libraries.serve("/i.jar", "data");
  // The digest matches the served body, so the transfer and the check both pass and only the final
  // rename can fail.
  Status st = download_file(cfg, svc.libraries.base() + "/i.jar", dir / "i.jar", sha1_hex("data"), false);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().rfind("Не удалось сохранить файл " + (dir / "i.jar").string() + ": ", 0) == 0) << st.error();
  EXPECT_NE(st.error().find("(os error "), std::string::npos);
  // A failed save is not retried: another download would meet the same obstacle.
  EXPECT_EQ(svc.libraries.count("/i.jar"), 1u);
  // Unlike a rejected body, whose temporary file is removed, the verified bytes stay beside the
  // target.
  EXPECT_EQ(read_text(dir / "i.jar.tmp"), "data");
}

TEST_F(DownloadsTest, FolderThatCannotBeCreated) {
  fs::create_directories(dir);
  write_file(dir / "blocker", "x").ok();
  // The parent of the target is a regular file, so creating the folder fails. That happens before
  // any request, which the zero count below confirms.
  Status st = download_file(cfg, svc.libraries.base() + "/j.jar", dir / "blocker" / "j.jar", std::nullopt, false);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().rfind("Ошибка создания папки: ", 0) == 0) << st.error();
  EXPECT_EQ(svc.total_requests(), 0u);
}

TEST_F(DownloadsTest, RedirectsAreFollowed) {
  svc.mirror.on("/maven/k.jar", [&](const httplib::Request&, httplib::Response& res) {
    // The new address is absolute and lies on the mirror. The official service has no k.jar, so
    // the download succeeds only if the redirect is followed.
    res.set_redirect(svc.mirror.base() + "/node/k.jar");
  });
  svc.mirror.serve("/node/k.jar", "k");
  ASSERT_TRUE(download_file(cfg, svc.libraries.base() + "/k.jar", dir / "k.jar", sha1_hex("k"), true).ok());
  EXPECT_EQ(read_text(dir / "k.jar"), "k");
}

// A failed library does not advance the counter, so two successes out of three end at 66% and no
// 100% status is sent. Asset jobs differ: they count failures as done.
TEST_F(DownloadsTest, LibraryJobsCountOnlySuccesses) {
  svc.libraries.serve("/ok1.jar", "1");
  svc.libraries.serve("/ok2.jar", "2");
  ProgressCounter completed("libraries", 3, launch::launch_status_sink(tc.app));
  auto job = [&](const std::string& name) {
    LibraryDownload j;
    j.url = svc.libraries.base() + "/" + name;
    j.target = dir / name;
    j.use_mirror = false;
    // The job holds only a pointer, so the counter must outlive each job that uses it.
    j.counter = &completed;
    return j;
  };
  EXPECT_TRUE(download_library(cfg, job("ok1.jar")).ok());
  EXPECT_FALSE(download_library(cfg, job("missing.jar")).ok());
  EXPECT_EQ(completed.done(), 1u);
  EXPECT_TRUE(download_library(cfg, job("ok2.jar")).ok());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Библиотеки: 33% (1/3)", "Библиотеки: 66% (2/3)"}));
  for (const auto& e : tc.app->events_named("launch-status")) EXPECT_EQ(e.payload["state"], "preparing");
}

TEST_F(DownloadsTest, AssetJobsSendEveryTwentyFifthAndTheLast) {
  // 60 objects, two of which no service has: those count as done (and failed) all the same.
  GameDownloads downloads(cfg);
  ProgressCounter completed("assets", 60, launch::launch_status_sink(tc.app));
  std::atomic<uint64_t> failed{0};
  for (int i = 0; i < 60; ++i) {
    std::string hash = sha1_hex("asset" + std::to_string(i));
    // Objects are stored under the first two hex digits of their hash, then the full hash. The
    // services and the local target use the same layout.
    std::string rel = "/" + hash.substr(0, 2) + "/" + hash;
    // Multiples of three, 20 objects, are only on the mirror. Another 38 are only on the asset
    // service and are reached as the second candidate, and numbers 7 and 8 are nowhere.
    if (i % 3 == 0) svc.mirror.serve("/assets" + rel, "asset" + std::to_string(i));
    else if (i != 7 && i != 8) svc.assets.serve(rel, "asset" + std::to_string(i));
    AssetDownload j;
    j.target = dir / "objects" / hash.substr(0, 2) / hash;
    j.official_url = svc.assets.base() + rel;
    j.mirror_url = svc.mirror.base() + "/assets" + rel;
    j.use_mirror = true;
    j.downloader = &downloads.assets;
    j.counter = &completed;
    j.failed = &failed;
    // The outcome is read from the two counters and the file, not from the call: a failed asset
    // only raises failed and the run goes on.
    download_asset(cfg, j);
    if (i == 7 || i == 8) {
      EXPECT_FALSE(path_exists(j.target));
      EXPECT_FALSE(path_exists(fs::path(j.target.string() + ".tmp")));
    } else {
      EXPECT_EQ(read_text(j.target), "asset" + std::to_string(i));
    }
  }
  EXPECT_EQ(completed.done(), 60u);
  EXPECT_EQ(failed.load(), 2u);
  // Percentages are cut, not rounded: 25 of 60 is 41.6 and shows as 41. The last object sends a
  // status although 60 is not a multiple of 25.
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"Ресурсы: 41% (25/60)", "Ресурсы: 83% (50/60)", "Ресурсы: 100% (60/60)"}));
}

TEST_F(DownloadsTest, EmptyAssetBodyMovesToTheNextCandidate) {
  // The empty sink leaves the counter without a receiver for its statuses, since this test looks
  // only at files and requests.
  ProgressCounter completed("assets", 1, {});
  std::atomic<uint64_t> failed{0};
  // Objects are named by their SHA-1.
  const std::string hash = sha1_hex("sound");
  const std::string rel = "/" + hash.substr(0, 2) + "/" + hash;
  svc.mirror.serve("/assets" + rel, "");
  svc.assets.serve(rel, "sound");
  AssetDownload j;
  j.target = dir / "objects" / hash.substr(0, 2) / hash;
  j.official_url = svc.assets.base() + rel;
  j.mirror_url = svc.mirror.base() + "/assets" + rel;
  j.counter = &completed;
  j.failed = &failed;
  // use_mirror is left at its default, and the mirror count below shows that the default asks the
  // mirror.
  download_asset(cfg, j);
  EXPECT_EQ(read_text(j.target), "sound");
  EXPECT_EQ(failed.load(), 0u);
  // An empty answer moves on at once: the mirror gets one request, not a second attempt.
  EXPECT_EQ(svc.mirror.count("/assets" + rel), 1u);

  // Without the mirror only the official address is asked.
  svc.mirror.clear_log();
  // The stored object is removed so that the second call has to fetch it again.
  fs::remove(j.target);
  j.use_mirror = false;
  download_asset(cfg, j);
  EXPECT_EQ(svc.mirror.request_count(), 0u);
  EXPECT_EQ(read_text(j.target), "sound");
}

// File and asset bodies may take as long as they keep moving, so they have a stall limit and a
// total of 0. Metadata documents are the reverse, with 20 seconds in total and a stall value of 0.
// The table holds bare counts, in milliseconds for connect and total and seconds for stall, so
// changing a field's unit breaks it.
TEST(GameFileClients, FileBodiesHaveStallLimitsAndDocumentsTotalLimits) {
  Config c;
  struct Case {
    const char* name;
    net::ClientOptions o;
    long connect_ms, total_ms, stall_s;
  } cases[] = {
      {"file", file_client_options(c), 10000, 0, 45},
      {"asset", asset_client_options(c), 10000, 0, 20},
      {"metadata", metadata_client_options(c), 10000, 20000, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.o.connect_timeout.count(), k.connect_ms) << k.name;
    EXPECT_EQ(k.o.total_timeout.count(), k.total_ms) << k.name;
    EXPECT_EQ(k.o.stall_timeout.count(), k.stall_s) << k.name;
    EXPECT_EQ(k.o.user_agent, "TELVARLauncher/1.0") << k.name;
    EXPECT_TRUE(k.o.follow_redirects) << k.name;
  }
}

// Whole-number division cuts the fraction, so 2 of 3 is 66 and not 67. A count past the total, 5
// of 3, would give 166 and is held at 100.
TEST(DownloadProgress, PercentIsWholeAndCapped) {
  EXPECT_EQ(progress_percent(1, 3), 33u);
  EXPECT_EQ(progress_percent(2, 3), 66u);
  EXPECT_EQ(progress_percent(3, 3), 100u);
  EXPECT_EQ(progress_percent(5, 3), 100u);
}

TEST(DownloadStatusTexts, FinalAnswersOutsideTwoHundredsNameTheirStatus) {
  TestCore tc;
  GameServices svc;
  Config& cfg = tc.core->config;
  svc.apply(cfg);
  const fs::path dir = tc.dir / "game";
  // A redirect status without a Location is the final answer; like any other status outside
  // 200 to 299 it is named in the text, whether or not it carries a body.
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {"/found.jar", 302, "moved somewhere", "302 Found"},
      {"/choices.jar", 300, "pick one", "300 Multiple Choices"},
      {"/empty302.jar", 302, "", "302 Found"},
      {"/gone.jar", 410, "gone", "410 Gone"},
      {"/busy.jar", 503, "later", "503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    // The handler refers to the table row instead of copying it; the row outlives the requests
    // made in this loop.
    svc.libraries.on(c.path, [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    const std::string url = svc.libraries.base() + c.path;
    // The leading slash has to go: joining dir with an absolute path would discard dir.
    const fs::path target = dir / (std::string(c.path).substr(1));
    Status st = download_file(cfg, url, target, std::nullopt, false);
    ASSERT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error(), "Не удалось скачать файл " + target.string() + ": HTTP " + c.text + " (" + url + ")")
        << c.path;
    // None of these statuses cuts the attempts short; even 410 is asked for twice.
    EXPECT_EQ(svc.libraries.count(c.path), 2u) << c.path;
    EXPECT_FALSE(path_exists(target)) << c.path;
    EXPECT_FALSE(path_exists(fs::path(target.string() + ".tmp"))) << c.path;
  }
}

}  // namespace
}  // namespace telvar::gamefiles
