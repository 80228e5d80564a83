// CurseForge queries and pack installs against a loopback stand-in of the proxy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>

#include "modpack/curseforge_pack.h"
#include "modpack/store.h"
#include "support/archive_builder.h"
#include "support/fixture_server.h"
#include "support/modpack_fixtures.h"
#include "support/test_core.h"
#include "support/tree.h"
#include "util/digest.h"

namespace telvar {
namespace {

using commands::Answer;
using test::files_below;
using test::FixtureServer;
using test::slurp;
using test::TestCore;
namespace fs = std::filesystem;

// The fallback gives any path the same JSON, so the tests can check the request that was formed
// without registering a route for each address. Its keys are sent as z, a, and the answers are
// expected as a, z.
struct CurseForgeQueries : ::testing::Test {
  TestCore tc;
  FixtureServer proxy{"127.0.0.4"};
  CurseForgeQueries() {
    tc.core->config.modpack.source_repository = "https://example.test/repo";
    proxy.fallback([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"data":{"z":1,"a":2}})", "application/json");
    });
  }
  // Returns path and query as the proxy received them, after any encoding by the client. The
  // placeholder makes a failed comparison readable when no request arrived.
  std::string last_target() {
    auto r = proxy.requests();
    return r.empty() ? std::string("<none>") : r.back().target;
  }
};

TEST_F(CurseForgeQueries, RequestForms) {
  const std::string base = proxy.base();
  struct Case {
    std::string command;
    Json args;
    std::string target;
  };
  // Trailing slashes of the proxy address are stripped whatever their number, while a path such as
  // "/api" is kept. An absent page size becomes 20 but a given 0 is sent as 0, and a null index
  // becomes 0. In the query a blank turns into "+", and "&" is escaped so that it cannot start a
  // new parameter. A mod id that is a string goes in without quotes; other values go in as their
  // JSON text, even null.
  const std::vector<Case> cases = {
      {"search_curseforge",
       {{"query", "sky block"}, {"proxyBaseUrl", base}},
       "/v1/mods/search?gameId=432&classId=4471&searchFilter=sky+block&pageSize=20&index=0&sortField=2&sortOrder=desc"},
      {"search_curseforge",
       {{"query", ""}, {"proxyBaseUrl", base + "//"}, {"pageSize", 0}, {"index", nullptr}},
       "/v1/mods/search?gameId=432&classId=4471&searchFilter=&pageSize=0&index=0&sortField=2&sortOrder=desc"},
      {"search_curseforge",
       {{"query", "\xC3\xA7&"}, {"proxyBaseUrl", base + "/api/"}, {"index", 40}},
       "/api/v1/mods/"
       "search?gameId=432&classId=4471&searchFilter=%C3%A7%26&pageSize=20&index=40&sortField=2&sortOrder=desc"},
      {"get_curseforge_project", {{"modId", 123}, {"proxyBaseUrl", base}}, "/v1/mods/123"},
      {"get_curseforge_project", {{"modId", "123"}, {"proxyBaseUrl", base + "/"}}, "/v1/mods/123"},
      {"get_curseforge_project", {{"modId", nullptr}, {"proxyBaseUrl", base}}, "/v1/mods/null"},
      {"get_curseforge_project", {{"modId", 1.5}, {"proxyBaseUrl", base}}, "/v1/mods/1.5"},
      {"get_curseforge_project", {{"modId", true}, {"proxyBaseUrl", base}}, "/v1/mods/true"},
      // A blank of the mod id reaches the address; it is percent-encoded only for the request.
      {"get_curseforge_project", {{"modId", "a b"}, {"proxyBaseUrl", base}}, "/v1/mods/a%20b"},
      {"get_curseforge_files", {{"modId", 77}, {"proxyBaseUrl", base + "///"}}, "/v1/mods/77/files?pageSize=50"},
  };
  for (const auto& c : cases) {
    Answer a = tc.call(c.command, c.args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(dump(a.value), R"({"data":{"a":2,"z":1}})");
    EXPECT_EQ(last_target(), c.target) << c.args.dump();
    EXPECT_EQ(proxy.requests().back().header("User-Agent"), "LumoLauncher/2.0 (https://example.test/repo)");
  }
}

TEST_F(CurseForgeQueries, FailureTexts) {
  // All three commands get an HTML body with status 502 here, to show that the failure they report
  // is the unreadable body.
  proxy.serve("/v1/mods/html", "<html>502</html>", "text/html", 502);
  proxy.serve("/v1/mods/html/files", "<html>502</html>", "text/html", 502);
  proxy.serve("/v1/mods/search", "<html>502</html>", "text/html", 502);
  proxy.on("/v1/mods/404", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":"no"})", "application/json");
  });
  // A 404 with a JSON body is a success for the command: the body is handed on and the status is
  // not turned into an error.
  Answer found = tc.call("get_curseforge_project", {{"modId", 404}, {"proxyBaseUrl", proxy.base()}});
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(dump(found.value), R"({"error":"no"})");
  struct Case {
    std::string command;
    Json args;
    std::string prefix;
  };
  // Each command has one prefix for a body that is not JSON and another for a request that could
  // not be made. "///" belongs to the second kind because stripping the slashes leaves an empty
  // address.
  const std::vector<Case> cases = {
      {"search_curseforge", {{"query", ""}, {"proxyBaseUrl", proxy.base()}}, "curseforge json hatasi: "},
      {"get_curseforge_project", {{"modId", "html"}, {"proxyBaseUrl", proxy.base()}}, "curseforge detay json hatasi: "},
      {"get_curseforge_files", {{"modId", "html"}, {"proxyBaseUrl", proxy.base()}}, "curseforge dosyalar json hatasi: "},
      {"search_curseforge", {{"query", ""}, {"proxyBaseUrl", "///"}}, "curseforge arama hatasi: "},
      {"get_curseforge_project", {{"modId", 1}, {"proxyBaseUrl", ""}}, "curseforge detay hatasi: "},
      {"get_curseforge_files",
       {{"modId", 1}, {"proxyBaseUrl", "http://127.0.0.1:1"}},
       "curseforge dosya listesi hatasi: "},
  };
  for (const auto& c : cases) {
    Answer a = tc.call(c.command, c.args);
    ASSERT_FALSE(a.ok) << c.args.dump();
    EXPECT_TRUE(test::has_prefix_and_cause(a.value.get<std::string>(), c.prefix)) << a.value.dump();
  }
  // From here on the arguments themselves are refused: a negative index, a fractional page size, a
  // null proxy address and an absent mod id. The unchanged request count proves that the check
  // comes before any traffic.
  const size_t before = proxy.request_count();
  for (const Json& bad : {Json{{"query", "q"}, {"proxyBaseUrl", proxy.base()}, {"index", -1}},
                          Json{{"query", "q"}, {"proxyBaseUrl", proxy.base()}, {"pageSize", 2.5}},
                          Json{{"query", "q"}, {"proxyBaseUrl", nullptr}}}) {
    EXPECT_FALSE(tc.call("search_curseforge", bad).ok) << bad.dump();
  }
  EXPECT_FALSE(tc.call("get_curseforge_files", {{"proxyBaseUrl", proxy.base()}}).ok);
  EXPECT_EQ(proxy.request_count(), before);
}

// A proxy address without a scheme is refused before any request instead of being guessed as http.
TEST_F(CurseForgeQueries, ProxyWithoutSchemeIsRefused) {
  // A valid reply is in place, so the command would succeed if it added the scheme by itself, and
  // the test would notice.
  proxy.serve("/v1/mods/search", R"({"data":[]})", "application/json");
  const size_t before = proxy.request_count();
  Answer a = tc.call("search_curseforge", {{"query", "q"}, {"proxyBaseUrl", proxy.base().substr(7)}});
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(test::has_prefix_and_cause(a.value.get<std::string>(), "curseforge arama hatasi: ")) << a.value.dump();
  EXPECT_EQ(proxy.request_count(), before);
}

TEST(CurseForgeManifest, FileIdsAreWholeSigned64BitNumbers) {
  // Whole values written as 1e3 or 7.0 are parsed as floating point and therefore refused.
  // 9223372036854775808 is one above the largest signed 64-bit number and is refused too, while
  // both ends of that range are accepted.
  Json files = Json::parse(R"([
    {"fileID": 7}, {"fileID": -3}, {"fileID": 2.5}, {"fileID": "9"}, {"projectID": 1},
    {"fileID": 9223372036854775807}, {"fileID": 9223372036854775808}, {"fileID": -9223372036854775808},
    {"fileID": 1e3}, {"fileID": 7.0}, {"fileID": null}, {"fileID": true},
    {"fileID": 11, "projectID": 5}, {"fileID": 12, "projectID": "5"}, {"fileID": 13, "projectID": 1.5},
    {"fileID": 14, "projectID": 18446744073709551615}, "not an object", 15
  ])");
  uint64_t skipped = 0;
  auto ids = modpack::collect_file_ids(&files, &skipped);
  // Only `fileID` is read: a project number of any kind, or none, changes nothing.
  EXPECT_EQ(ids, (std::vector<int64_t>{7, -3, INT64_MAX, INT64_MIN, 11, 12, 13, 14}));
  // Eighteen entries less the eight accepted. The skipped ones are 2.5, "9", the entry without a
  // fileID, the number beyond the range, 1e3, 7.0, null, true, the string and the bare 15.
  EXPECT_EQ(skipped, 10u);
  // Something that is not an array, or no value at all, yields an empty list, so callers can pass
  // on whatever they found in the manifest.
  Json not_list = Json::object();
  EXPECT_TRUE(modpack::collect_file_ids(&not_list).empty());
  EXPECT_TRUE(modpack::collect_file_ids(nullptr).empty());
  EXPECT_EQ(modpack::collect_loader_ids(&files).size(), 0u);
  // An id that is not text is dropped without disturbing the order of the others.
  Json loaders = Json::parse(R"([{"id":"forge-47.1.0","primary":true},{"id":3},{"id":"fabric-0.15"}])");
  EXPECT_EQ(dump(modpack::collect_loader_ids(&loaders)), R"(["forge-47.1.0","fabric-0.15"])");
}

// Two servers take part: the proxy turns file numbers into records, and the host serves the
// archive and the files those records point to. A test fills in both before it starts an install.
struct CurseForgeInstall : ::testing::Test {
  TestCore tc;
  FixtureServer proxy{"127.0.0.4"};
  FixtureServer host{"127.0.0.5"};
  // file id -> file record the proxy answers
  std::map<int64_t, Json> known;
  // The file numbers of each request to the proxy in order of arrival, which lets tests check how
  // the numbers were grouped.
  std::vector<std::vector<int64_t>> batches;
  // Held while the proxy's handler looks up records and appends to batches, since handlers run on
  // server threads. The tests fill the map before installing and read the batches after an install
  // has returned.
  std::mutex mu;

  CurseForgeInstall() {
    tc.core->config.modpack.source_repository = "https://example.test/repo";
    // A fixed clock keeps anything derived from the current time the same in every run.
    tc.core->clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000)); };
    proxy.on("/v1/mods/files", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body);
      std::lock_guard lk(mu);
      std::vector<int64_t> ids = body["fileIds"].get<std::vector<int64_t>>();
      batches.push_back(ids);
      Json data = Json::array();
      // Numbers the proxy does not know are left out of the answer without an error, so the
      // installer has to notice by itself that it got fewer records than it asked for.
      for (auto id : ids)
        if (known.count(id)) data.push_back(known[id]);
      res.set_content(dump(Json{{"data", data}}), "application/json");
    });
  }
  fs::path game() { return tc.default_game_dir; }
  fs::path pack(const std::string& id) { return game() / "lumo-modpacks" / modpack::modpack_folder_name(id); }
  // A file the proxy knows under `id`, served by the file host.
  void file(int64_t id, const std::string& name, const std::string& body) {
    host.serve("/f/" + std::to_string(id), body);
    // The algo 1 entry is the real SHA-1 of the body. The algo 2 entry matches nothing, and
    // installs still succeed with it, so it must not be what the file is checked against. Tests
    // change this record afterwards to make it unusable.
    known[id] = {{"id", id},
                 {"fileName", name},
                 {"downloadUrl", host.base() + "/f/" + std::to_string(id)},
                 {"hashes", {{{"value", sha1_hex(body)}, {"algo", 1}}, {{"value", "ff"}, {"algo", 2}}}}};
  }
  // Puts the manifest at the archive root, adds the extra entries and returns the file record to
  // install from. Each call replaces the archive served at /pack.zip.
  Json serve_pack(const Json& manifest, test::ArchiveEntries extra = {}) {
    test::ArchiveEntries entries = {{"manifest.json", manifest.dump()}};
    for (auto& e : extra) entries.push_back(std::move(e));
    host.serve("/pack.zip", test::make_zip(entries));
    return {{"id", 4711}, {"fileName", "ignored.zip"}, {"downloadUrl", host.base() + "/pack.zip"}};
  }
  // The suffix is appended to the proxy address so that a test can try extra trailing slashes.
  Answer install(const std::string& id, const Json& file_data, const Json& meta = nullptr,
                 const std::string& suffix = "/") {
    return tc.call("install_curseforge_pack",
                   {{"packId", id}, {"fileData", file_data}, {"proxyBaseUrl", proxy.base() + suffix}, {"meta", meta}});
  }
  std::vector<std::string> status_lines() { return test::modpack_status_lines(*tc.app); }
};

TEST_F(CurseForgeInstall, TenFilesFiveAtATime) {
  Json files = Json::array();
  test::RequestGate gate;
  for (int i = 1; i <= 10; ++i) {
    // The tenth file is a .zip, which the installer puts into the pack's resourcepacks folder
    // instead of its mods.
    const std::string name = i == 10 ? "textures.zip" : "mod" + std::to_string(i) + ".jar";
    const std::string body = "body " + std::to_string(i);
    file(i, name, body);
    files.push_back({{"projectID", 100 + i}, {"fileID", i}, {"required", true}});
    // Replaces the plain reply that file() has just registered with one that is held back until
    // the gate opens, so it must come after that call.
    host.on("/f/" + std::to_string(i), gate.hold(body));
  }
  // The manifest names "extra" as its overrides folder. The archive also holds an "overrides"
  // folder, which has to be ignored because it is not the one named.
  Json manifest = {{"minecraft",
                    {{"version", "1.20.1"}, {"modLoaders", {{{"id", "forge-47.2.0"}, {"primary", true}}}}}},
                   {"name", "Manifest Name"},
                   {"files", files},
                   {"overrides", "extra"}};
  Json file_data = serve_pack(manifest, {{"extra/config/x.cfg", "cfg"},
                                         {"extra/mods/bundled.jar", "bundled"},
                                         {"overrides/ignored.txt", "no"}});
  fs::create_directories(game() / "mods");
  // The install blocks on the held downloads, so it runs on another thread while this one watches
  // the gate.
  auto result = std::async(std::launch::async, [&] { return install("CF Pack", file_data, {{"name", "Nice"}}); });
  // Five requests must arrive before any is answered, which shows that the downloads really
  // overlap.
  ASSERT_TRUE(gate.wait_held(5));
  EXPECT_EQ(gate.held(), 5);
  // Must come before result.get(): the install cannot finish while its downloads are held, and the
  // test would wait forever.
  gate.open();
  Answer a = result.get();
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The name from the meta argument wins over "Manifest Name".
  EXPECT_EQ(dump(a.value), R"({"success":true,"name":"Nice"})");
  // The peak over the whole run. The check before the gate opened could not rule out a sixth
  // request arriving later.
  EXPECT_EQ(gate.most_held(), 5);
  std::vector<std::string> want = {
      R"({"message":"CurseForge modpack arsivi indiriliyor...","progress":{"completed":0,"total":1},"state":"downloading"})",
      R"({"message":"Mod indirme baglantilari cozuluyor...","state":"preparing"})"};
  // Eleven lines, 0 to 10 of 10. They count finished files, so the sequence is the same whichever
  // download ends first.
  for (int i = 0; i <= 10; ++i) want.push_back(test::mods_progress_line(i, 10));
  want.push_back(R"({"message":"Nice basariyla kuruldu.","state":"done"})");
  EXPECT_EQ(status_lines(), want);
  // The game's mods get the nine jars and the one bundled in the overrides. textures.zip must not
  // be among them.
  std::set<std::string> mods = {"bundled.jar"};
  for (int i = 1; i <= 9; ++i) mods.insert("mod" + std::to_string(i) + ".jar");
  EXPECT_EQ(files_below(game() / "mods"), mods);
  EXPECT_EQ(slurp(pack("CF Pack") / "resourcepacks" / "textures.zip"), "body 10");
  EXPECT_EQ(slurp(pack("CF Pack") / "config" / "x.cfg"), "cfg");
  EXPECT_FALSE(fs::exists(pack("CF Pack") / "ignored.txt"));
  // The stored version is the id of the file record as text, and fileCount is the number of files
  // in the manifest, without the bundled jar.
  EXPECT_EQ(dump(modpack::load_installed_modpacks(tc.core->config)["CF Pack"]),
            R"({"description":"","fileCount":10,"folder":"cf-pack","iconUrl":"","mcVersion":"1.20.1",)"
            R"("modLoaders":["forge-47.2.0"],"name":"Nice","type":"curseforge","version":"4711"})");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (const auto& r : proxy.requests()) {
    EXPECT_EQ(r.header("User-Agent"), "LumoLauncher/2.0 (https://example.test/repo)");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  // The downloaded archive is a temporary file and must be gone once the install has ended.
  EXPECT_TRUE(fs::is_empty(tc.core->config.folders.temp_dir));
}

TEST_F(CurseForgeInstall, UnusableRecordsAndNamesCountAsFailedFiles) {
  Json files = Json::array();
  auto add = [&](int64_t id) { files.push_back({{"projectID", 1}, {"fileID", id}}); };
  file(1, "good.jar", "good");
  add(1);
  // This name and the next ones hold a parent step, a subfolder, a drive prefix, a bare "..",
  // nothing at all, a backslash and a NUL. Such a file is dropped as a whole; its name is not
  // shortened to the last part.
  file(2, "../evil.jar", "evil");
  add(2);
  file(3, "sub/evil.jar", "evil");
  add(3);
  file(4, "C:evil.jar", "evil");
  add(4);
  file(5, "..", "evil");
  add(5);
  file(6, "", "evil");
  add(6);
  file(7, "a\\b.jar", "evil");
  add(7);
  // The length is passed so that the string continues past the NUL; built from the literal alone
  // it would end after the "n".
  file(8, std::string("n\0ul.jar", 7), "evil");
  add(8);
  file(9, "null-url.jar", "x");
  known[9]["downloadUrl"] = nullptr;
  add(9);
  file(10, "no-url.jar", "x");
  known[10].erase("downloadUrl");
  add(10);
  file(11, "blank name.jar", "blank");
  // An address with an unescaped blank still has to be fetched, and the blank in the file name is
  // kept.
  known[11]["downloadUrl"] = host.base() + "/f/blank name.jar";
  host.serve("/f/blank name.jar", "blank");
  add(11);
  file(12, "hash.jar", "real");
  // The body served is "real" but the hash belongs to "other", so the download arrives and is then
  // rejected.
  known[12]["hashes"] = {{{"value", sha1_hex("other")}, {"algo", 1}}};
  add(12);
  file(13, "gone.jar", "x");
  host.serve("/f/13", "<html>gone</html>", "text/html", 404);
  add(13);
  add(14);  // the proxy does not know it
  file(15, "nameless", "nameless");
  // Without a fileName the file is stored as mod.jar, so this record counts as usable.
  known[15].erase("fileName");
  add(15);
  // A file number given as text is skipped before the proxy is asked. It is missing from the total
  // of 16 but still counts among the failures in the closing message.
  files.push_back({{"fileID", "16"}});
  files.push_back({{"fileID", 17}, {"projectID", "x"}});
  Json file_data = serve_pack({{"files", files}});
  Answer a = install("p", file_data);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(dump(a.value), R"({"success":true,"name":"p"})");
  EXPECT_EQ(files_below(pack("p")), (std::set<std::string>{"mods/good.jar", "mods/blank name.jar", "mods/mod.jar"}));
  EXPECT_EQ(slurp(pack("p") / "mods" / "mod.jar"), "nameless");
  auto lines = status_lines();
  ASSERT_FALSE(lines.empty());
  // 16 usable numbers (a project number given as text is not read), 14 records, 3 written; 1
  // number skipped: 14 files not fetched.
  EXPECT_EQ(lines[lines.size() - 2], test::mods_progress_line(14, 16));
  // Thirteen of the 16 usable numbers gave no file, and the skipped one makes 14. The x delimiter
  // is needed because the message has a closing parenthesis right before a quote.
  EXPECT_EQ(lines.back(), R"x({"message":"p basariyla kuruldu. (14 dosya indirilemedi)","state":"done"})x");
  // Counts the usable numbers in the manifest, not the three files that were written.
  EXPECT_EQ(modpack::load_installed_modpacks(tc.core->config)["p"]["fileCount"], 16);
  for (const auto& f : files_below(tc.dir.path())) EXPECT_EQ(f.find("evil"), std::string::npos) << f;
}

// The pack's `resourcepacks` a link to elsewhere: the file meant for it is not written there and
// counts as not obtained; the rest of the pack installs.
TEST_F(CurseForgeInstall, ALinkInThePackFolderIsNotWrittenThrough) {
  const fs::path elsewhere = tc.dir / "elsewhere";
  fs::create_directories(elsewhere);
  // The pack folder has to exist first, since a link cannot be created in a folder that is not
  // there.
  fs::create_directories(pack("p"));
  fs::create_directory_symlink(elsewhere, pack("p") / "resourcepacks");
  file(1, "look.zip", "R");
  file(2, "m.jar", "M");
  // Two writes aim at the linked folder: look.zip from the file list and o.zip from the overrides.
  Answer a = install("p", serve_pack({{"files", {{{"fileID", 1}}, {{"fileID", 2}}}}},
                                     {{"overrides/resourcepacks/o.zip", "O"}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"m.jar"});
  // The count is 1 and not 2: look.zip is a listed file, while the override entry that was also
  // left out is not counted.
  EXPECT_NE(status_lines().back().find("(1 dosya indirilemedi)"), std::string::npos) << status_lines().back();
}

TEST_F(CurseForgeInstall, ProjectNumbersWrittenAsTextAreNotRead) {
  file(1, "a.jar", "A");
  file(2, "b.jar", "B");
  Json files = Json::parse(R"([{"projectID": "100", "fileID": 1, "required": true}, {"projectID": 2.5, "fileID": 2}])");
  Answer a = install("p", serve_pack({{"files", files}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(files_below(game() / "mods"), (std::set<std::string>{"a.jar", "b.jar"}));
  EXPECT_EQ(modpack::load_installed_modpacks(tc.core->config)["p"]["fileCount"], 2);
  // No count of failed files in the closing line, so neither entry was treated as skipped because
  // of its project number.
  EXPECT_EQ(status_lines().back(), R"({"message":"p basariyla kuruldu.","state":"done"})");
}

// Files listed and not one obtained (the proxy resolves none, or every file fails): the install
// is refused and the player's own mods stay where they are.
TEST_F(CurseForgeInstall, NoFileObtainedLeavesTheGameModsAlone) {
  fs::create_directories(game() / "mods");
  std::ofstream(game() / "mods" / "players-own.jar") << "mine";
  // The proxy knows this file but its address does not answer, so the number resolves and the
  // download fails. Numbers 1 and 3 do not resolve at all.
  known[2] = {{"id", 2}, {"fileName", "gone.jar"}, {"downloadUrl", "http://127.0.0.5:1/nothing-listens"}};
  struct Case {
    Json files;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{{"fileID", 1}}}, "Modpack kurulamadi: 1 dosyanin hicbiri indirilemedi"},
      {{{{"fileID", 2}}, {{"fileID", 3}}}, "Modpack kurulamadi: 2 dosyanin hicbiri indirilemedi"},
  };
  for (const auto& c : cases) {
    tc.app->clear_events();
    // The archive brings a jar of its own, but bundled files do not count as obtained, so the
    // install is refused all the same.
    Answer a = install("p", serve_pack({{"files", c.files}}, {{"overrides/mods/bundled.jar", "b"}}));
    ASSERT_FALSE(a.ok) << c.files.dump();
    EXPECT_EQ(a.value.get<std::string>(), c.text);
    EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"players-own.jar"});
    EXPECT_FALSE(fs::exists(game() / "lumo-modpacks" / "installed_modpacks.json"));
    // The last event is still a progress line. The failure is reported through the answer, not
    // through a closing status.
    EXPECT_NE(status_lines().back().find("\"state\":\"downloading\""), std::string::npos) << status_lines().back();
  }
}

// An install that is rejected after its manifest was read (none of its files arrives, or its
// extra files go beyond the budget) leaves the game folder as it was: the earlier install's pack
// folder and record, the game's `mods`, and nothing of what this install downloaded or
// extracted.
TEST_F(CurseForgeInstall, ARejectedInstallLeavesTheEarlierInstallAsItWas) {
  tc.core->config.limits.modpack_extract_max_bytes = 10000;
  file(1, "old.jar", "OLD");
  file(2, "look.zip", "LOOK");
  ASSERT_TRUE(
      install("p", serve_pack({{"files", {{{"fileID", 1}}, {{"fileID", 2}}}}}, {{"overrides/config/keep.txt", "KEEP"}}))
          .ok);
  std::ofstream(game() / "mods" / "players-own.jar") << "mine";
  const auto before = test::tree_below(game());
  ASSERT_EQ(before.at("lumo-modpacks/p/mods/old.jar"), "OLD");

  known[3] = {{"id", 3}, {"fileName", "gone.jar"}, {"downloadUrl", "http://127.0.0.5:1/nothing-listens"}};
  file(4, "new.jar", "NEW");
  file(5, "look.zip", "NEW LOOK");
  const std::string big(6000, 'n');
  struct Case {
    std::string label;
    Json files;
    test::ArchiveEntries extra;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no file arrives",
       Json::array({{{"fileID", 3}}}),
       {{"overrides/config/keep.txt", "NEW"}, {"overrides/mods/bundled.jar", "b"}},
       "Modpack kurulamadi: 1 dosyanin hicbiri indirilemedi"},
      {"the extra files go beyond the budget",
       Json::array({{{"fileID", 4}}, {{"fileID", 5}}}),
       {{"overrides/config/keep.txt", "NEW"}, {"overrides/a.bin", big}, {"overrides/b.bin", big}},
       "ek dosyalar acilamadi: 10000 bayt siniri asildi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Answer a = install("p", serve_pack({{"files", c.files}}, c.extra));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(), c.text);
    EXPECT_EQ(test::tree_below(game()), before);
    EXPECT_TRUE(fs::is_empty(tc.core->config.folders.temp_dir));
  }
}

TEST_F(CurseForgeInstall, FileNumbersGoFiftyToARequest) {
  Json files = Json::array();
  for (int i = 1; i <= 51; ++i) files.push_back({{"fileID", i}});
  // Number 51 is the first one past the limit and the one file the proxy knows, so the install
  // succeeds only if the second request is sent and its answer used.
  file(51, "last.jar", "last");
  // The slashes must be stripped for this request as well; otherwise it would miss the path the
  // proxy handles.
  Answer a = install("p", serve_pack({{"files", files}}), nullptr, "///");
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 50u);
  EXPECT_EQ(batches[1], std::vector<int64_t>{51});
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"last.jar"});
}

TEST_F(CurseForgeInstall, EmptyManifestAndRecordFallbacks) {
  // An empty file list is not the same as a list from which nothing was obtained: the install goes
  // ahead with the overrides alone.
  Json file_data = serve_pack({{"files", Json::array()}}, {{"overrides/mods/o.jar", "o"}});
  // The version is the JSON text of the id, so a string keeps its quotes and is stored as
  // "\"4711\"", where the number 4711 is stored without them. With no id at all it becomes "null".
  file_data["id"] = "4711";
  Answer a = install("Id", file_data, {{"name", ""}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(batches.empty());
  // The empty name from meta is kept and not replaced by the pack id, which is why the closing
  // message starts with a blank. Progress is still announced once, as 0 of 0.
  EXPECT_EQ(
      status_lines(),
      (std::vector<std::string>{
          R"({"message":"CurseForge modpack arsivi indiriliyor...","progress":{"completed":0,"total":1},"state":"downloading"})",
          R"({"message":"Mod indirme baglantilari cozuluyor...","state":"preparing"})", test::mods_progress_line(0, 0),
          R"({"message":" basariyla kuruldu.","state":"done"})"}));
  EXPECT_EQ(dump(modpack::load_installed_modpacks(tc.core->config)["Id"]),
            R"({"description":"","fileCount":0,"folder":"id","iconUrl":"","mcVersion":"1.20.4","modLoaders":[],)"
            R"("name":"","type":"curseforge","version":"\"4711\""})");
  file_data.erase("id");
  ASSERT_TRUE(install("Id", file_data).ok);
  EXPECT_EQ(modpack::load_installed_modpacks(tc.core->config)["Id"]["version"], "null");
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"o.jar"});
}

TEST_F(CurseForgeInstall, FailuresBeforeTheManifestLeaveAnEarlierInstall) {
  file(1, "old.jar", "old");
  // Puts a working install in place first, so that each failing attempt below has something it
  // could damage.
  ASSERT_TRUE(install("p", serve_pack({{"files", {{{"fileID", 1}}}}})).ok);
  host.serve("/html", "<html>x</html>", "text/html");
  host.serve("/404", "nope", "text/plain", 404);
  // The manifest must be at the archive root; one inside the overrides folder does not count.
  host.serve("/nomanifest", test::make_zip({{"overrides/manifest.json", "{}"}}));
  host.serve("/badjson", test::make_zip({{"manifest.json", "{"}}));
  // The byte 0xC0 cannot occur in valid UTF-8. This is reported as an unreadable manifest,
  // separately from text that is readable but not JSON.
  host.serve("/badutf8", test::make_zip({{"manifest.json", "\"\xC0\""}}));
  // A manifest stored with a compression method the reader does not know cannot be opened.
  test::ArchiveEntry unopenable = test::stored_entry("manifest.json", "{}");
  unopenable.method = 18;
  host.serve("/unopenable", test::make_raw_zip({unopenable}));
  // Builds a record without hashes, so these downloads are not checked against a sum and fail at a
  // later step.
  auto at = [&](const std::string& path) { return Json{{"downloadUrl", host.base() + path}}; };
  struct Case {
    Json file_data;
    std::string text;
    bool prefix = false;
    // One event by default, the line announcing the archive download. A record without a usable
    // link fails before that and sends none.
    size_t events = 1;
  };
  // The rows follow the order of the steps: link, download, opening the archive, finding the
  // manifest, reading it. The last row points at the archive with the broken manifest but expects
  // the checksum error, which shows that the sum is checked before the archive is looked into.
  const std::vector<Case> cases = {
      {Json::object(), "indirme linki yok", false, 0},
      {{{"downloadUrl", 5}}, "indirme linki yok", false, 0},
      {at("/404"), "cf zip indirilemedi: HTTP status 404 Not Found"},
      {Json{{"downloadUrl", "http://127.0.0.1:1/x"}}, "cf zip indirilemedi: ", true},
      {at("/html"), "zip hatasi: ", true},
      {at("/nomanifest"), "gecersiz cf paketi: manifest.json yok"},
      {at("/unopenable"), "gecersiz cf paketi: manifest.json yok"},
      {at("/badjson"), "manifest json hatasi: ", true},
      {at("/badutf8"), "manifest okunamadi: ", true},
      {Json{{"downloadUrl", host.base() + "/badjson"}, {"hashes", {{{"value", sha1_hex("other")}, {"algo", 1}}}}},
       "cf zip verisi alinamadi: checksum mismatch"},
  };
  // Taken before the loop so that any rewrite of the records by a failed attempt shows up as a
  // difference.
  const std::string records_before = slurp(game() / "lumo-modpacks" / "installed_modpacks.json");
  for (const auto& c : cases) {
    tc.app->clear_events();
    Answer a = install("p", c.file_data);
    ASSERT_FALSE(a.ok) << c.file_data.dump();
    const std::string text = a.value.get<std::string>();
    if (c.prefix) {
      EXPECT_TRUE(test::has_prefix_and_cause(text, c.text)) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(status_lines().size(), c.events) << text;
    EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"old.jar"});
    EXPECT_EQ(files_below(pack("p")), std::set<std::string>{"mods/old.jar"});
    EXPECT_EQ(slurp(game() / "lumo-modpacks" / "installed_modpacks.json"), records_before);
    // The temporary archive has to be removed on the failing paths too, including those that fail
    // after the download.
    EXPECT_TRUE(fs::is_empty(tc.core->config.folders.temp_dir)) << text;
  }
}

TEST_F(CurseForgeInstall, ASecondInstallOfThePackWaitsForTheFirst) {
  test::RequestGate gate;
  // Both archive addresses serve these same bytes. They differ in that /slow.zip is held by the
  // gate and /other.zip is not.
  const std::string zip = test::make_zip({{"manifest.json", Json{{"files", {{{"fileID", 1}}}}}.dump()}});
  file(1, "a.jar", "a");
  host.on("/slow.zip", gate.hold(zip));
  Json fd = {{"downloadUrl", host.base() + "/slow.zip"}};
  auto first = std::async(std::launch::async, [&] { return install("Same", fd); });
  // The second install may start only once the first is inside its download; otherwise either of
  // them could be the one that gets ahead.
  ASSERT_TRUE(gate.wait_held(1));
  // The same pack folder: waits; another pack goes ahead at once.
  auto second = std::async(std::launch::async, [&] { return install("same", fd); });
  host.serve("/other.zip", zip);
  ASSERT_TRUE(install("Other", {{"downloadUrl", host.base() + "/other.zip"}}).ok);
  // A complete install of another pack has run in the meantime, giving the second one time to
  // reach the host. The count staying at 1 means that it had not requested the archive.
  EXPECT_EQ(gate.arrived(), 1) << "the second install of the pack did not wait";
  gate.open();
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  // The second install does its own download once the first has ended; it does not share the first
  // one's result.
  EXPECT_EQ(gate.arrived(), 2);
}

}  // namespace
}  // namespace telvar
