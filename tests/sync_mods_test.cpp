// `sync_mods` end to end against a loopback manifest host: the check, the downloads with their
// resume and failure texts, the progress events, the clean-up, and one synchronisation per folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <set>

#include "support/fixture_server.h"
#include "support/game_services.h"
#include "support/no_hang.h"
#include "support/sync_host.h"
#include "support/test_core.h"
#include "support/tree.h"
#include "sync/sync.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::sync {
namespace {

using commands::Answer;
using test::Reply;
using test::SyncHost;
using test::TestCore;

// Fills the size with numbered pieces, so content_of("a.jar", 12) is "a.jar:0;a.ja". The text
// depends on the name, which makes each file's digest its own, and it is the same on every call,
// so a test can recompute what the host serves.
std::string content_of(const std::string& name, size_t size = 4000) {
  std::string s;
  s.reserve(size);
  for (size_t i = 0; s.size() < size; ++i) s += name + ":" + std::to_string(i) + ";";
  s.resize(size);
  return s;
}

// The digest of the file's content (short to print), or "<unreadable>".
std::string digest_of(const fs::path& p) {
  auto r = file_sha256_hex(p);
  return r.ok() ? *r : "<unreadable>";
}

// A failed ASSERT here returns from put only; the calling test goes on with the failure recorded.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file(p, text).ok()) << p;
}

// Members are built in order and torn down in reverse: game needs tc.dir, and the host ends before
// the core and its temporary folder do. The game folder is only named here, not created, so a test
// that puts nothing in it also covers its creation by the sync.
struct SyncMods : ::testing::Test {
  TestCore tc;
  SyncHost host;
  fs::path game = tc.dir / "game";

  // Blocks until the command has answered. Tests that must act in the middle of a synchronisation
  // therefore call it through std::async.
  Answer sync(const fs::path& dir) {
    return tc.call("sync_mods", Json{{"gameDir", dir.string()}, {"manifestUrl", host.manifest_url()}});
  }
  Answer sync() { return sync(game); }

  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& e : tc.app->events_named(kProgressEvent)) out.push_back(e.payload);
    return out;
  }
  // Counts only requests whose path begins with /files/, since rfind from position 0 can match
  // nowhere else; the manifest request is left out.
  size_t file_requests() const {
    size_t n = 0;
    for (const auto& r : host.server.requests())
      if (r.path.rfind("/files/", 0) == 0) ++n;
    return n;
  }
  void expect_failure(const Answer& a, const std::string& text) {
    ASSERT_FALSE(a.ok) << dump(a.value);
    EXPECT_EQ(a.value.get<std::string>(), text);
  }
};

// The event sent once the game folder is ready and before the manifest is known: a manifest
// failure still leaves one event, a folder that cannot be created leaves none.
const Json kFirstEvent = Json{{"stage", "Проверка файлов сборки..."}, {"current", 0}, {"total", 0}, {"file", ""}};

TEST_F(SyncMods, EverythingPresentSendsOnlyTheFirstEventAndDownloadsNothing) {
  Json files = Json::array();
  for (int i = 0; i < 3; ++i) {
    const std::string name = "m" + std::to_string(i) + ".jar";
    Json e = host.add_file(name, content_of(name), "mods/" + name);
    put(game / "mods" / name, content_of(name));
    files.push_back(e);
  }
  // A digest in upper case matches the lower-case one computed.
  std::string digest = files[1]["sha256"].get<std::string>();
  std::transform(digest.begin(), digest.end(), digest.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  files[1]["sha256"] = digest;
  host.set_manifest(Json{{"files", files}});

  Answer a = sync();
  ASSERT_TRUE(a.ok) << dump(a.value);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(file_requests(), 0u);
  ASSERT_EQ(progress().size(), 1u);
  EXPECT_EQ(dump(progress()[0]), dump(kFirstEvent));
  const auto reqs = host.server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "TELVARLauncher/1.0");
}

// Of 100 files, 97 are put in place beforehand, so total must be 3. current counts finished
// downloads, not positions in the manifest.
TEST_F(SyncMods, ThreeOfAHundredCountOneTwoThreeWhateverTheFinishingOrder) {
  Json files = Json::array();
  std::set<std::string> missing = {"f17.jar", "f50.jar", "f93.jar"};
  for (int i = 0; i < 100; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jar";
    files.push_back(host.add_file(name, content_of(name, 300), "mods/" + name));
    if (!missing.count(name)) put(game / "mods" / name, content_of(name, 300));
  }
  host.set_manifest(Json{{"files", files}});
  // The last of the three finishes first, the first last.
  host.hold("f17.jar");
  host.hold("f50.jar");
  auto done = std::async(std::launch::async, [&] { return sync(); });
  ASSERT_TRUE(tc.app->wait_for_event([](const test::EmittedEvent& e) { return e.payload["file"] == "mods/f93.jar"; },
                                     std::chrono::seconds(60)));
  host.release("f50.jar");
  ASSERT_TRUE(tc.app->wait_for_event([](const test::EmittedEvent& e) { return e.payload["file"] == "mods/f50.jar"; },
                                     std::chrono::seconds(60)));
  host.release("f17.jar");
  Answer a = done.get();
  ASSERT_TRUE(a.ok) << dump(a.value);

  const auto events = progress();
  ASSERT_EQ(events.size(), 4u);
  // The percentage is rounded down: 2 of 3 is 66, not 67.
  const char* stages[] = {"Загрузка клиента: 33% (1/3)", "Загрузка клиента: 66% (2/3)", "Загрузка клиента: 100% (3/3)"};
  const char* order[] = {"mods/f93.jar", "mods/f50.jar", "mods/f17.jar"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dump(events[i + 1]),
              dump(Json{{"stage", stages[i]}, {"current", i + 1}, {"total", 3}, {"file", order[i]}}));
  }
  EXPECT_EQ(file_requests(), 3u);
  for (const auto& r : host.server.requests()) EXPECT_EQ(r.header("User-Agent"), "TELVARLauncher/1.0") << r.path;
  for (const auto& name : missing) EXPECT_EQ(digest_of(game / "mods" / name), sha256_hex(content_of(name, 300)));
}

// After success, files the manifest does not list are deleted below mods, kubejs and
// resourcepacks, while config, saves and options.txt are left alone. The first case has an empty
// file list, which counts as a valid manifest and still cleans up.
TEST_F(SyncMods, CleanUpAfterSuccess) {
  struct Case {
    std::string label;
    bool list_config;  // the manifest lists config/c.toml (downloaded, never deleted)
  } cases[] = {{"empty files", false}, {"a file below config", true}};
  for (const auto& c : cases) {
    fs::remove_all(game);
    put(game / "mods" / "player-added.jar", "x");
    put(game / "kubejs" / "a" / "b" / "deep.js", "x");
    put(game / "resourcepacks" / "p.zip", "x");
    put(game / "config" / "other.toml", "x");
    put(game / "saves" / "w" / "level.dat", "x");
    put(game / "options.txt", "x");
    Json files = Json::array();
    if (c.list_config) files.push_back(host.add_file("c.toml", "a = 1\n", "config/c.toml"));
    host.set_manifest(Json{{"files", files}});
    Answer a = sync();
    ASSERT_TRUE(a.ok) << c.label << ": " << dump(a.value);
    EXPECT_FALSE(fs::exists(game / "mods" / "player-added.jar")) << c.label;
    EXPECT_FALSE(fs::exists(game / "kubejs" / "a" / "b" / "deep.js")) << c.label;
    EXPECT_FALSE(fs::exists(game / "resourcepacks" / "p.zip")) << c.label;
    // Only files are removed; the folders they leave empty stay.
    EXPECT_TRUE(fs::is_directory(game / "kubejs" / "a" / "b")) << c.label;
    EXPECT_TRUE(fs::exists(game / "config" / "other.toml")) << c.label;
    EXPECT_TRUE(fs::exists(game / "saves" / "w" / "level.dat")) << c.label;
    EXPECT_TRUE(fs::exists(game / "options.txt")) << c.label;
    EXPECT_EQ(fs::exists(game / "config" / "c.toml"), c.list_config) << c.label;
  }
}

TEST_F(SyncMods, FailuresBeforeTheDownloadsChangeNothing) {
  Json good = host.add_file("a.jar", content_of("a.jar"), "mods/a.jar");
  Json no_digest = good;
  no_digest.erase("sha256");
  // Puts the good entry before the one with the bad path. No file request may follow even so,
  // which shows that the whole list is checked before the first download starts.
  auto with_path = [&](const std::string& path) {
    Json e = good;
    e["path"] = path;
    return Json{{"files", Json::array({good, e})}};
  };
  struct Case {
    std::string label;
    std::string body;
    int status;
    std::string text;
    bool prefix_only;
    std::string manifest_url;  // empty: the host's
  } cases[] = {
      {"status 500", dump(Json{{"files", Json::array({good})}}), 500,
       "Сервер вернул ошибку HTTP 500 Internal Server Error", false, ""},
      {"status 404", "{}", 404, "Сервер вернул ошибку HTTP 404 Not Found", false, ""},
      {"bare list", dump(Json::array({good})), 200, "Ошибка чтения манифеста: error decoding response body", false, ""},
      {"entry without sha256", dump(Json{{"files", Json::array({no_digest})}}), 200,
       "Ошибка чтения манифеста: error decoding response body", false, ""},
      {"beyond the cap", dump(Json{{"files", Json::array({good})}}) + std::string(5000, ' '), 200,
       "Ошибка чтения манифеста: ", true, ""},
      {"empty path", dump(with_path("")), 200, "Недопустимый путь файла в манифесте: ", false, ""},
      {"only dots", dump(with_path("./..//.")), 200, "Недопустимый путь файла в манифесте: ./..//.", false, ""},
      {"unparsable address", "{}", 200, "Не удалось загрузить манифест: ", true, "not an address"},
      {"nobody listening", "{}", 200, "Не удалось загрузить манифест: ", true, "http://127.0.0.1:1/manifest.json"},
      // Never guessed as http: the manifest's digests vouch for every file.
      {"no scheme", "{}", 200, "Не удалось загрузить манифест: ", true, host.manifest_url().substr(7)},
      {"another scheme", "{}", 200, "Не удалось загрузить манифест: ", true, "ftp" + host.manifest_url().substr(4)},
  };
  // The padded body is valid JSON, because trailing blanks are allowed, and is longer than 5000
  // bytes, so its failure can only come from this limit of 4096.
  tc.core->config.sync.manifest_max_bytes = 4096;
  for (const auto& c : cases) {
    put(game / "mods" / "player-added.jar", "x");
    host.set_manifest_body(c.body, c.status);
    host.server.clear_log();
    tc.app->clear_events();
    Answer a = tc.call("sync_mods",
                       Json{{"gameDir", game.string()},
                            {"manifestUrl", c.manifest_url.empty() ? host.manifest_url() : c.manifest_url}});
    ASSERT_FALSE(a.ok) << c.label;
    const std::string text = a.value.get<std::string>();
    if (c.prefix_only) {
      EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.label << ": " << text;
      EXPECT_GT(text.size(), c.text.size()) << c.label;
    } else {
      EXPECT_EQ(text, c.text) << c.label;
    }
    EXPECT_EQ(file_requests(), 0u) << c.label;
    // Addresses without a usable http scheme must fail before anything is sent; a request seen by
    // the host would mean that the address had been completed by guesswork.
    if (c.manifest_url.find("127.0.0.1:1/") == std::string::npos && !c.manifest_url.empty()) {
      EXPECT_EQ(host.server.request_count(), 0u) << c.label;
    }
    EXPECT_TRUE(fs::exists(game / "mods" / "player-added.jar")) << c.label;
    EXPECT_FALSE(fs::exists(game / "mods" / "a.jar")) << c.label;
    EXPECT_EQ(progress().size(), 1u) << c.label;
  }
}

// A regular file stands where a parent folder is needed, so creating the game folder fails. The
// answer is then the operating system's error without the "Не удалось" wording, and no progress
// event is sent because this step comes before the first one.
TEST_F(SyncMods, GameFolderThatCannotBeCreated) {
  put(tc.dir / "blocker", "a file where a folder would be");
  Answer a = sync(tc.dir / "blocker" / "game");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>().find("Не удалось"), std::string::npos);
  EXPECT_NE(a.value.get<std::string>().find("(os error"), std::string::npos) << a.value.get<std::string>();
  EXPECT_TRUE(progress().empty());
}

TEST_F(SyncMods, TwoOfTwentyFailTheFirstToFailNamesTheAnswer) {
  Json files = Json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jar";
    files.push_back(host.add_file(name, content_of(name, 500), "mods/" + name));
  }
  put(game / "mods" / "player-added.jar", "x");
  // A file gets three attempts, so three scripted replies use them all up. The two kinds fail with
  // different texts: NotFound gives "Не удалось скачать", Wrong gives "Ошибка загрузки файла", so
  // the answer shows which failure was kept.
  host.script("f4.jar", {Reply::NotFound, Reply::NotFound, Reply::NotFound});
  host.script("f11.jar", {Reply::Wrong, Reply::Wrong, Reply::Wrong});
  host.hold("f11.jar");
  host.set_manifest(Json{{"files", files}});
  // Two downloads at a time, so that eighteen files in place prove that f4's job has ended, not
  // only that its third request reached the host: with f4 and f11 both still running, no file
  // after them in the list could have been taken up. (With more at a time, the others could all
  // land while the thread that received f4's last 404 has yet to record its failure, and f11
  // would then fail first.)
  tc.core->config.sync.parallel_downloads = 2;
  auto done = std::async(std::launch::async, [&] { return sync(); });
  // f11 answers only once f4 has failed three times and the eighteen others are in place.
  ASSERT_TRUE(tc.app->wait_for_event([](const test::EmittedEvent& e) { return e.payload["current"] == 18; },
                                     std::chrono::seconds(60)));
  ASSERT_TRUE(host.wait_requests("f4.jar", 3));
  host.release("f11.jar");
  Answer a = done.get();
  expect_failure(a, "Не удалось скачать: mods/f4.jar");
  // One file's final failure does not cancel the others: f11 still makes all of its attempts after
  // f4 has given up.
  EXPECT_EQ(host.requests_for("f11.jar"), 3u);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jar";
    EXPECT_EQ(fs::exists(game / "mods" / name), i != 4 && i != 11) << name;
    EXPECT_FALSE(fs::exists(game / "mods" / (name + ".part"))) << name;
  }
  EXPECT_TRUE(fs::exists(game / "mods" / "player-added.jar")) << "nothing is deleted after a failure";
  // The first event and one for each of the 18 files that arrived; failed files send none.
  EXPECT_EQ(progress().size(), 19u);
}

// While it lives, a write that would make any file of this process larger than `bytes` fails
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, host threads included, so it should live only around
  // the call under test. The signal is ignored before the limit drops, otherwise a write in
  // between could end the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = before_;
    // Only the soft limit is lowered. Raising a lowered hard limit again would need privileges,
    // and the destructor has to restore the old value.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    // Restored after the limit, so no write meets the lowered limit with the old handler back in
    // place.
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit before_ {};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(SyncMods, ResumeAttemptsAndFinalTexts) {
  const std::string content = content_of("a.jar", 4000);
  // A cut reply delivers half of what was asked for. The first cut leaves 2000 of 4000 bytes, so
  // the next request asks from 2000; a second cut adds 1000 of the remaining 2000, which gives
  // bytes=3000-.
  const std::string half = std::to_string(content.size() / 2);
  const std::string ok = "";
  // The last attempt decides between the two final texts: two cuts and then a 404 give
  // request_text, two 404s and then wrong content give body_text.
  const std::string body_text = "Ошибка загрузки файла: mods/a.jar";
  const std::string request_text = "Не удалось скачать: mods/a.jar";
  struct Case {
    std::string label;
    // Bytes of '#' do not belong to the file, so a sync that kept them after a 200 or 416 would
    // end with a wrong digest.
    std::string partial;  // a partial file left by an earlier synchronisation ("" : none)
    std::vector<Reply> replies;
    // One element for each expected request, so the length also checks the number of attempts; an
    // empty one means no Range header. Requests beyond the scripted replies are served normally,
    // which is why one Cut ends in success.
    std::vector<std::string> ranges;
    std::string text;  // "" : success
    // A full disk (each write fails past the first kilobyte: a file size limit; a link planted at
    // the partial file's name is replaced, never written through), or a folder with a file in it
    // at the partial file's name before every request (the file cannot be opened).
    enum { Nothing, FullDisk, Folder } blocker = Nothing;
  } cases[] = {
      {"206 appends", content.substr(0, 500), {Reply::Serve}, {"bytes=500-"}, ok},
      {"200 replaces", std::string(500, '#'), {Reply::Whole200}, {"bytes=500-"}, ok},
      {"416 restarts without Range",
       std::string(500, '#'),
       {Reply::NotSatisfiable, Reply::Serve},
       {"bytes=500-", ""},
       ok},
      {"cut once", "", {Reply::Cut}, {"", "bytes=" + half + "-"}, ok},
      {"cut three times",
       "",
       {Reply::Cut, Reply::Cut, Reply::Cut},
       {"", "bytes=" + half + "-", "bytes=3000-"},
       body_text},
      {"wrong content three times", "", {Reply::Wrong, Reply::Wrong, Reply::Wrong}, {"", "", ""}, body_text},
      {"404 three times", "", {Reply::NotFound, Reply::NotFound, Reply::NotFound}, {"", "", ""}, request_text},
      {"request fails after a body failure",
       "",
       {Reply::Cut, Reply::Cut, Reply::NotFound},
       {"", "bytes=" + half + "-", "bytes=3000-"},
       request_text},
      {"digest fails after request failures",
       "",
       {Reply::NotFound, Reply::NotFound, Reply::Wrong},
       {"", "", ""},
       body_text},
      {"every write fails", "", {}, {"", "", ""}, body_text, Case::FullDisk},
      {"the partial file cannot be opened", "", {}, {"", "", ""}, "Is a directory (os error 21)", Case::Folder},
  };
  Json entry = host.add_file("a.jar", content, "mods/a.jar");
  host.set_manifest(Json{{"files", Json::array({entry})}});
  const fs::path target = game / "mods" / "a.jar";
  const fs::path partial = game / "mods" / "a.jar.part";
  for (const auto& c : cases) {
    fs::remove_all(game);
    if (!c.partial.empty()) put(partial, c.partial);
    host.server.clear_log();
    host.script("a.jar", c.replies);
    // The callback holds references to c and partial, so it is replaced in each round and taken
    // off after the loop, before those locals end.
    host.before_file([&] {
      std::error_code ec;
      if (c.blocker == Case::Folder) fs::create_directories(partial / "inside", ec);
    });
    tc.app->clear_events();
    auto before = host.ranges("a.jar").size();
    // Optional, so that the limit exists for one case only and is lifted right after the sync,
    // before the test writes or prints more. With 1024 allowed, a 4000-byte file cannot be
    // completed, and nothing of it is resumed: all three requests go without Range.
    std::optional<FileSizeLimit> full_disk;
    if (c.blocker == Case::FullDisk) full_disk.emplace(1024);
    Answer a = sync();
    full_disk.reset();
    auto all = host.ranges("a.jar");
    std::vector<std::string> ranges(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(ranges, c.ranges) << c.label;
    // Only a partial file that could not be opened stays as it was.
    EXPECT_EQ(fs::exists(fs::symlink_status(partial)), c.blocker == Case::Folder) << c.label;
    if (c.text.empty()) {
      ASSERT_TRUE(a.ok) << c.label << ": " << dump(a.value);
      EXPECT_EQ(digest_of(target), sha256_hex(content)) << c.label;
      EXPECT_EQ(progress().size(), 2u) << c.label;
    } else {
      expect_failure(a, c.text);
      EXPECT_FALSE(fs::exists(target)) << c.label;
      EXPECT_EQ(progress().size(), 1u) << c.label;
    }
  }
  host.before_file({});
}

TEST_F(SyncMods, AtMostSixteenDownloadsAtOnce) {
  Json files = Json::array();
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jar";
    files.push_back(host.add_file(name, content_of(name, 200), "mods/" + name));
  }
  host.set_manifest(Json{{"files", files}});
  test::InFlightGate gate(16);
  host.before_file([&] { gate.pass(); });
  Answer a = sync();
  ASSERT_TRUE(a.ok) << dump(a.value);
  // Equality checks both sides: the limit is reached and not exceeded. parallel_downloads is not
  // set here, so this is the default; with 40 files there are enough to fill it more than once.
  EXPECT_EQ(host.server.max_in_flight(), 16);
  EXPECT_EQ(progress().size(), 41u);
}

TEST_F(SyncMods, StallsFailTheirAttempt) {
  // Long enough that the attempts and the manifest that must get through never trip it on a
  // loaded machine; the stalled answers wait for the host to end, so any limit catches them.
  tc.core->config.sync.stall = std::chrono::seconds(10);
  const std::string content = content_of("a.jar");
  host.set_manifest(Json{{"files", Json::array({host.add_file("a.jar", content, "mods/a.jar")})}});
  // A body that stops half-way: the next attempt asks for the rest.
  host.script("a.jar", {Reply::Stall});
  Answer a = sync();
  ASSERT_TRUE(a.ok) << dump(a.value);
  // Half of the 4000 bytes had arrived before the stall, so the second attempt resumes at
  // bytes=2000- instead of starting again.
  EXPECT_EQ(host.ranges("a.jar"), (std::vector<std::string>{"", "bytes=" + std::to_string(content.size() / 2) + "-"}));
  EXPECT_EQ(digest_of(game / "mods" / "a.jar"), sha256_hex(content));

  // A manifest request that gets no answer at all.
  host.stall_manifest();
  Answer m = sync();
  ASSERT_FALSE(m.ok);
  EXPECT_EQ(m.value.get<std::string>().rfind("Не удалось загрузить манифест: ", 0), 0u) << m.value.get<std::string>();
}

TEST_F(SyncMods, FileAddresses) {
  const std::string content = content_of("a.jar");
  Json entry = host.add_file("a.jar", content, "mods/a.jar");
  host.server.on("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(host.file_url("a.jar"), 302);
  });
  struct Case {
    std::string label, url, text;  // text "" : success
  } cases[] = {
      {"redirect followed", host.server.base() + "/moved", ""},
      {"unparsable", "not an address", "Не удалось скачать: mods/a.jar"},
      {"another scheme", "ftp://127.0.0.1/a.jar", "Не удалось скачать: mods/a.jar"},
      {"no scheme", host.file_url("a.jar").substr(7), "Не удалось скачать: mods/a.jar"},
  };
  for (const auto& c : cases) {
    // Without this the file fetched by the redirect case would already match, and the bad
    // addresses would never be tried.
    fs::remove_all(game);
    entry["url"] = c.url;
    host.set_manifest(Json{{"files", Json::array({entry})}});
    Answer a = sync();
    if (c.text.empty()) {
      ASSERT_TRUE(a.ok) << c.label << ": " << dump(a.value);
      EXPECT_EQ(digest_of(game / "mods" / "a.jar"), sha256_hex(content)) << c.label;
    } else {
      expect_failure(a, c.text);
    }
    EXPECT_FALSE(fs::exists(game / "mods" / "a.jar.part")) << c.label;
  }
}

// Raw blanks in an entry's address are percent-encoded before the request.
TEST_F(SyncMods, RawBlankInAnAddress) {
  const std::string content = content_of("My Mod.jar");
  Json entry = host.add_file("My Mod.jar", content, "mods/My Mod.jar");
  entry["url"] = host.file_url("My Mod.jar");
  host.set_manifest(Json{{"files", Json::array({entry})}});
  Answer a = sync();
  ASSERT_TRUE(a.ok) << dump(a.value);
  EXPECT_EQ(digest_of(game / "mods" / "My Mod.jar"), sha256_hex(content));
}

TEST_F(SyncMods, FolderAtTheTargetKeepsTheVerifiedPartialFile) {
  const std::string content = content_of("a.jar");
  host.set_manifest(Json{{"files", Json::array({host.add_file("a.jar", content, "mods/a.jar")})}});
  // Creating the file's parent makes mods/a.jar a folder with content, which a finished download
  // cannot replace. The download is complete and its digest matches by then, so the partial file
  // is kept rather than deleted as after a failed attempt.
  put(game / "mods" / "a.jar" / "inside.txt", "x");
  Answer a = sync();
  ASSERT_FALSE(a.ok);
  const std::string text = a.value.get<std::string>();
  EXPECT_NE(text.find("(os error"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(game / "mods" / "a.jar" / "inside.txt"));
  EXPECT_EQ(digest_of(game / "mods" / "a.jar.part"), sha256_hex(content));
}

TEST_F(SyncMods, EntriesFormingOneTargetAreDownloadedOnce) {
  const std::string content = content_of("a.jar");
  Json e = host.add_file("a.jar", content, "mods/a.jar");
  Json files = Json::array({e});
  // Backslashes count as separators, and empty, "." and ".." parts are dropped instead of
  // resolved, so all three become mods/a.jar. Resolving ".." would have led "../mods/a.jar" out of
  // the game folder.
  for (const char* path : {"mods\\a.jar", "./mods//a.jar", "../mods/a.jar"}) {
    Json d = e;
    d["path"] = path;
    files.push_back(d);
  }
  host.set_manifest(Json{{"files", files}});
  Answer a = sync();
  ASSERT_TRUE(a.ok) << dump(a.value);
  EXPECT_EQ(host.requests_for("a.jar"), 1u);
  ASSERT_EQ(progress().size(), 2u);
  EXPECT_EQ(progress()[1]["total"], 1);
  EXPECT_EQ(digest_of(game / "mods" / "a.jar"), sha256_hex(content)) << "kept by the clean-up";
}

TEST_F(SyncMods, OneSynchronisationPerFolder) {
  const std::string content = content_of("a.jar");
  host.set_manifest(Json{{"files", Json::array({host.add_file("a.jar", content, "mods/a.jar")})}});
  host.hold("a.jar");
  auto first = std::async(std::launch::async, [&] { return sync(); });
  // Once the request has arrived the first sync holds the folder and cannot end, so the second is
  // certain to meet it.
  ASSERT_TRUE(host.wait_arrived("a.jar", 1));

  // Another folder runs side by side and ends while the first still waits for its file.
  TestCore other_core;
  SyncHost other_host("127.0.0.2");
  other_host.set_manifest(Json{{"files", Json::array()}});
  Answer other = other_core.call("sync_mods", Json{{"gameDir", (tc.dir / "other").string()},
                                                   {"manifestUrl", other_host.manifest_url()}});
  EXPECT_TRUE(other.ok) << dump(other.value);

  // The same folder, spelt differently, waits for the first to end.
  auto second = std::async(std::launch::async, [&] { return sync(tc.dir / "." / "game"); });
  // Polls until one caller is queued for the folder. Each turn waits 10 ms on second, and a result
  // that is ready too early fails the test because that sync has not waited.
  while (waiting_for_folder(game) < 1) {
    ASSERT_EQ(second.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout) << "the second did not wait";
  }
  EXPECT_EQ(progress().size(), 1u) << "the second sends nothing while it waits";
  host.release("a.jar");
  ASSERT_TRUE(first.get().ok);
  ASSERT_TRUE(second.get().ok);
  // The second started only after the first had sent its last event; it found the file in place.
  const auto events = progress();
  // Two events from the first sync and one from the second, which finds the file in place and has
  // nothing to download.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["stage"], "Загрузка клиента: 100% (1/1)");
  EXPECT_EQ(dump(events[2]), dump(kFirstEvent));
  EXPECT_EQ(host.requests_for("a.jar"), 1u);
}

// What stands at a target and is not a regular file is never read: it does not match and is
// replaced by the download, and the folder's lock is not held by a read that never ends.
TEST_F(SyncMods, OddFilesAtATargetAreReplacedAndHoldNothing) {
  const std::string content = content_of("a.jar");
  host.set_manifest(Json{{"files", Json::array({host.add_file("a.jar", content, "mods/a.jar")})}});
  // A fifo without a writer blocks whoever opens it for reading, and /dev/zero never ends, so a
  // sync that read either would not return.
  const fs::path fifo_outside = tc.dir / "outside.fifo";
  ASSERT_EQ(::mkfifo(fifo_outside.c_str(), 0644), 0);
  struct Case {
    std::string label;
    std::function<void(const fs::path& mods)> plant;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& mods) { ASSERT_EQ(::mkfifo((mods / "a.jar").c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const fs::path& mods) { fs::create_symlink("/dev/zero", mods / "a.jar"); }},
      {"link to a fifo", [&](const fs::path& mods) { fs::create_symlink(fifo_outside, mods / "a.jar"); }},
      {"fifo as the partial file",
       [](const fs::path& mods) { ASSERT_EQ(::mkfifo((mods / "a.jar.part").c_str(), 0644), 0); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case gets its own folder, so the total of requests at the end is exactly one for each
    // case.
    const fs::path dir = tc.dir / ("odd-" + std::to_string(i));
    fs::create_directories(dir / "mods");
    c.plant(dir / "mods");
    // The first round replaces the planted thing, the second must find a regular file that matches
    // and download nothing.
    for (int round = 1; round <= 2; ++round) {
      Answer a = test::must_end("sync " + std::to_string(round) + " with a " + c.label, [&] { return sync(dir); });
      ASSERT_TRUE(a.ok) << c.label << ": " << dump(a.value);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "mods" / "a.jar"))) << c.label;
      EXPECT_EQ(digest_of(dir / "mods" / "a.jar"), sha256_hex(content)) << c.label;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mods" / "a.jar.part"))) << c.label;
    }
  }
  EXPECT_EQ(host.requests_for("a.jar"), cases.size()) << "each folder downloads once, its second sync finds the file";
  struct stat st {};
  ASSERT_EQ(::lstat(fifo_outside.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a link's target is never touched";
}

// Every folder from the game folder to a target is a real one: a link planted on the way fails
// that entry, naming its path, and nothing is written where the link leads.
TEST_F(SyncMods, ALinkOnTheWayToATargetIsNotWrittenThrough) {
  const fs::path elsewhere = tc.dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(game / "mods");
  fs::create_directory_symlink(elsewhere, game / "mods" / "shared");
  // Two entries pass through the link, one directly and one with a further folder below it; ok.jar
  // does not and must still arrive.
  host.set_manifest(
      Json{{"files", Json::array({host.add_file("ok.jar", content_of("ok.jar"), "mods/ok.jar"),
                                  host.add_file("new.jar", content_of("new.jar"), "mods/shared/new.jar"),
                                  host.add_file("deep.jar", content_of("deep.jar"), "mods/shared/sub/deep.jar")})}});
  Answer a = sync();
  ASSERT_FALSE(a.ok);
  const std::string text = a.value.get<std::string>();
  // The downloads run side by side, so either of the two may fail first.
  EXPECT_TRUE(text == "Ошибка загрузки файла: mods/shared/new.jar" ||
              text == "Ошибка загрузки файла: mods/shared/sub/deep.jar")
      << text;
  // Not even the folder sub may be created behind the link, and the zero requests below show that
  // the path is checked before anything is fetched.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(host.requests_for("new.jar"), 0u);
  EXPECT_EQ(host.requests_for("deep.jar"), 0u);
  EXPECT_EQ(digest_of(game / "mods" / "ok.jar"), sha256_hex(content_of("ok.jar")));
}

// A link to a file with the listed content is present: it is not downloaded and stays the
// player's link. A link to other content is replaced by the download; the file it led to is left.
TEST_F(SyncMods, ALinkToAFileWithTheListedContentCountsAsPresent) {
  const std::string a = content_of("a.jar"), b = content_of("b.jar");
  host.set_manifest(
      Json{{"files", Json::array({host.add_file("a.jar", a, "mods/a.jar"), host.add_file("b.jar", b, "mods/b.jar")})}});
  const fs::path shared = tc.dir / "shared";
  put(shared / "a.jar", a);
  put(shared / "b.jar", "an older b");
  fs::create_directories(game / "mods");
  fs::create_symlink(shared / "a.jar", game / "mods" / "a.jar");
  fs::create_symlink(shared / "b.jar", game / "mods" / "b.jar");
  for (int round = 1; round <= 2; ++round) {
    Answer got = sync();
    ASSERT_TRUE(got.ok) << "round " << round << ": " << dump(got.value);
    EXPECT_EQ(host.requests_for("a.jar"), 0u) << "round " << round;
    EXPECT_EQ(host.requests_for("b.jar"), 1u) << "round " << round;
    EXPECT_TRUE(fs::is_symlink(game / "mods" / "a.jar")) << "round " << round;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / "mods" / "b.jar"))) << "round " << round;
    EXPECT_EQ(digest_of(game / "mods" / "b.jar"), sha256_hex(b));
  }
  EXPECT_EQ(digest_of(shared / "a.jar"), sha256_hex(a));
  EXPECT_EQ(digest_of(shared / "b.jar"), sha256_hex("an older b"));
}

// The content folder a target's way starts with is the player's layout: a `mods` (or `config`)
// that links to another folder, beside it in the game folder or elsewhere, is filled through the
// link, and the clean-up follows the same link.
TEST_F(SyncMods, ALinkedContentFolderIsFilledThroughItsLink) {
  const std::string a = content_of("a.jar"), b = content_of("b.jar"), c = content_of("c.toml");
  host.set_manifest(
      Json{{"files", Json::array({host.add_file("a.jar", a, "mods/a.jar"), host.add_file("b.jar", b, "mods/sub/b.jar"),
                                  host.add_file("c.toml", c, "config/c.toml")})}});
  struct Case {
    std::string label;
    bool inside;  // the linked folders lie in the game folder, named by relative links
  } cases[] = {{"mods -> mods-1.20 in the game folder", true}, {"mods -> a shared set elsewhere", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    const fs::path dir = tc.dir / (k.inside ? "inside" : "outside");
    const fs::path set_dir = k.inside ? dir / "mods-1.20" : tc.dir / "shared-set";
    const fs::path config_dir = k.inside ? dir / "config-1.20" : tc.dir / "shared-config";
    put(set_dir / "stale.jar", "not listed");
    fs::create_directories(config_dir);
    fs::create_directories(dir);
    if (k.inside) {
      fs::create_directory_symlink("mods-1.20", dir / "mods");
      fs::create_directory_symlink("config-1.20", dir / "config");
    } else {
      fs::create_directory_symlink(set_dir, dir / "mods");
      fs::create_directory_symlink(config_dir, dir / "config");
    }
    const size_t requests_before = file_requests();
    for (int round = 1; round <= 2; ++round) {
      Answer got = sync(dir);
      ASSERT_TRUE(got.ok) << "round " << round << ": " << dump(got.value);
      EXPECT_TRUE(fs::is_symlink(dir / "mods"));
      EXPECT_TRUE(fs::is_symlink(dir / "config"));
      EXPECT_EQ(digest_of(set_dir / "a.jar"), sha256_hex(a));
      EXPECT_EQ(digest_of(set_dir / "sub" / "b.jar"), sha256_hex(b));
      EXPECT_EQ(digest_of(config_dir / "c.toml"), sha256_hex(c));
      EXPECT_FALSE(fs::exists(set_dir / "stale.jar")) << "the clean-up follows the link";
    }
    EXPECT_EQ(file_requests() - requests_before, 3u) << "the second sync finds every file in place";
  }
}

// Links the player made inside a content folder that lead elsewhere in it: the downloads go
// through them, and the clean-up, which walks the real folders, keeps what they lead to.
TEST_F(SyncMods, WhatALinkInsideAContentFolderLeadsToIsKept) {
  const std::string a = content_of("a.jar"), b = content_of("b.jar");
  host.set_manifest(Json{{"files", Json::array({host.add_file("a.jar", a, "mods/a.jar"),
                                                host.add_file("b.jar", b, "mods/inner/b.jar")})}});
  put(game / "mods" / "kept" / "a.jar", a);
  fs::create_symlink("kept/a.jar", game / "mods" / "a.jar");  // a link to a file with the listed content
  fs::create_directories(game / "mods" / "sets" / "1.20");
  fs::create_directory_symlink("sets/./1.20", game / "mods" / "inner");  // a folder link, a dot on its way
  put(game / "mods" / "sets" / "1.20" / "stale.jar", "not listed");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Answer got = sync();
    ASSERT_TRUE(got.ok) << dump(got.value);
    EXPECT_TRUE(fs::is_symlink(game / "mods" / "a.jar"));
    EXPECT_TRUE(fs::is_symlink(game / "mods" / "inner"));
    EXPECT_EQ(digest_of(game / "mods" / "kept" / "a.jar"), sha256_hex(a));
    EXPECT_EQ(digest_of(game / "mods" / "sets" / "1.20" / "b.jar"), sha256_hex(b));
    EXPECT_FALSE(fs::exists(game / "mods" / "sets" / "1.20" / "stale.jar"));
  }
  EXPECT_EQ(host.server.count("/files/a.jar"), 0u);
  EXPECT_EQ(host.server.count("/files/b.jar"), 1u) << "the second sync finds b.jar in place";
}

// An answer that trickles (fewer bytes a second than the rate floor over its window) fails its
// attempt as a stalled body: the manifest at once, a file after its three attempts.
TEST_F(SyncMods, ATricklingAnswerEnds) {
  tc.core->config.limits.low_speed_bytes = 1024;
  tc.core->config.limits.low_speed_window = std::chrono::seconds(2);
  host.server.on("/manifest.json", test::slow_body_handler(true));
  Answer m = test::must_end("a sync against a trickling manifest", [&] { return sync(); });
  ASSERT_FALSE(m.ok);
  EXPECT_TRUE(test::has_prefix_and_cause(m.value.get<std::string>(), "Ошибка чтения манифеста: "))
      << m.value.get<std::string>();

  host.set_manifest(Json{{"files", Json::array({host.add_file("a.jar", content_of("a.jar"), "mods/a.jar")})}});
  host.server.on("/files/a.jar", test::slow_body_handler(true));
  Answer a = test::must_end("a sync against a trickling file", [&] { return sync(); });
  expect_failure(a, "Ошибка загрузки файла: mods/a.jar");
  EXPECT_EQ(host.server.count("/files/a.jar"), 3u);
  EXPECT_FALSE(fs::exists(game / "mods" / "a.jar.part"));
  EXPECT_FALSE(fs::exists(game / "mods" / "a.jar"));
}

}  // namespace
}  // namespace telvar::sync
