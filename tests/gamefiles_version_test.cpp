// The version JSON (stored, or through the manifest from the mirror or the official service),
// the client jar and the assets of a version, against loopback services.
#include <gtest/gtest.h>

#include <set>

#include "gamefiles/assets.h"
#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "launch/state.h"
#include "support/fixture_server.h"
#include "support/game_services.h"
#include "support/test_core.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::gamefiles {
namespace {

using test::GameServices;
using test::InFlightGate;
using test::TestCore;

// Drives load_version_json, ensure_client_jar and install_assets in a temporary game folder, with
// separate local services for manifest, launcher files, assets and mirror. Tests publish documents
// first, then call the function and compare its result with the files written, the requests each
// service logged and the status events sent. Addresses and digests in the documents are computed
// from the served content, so a test that wants a mismatch has to serve something else. The asset
// tests extend the version fixture with an index that has to be filled before it is published.
const std::string kManifestPath = "/mc/game/version_manifest_v2.json";

// Member order matters: core and game are initialised from tc, so tc has to be declared before
// them. The constructor then points the configuration at the local services before any test body
// runs.
struct VersionFilesTest : ::testing::Test {
  TestCore tc;
  GameServices svc;
  Core& core = *tc.core;
  fs::path game = tc.dir / "game";

  VersionFilesTest() { svc.apply(core.config); }

  // The manifest lists 1.20.1 at the launcher host; the version JSON is served there.
  std::string serve_version(const std::string& version_json, bool with_sha1 = true) {
    Json entry = {{"id", "1.20.1"}, {"type", "release"}, {"url", svc.launcher.base() + "/v1/1.20.1.json"}};
    if (with_sha1) entry["sha1"] = sha1_hex(version_json);
    // The 1.19 entry comes first and has an unusable address, so a lookup that took the first
    // entry instead of matching the id would fail.
    Json manifest = {{"versions", Json::array({{{"id", "1.19"}, {"url", "x"}}, entry})}};
    svc.meta.serve(kManifestPath, dump(manifest), "application/json");
    svc.launcher.serve("/v1/1.20.1.json", version_json, "application/json");
    // The manifest text is returned so that a test can serve the identical document from the
    // mirror as well.
    return dump(manifest);
  }

  std::vector<std::string> asset_statuses() const {
    std::vector<std::string> out;
    for (const auto& e : tc.app->events_named("launch-status")) {
      std::string m = e.payload["message"].get<std::string>();
      // rfind with position 0 matches only at the start, so this keeps the asset progress messages
      // and drops other launch statuses.
      if (m.rfind("Ресурсы", 0) == 0) out.push_back(m);
    }
    return out;
  }
};

// Only the exact text "official" turns the mirror off; a missing setting, another letter case or a
// trailing space leaves it on.
TEST_F(VersionFilesTest, MirrorChoiceAndLabel) {
  EXPECT_TRUE(use_mirror_for(std::nullopt));
  EXPECT_TRUE(use_mirror_for(std::string("mirror")));
  EXPECT_TRUE(use_mirror_for(std::string("Official")));
  EXPECT_TRUE(use_mirror_for(std::string("official ")));
  EXPECT_FALSE(use_mirror_for(std::string("official")));
  EXPECT_EQ(mirror_label(core.config, false), "Official (Mojang)");
  EXPECT_EQ(mirror_label(core.config, true), "Mirror (https://mirror.example)");
}

TEST_F(VersionFilesTest, StoredVersionJsonIsUsedWithoutRequests) {
  fs::create_directories(game / "versions" / "1.20.1");
  write_file(game / "versions" / "1.20.1" / "1.20.1.json", R"({"mainClass":"x.Main","id":"1.20.1"})").ok();
  auto v = load_version_json({core, game, "1.20.1", true});
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["mainClass"], "x.Main");
  // The mirror was allowed in this call, so a readable stored file wins over both sources, and the
  // manifest is not asked for either.
  EXPECT_EQ(svc.total_requests(), 0u);
}

TEST_F(VersionFilesTest, BrokenStoredVersionJsonIsFetchedAgainThroughTheMirror) {
  fs::create_directories(game / "versions" / "1.20.1");
  write_file(game / "versions" / "1.20.1" / "1.20.1.json", "{broken").ok();
  const std::string body = R"({"id":"1.20.1","mainClass":"net.minecraft.client.main.Main"})";
  std::string manifest = serve_version(body);
  // The mirror holds the same documents under the same paths.
  svc.mirror.serve(kManifestPath, manifest, "application/json");
  // The manifest entry names the launcher host; the mirror is asked for the same path,
  // /v1/1.20.1.json, on its own address.
  svc.mirror.serve("/v1/1.20.1.json", body, "application/json");
  auto v = load_version_json({core, game, "1.20.1", true});
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["id"], "1.20.1");
  EXPECT_EQ(svc.mirror.count(kManifestPath), 1u);
  EXPECT_EQ(svc.meta.count(kManifestPath), 0u);
  // The stored file now holds the fetched text byte for byte, so the broken content is gone for
  // the next load.
  EXPECT_EQ(read_file(game / "versions" / "1.20.1" / "1.20.1.json").value(), body);
}

TEST_F(VersionFilesTest, OfficialSourcesOnlyWithoutTheMirror) {
  serve_version(R"({"id":"1.20.1"})");
  auto v = load_version_json({core, game, "1.20.1", false});
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(svc.mirror.request_count(), 0u);
  EXPECT_EQ(svc.meta.requests().at(0).header("User-Agent"), "TELVARLauncher/1.0");
}

TEST_F(VersionFilesTest, ManifestFailures) {
  const std::string official = svc.meta.base() + kManifestPath;
  const std::string mirror = svc.mirror.base() + kManifestPath;
  // The official service has no manifest yet and answers 404, while the mirror answers 503. The
  // two differing statuses show which failure ends up in the message.
  svc.mirror.serve(kManifestPath, "busy", "text/plain", 503);

  // Both fail: the official address's failure is the text.
  auto v = load_version_json({core, game, "1.20.1", true});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "Не удалось загрузить список версий: HTTP 404 Not Found (" + official + ")");

  // This answer arrives with a good status, so the failure comes from parsing, and its text
  // carries no address.
  svc.meta.serve(kManifestPath, "<html>", "text/html");
  v = load_version_json({core, game, "1.20.1", true});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "Не удалось загрузить список версий: Сервер вернул некорректный JSON");

  // A body that breaks off records nothing: the mirror's text stays.
  svc.meta.on(kManifestPath, [](const httplib::Request&, httplib::Response& res) {
    // A length of 1000 is announced, but the provider writes the 12 bytes of {"versions": and
    // returns false, which ends the answer early.
    res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{\"versions\":", 12);
      return false;
    });
  });
  v = load_version_json({core, game, "1.20.1", true});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "Не удалось загрузить список версий: HTTP 503 Service Unavailable (" + mirror + ")");
}

TEST_F(VersionFilesTest, ManifestEntryProblems) {
  serve_version("{}");
  auto v = load_version_json({core, game, "1.99", false});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "Версия Minecraft 1.99 не найдена");

  // The id matches but the address is a number, which counts as no address at all rather than as
  // an unknown version.
  svc.meta.serve(kManifestPath, R"({"versions":[{"id":"1.20.1","url":5}]})", "application/json");
  v = load_version_json({core, game, "1.20.1", false});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "Не найдена ссылка на версию");

  // The entry has no digest here, and the body gets as far as the parser. The parser's own words
  // follow the prefix, so only the start of the message is compared.
  serve_version("not json", false);
  v = load_version_json({core, game, "1.20.1", false});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().rfind("Ошибка чтения данных версии: ", 0), 0u) << v.error();
}

// The version becomes both a folder and a file name below versions, so empty names, dot names,
// either kind of slash and a drive prefix are refused. Both entry points must give the same text.
TEST_F(VersionFilesTest, GameVersionMustBeOneSafeName) {
  // The client address is usable, so a refusal from ensure_client_jar can only come from the
  // version name.
  Json version_json = {{"downloads", {{"client", {{"url", svc.launcher.base() + "/c.jar"}}}}}};
  for (const char* bad : {"", ".", "..", "../1.20.1", "a/b", "a\\b", "C:x"}) {
    const std::string text = std::string("Некорректная версия игры: ") + bad;
    auto v = load_version_json({core, game, bad, false});
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_EQ(v.error(), text);
    auto jar = ensure_client_jar({core, game, bad, false}, version_json);
    ASSERT_FALSE(jar.ok()) << bad;
    EXPECT_EQ(jar.error(), text);
  }
  EXPECT_EQ(svc.total_requests(), 0u);
  // The refusal comes before any folder is made, not just before the download.
  EXPECT_FALSE(path_exists(game / "versions"));
}

TEST_F(VersionFilesTest, ClientJar) {
  // A digest without an address is not enough to fetch the jar.
  auto jar = ensure_client_jar({core, game, "1.20.1", false}, Json{{"downloads", {{"client", {{"sha1", "x"}}}}}});
  ASSERT_FALSE(jar.ok());
  EXPECT_EQ(jar.error(), "Отсутствует ссылка на client.jar");

  svc.launcher.serve("/c.jar", "client bytes");
  Json version_json = {
      {"downloads", {{"client", {{"url", svc.launcher.base() + "/c.jar"}, {"sha1", sha1_hex("client bytes")}}}}}};
  jar = ensure_client_jar({core, game, "1.20.1", false}, version_json);
  ASSERT_TRUE(jar.ok()) << jar.error();
  EXPECT_EQ(*jar, game / "versions" / "1.20.1" / "1.20.1.jar");
  EXPECT_EQ(read_file(*jar).value(), "client bytes");
}

// Objects are collected by add_asset and published by version_json. The index is written out and
// hashed at that moment, so call version_json after the last add_asset; later objects would be
// missing from the served index.
struct AssetsTest : VersionFilesTest {
  SortedJson objects = SortedJson::object();

  // Adds an object to the index and serves it from the official asset service.
  std::string add_asset(const std::string& key, const std::string& body, bool served = true) {
    std::string hash = sha1_hex(body);
    // The object's name is the digest of its body, and its address is the first two digits of that
    // digest, a slash, then the whole digest. With served false the object is only listed, and the
    // test decides what a request for it gets.
    objects[key] = {{"hash", hash}, {"size", body.size()}};
    if (served) svc.assets.serve("/" + hash.substr(0, 2) + "/" + hash, body);
    return hash;
  }

  Json version_json() {
    std::string index = SortedJson{{"objects", objects}}.dump();
    svc.meta.serve("/indexes/5.json", index, "application/json");
    // The digest is taken from the very text served above, so the index passes its check. The id 5
    // gives the local name indexes/5.json.
    return Json{{"assetIndex", {{"id", "5"}, {"url", svc.meta.base() + "/indexes/5.json"}, {"sha1", sha1_hex(index)}}}};
  }

  // Same layout on disk as in the address: a folder named by the first two digits, then the full
  // digest.
  fs::path object_path(const std::string& hash) const { return game / "assets" / "objects" / hash.substr(0, 2) / hash; }
};

TEST_F(AssetsTest, IndexProblems) {
  Status st = install_assets({core, game, {}, false, launch::launch_status_sink(core.app)}, Json{{"id", "1.20.1"}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "В version.json отсутствует assetIndex");
  st = install_assets({core, game, {}, false, launch::launch_status_sink(core.app)},
                      Json{{"assetIndex", {{"id", "5"}}}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Отсутствует ссылка на assetIndex");

  // The address comes without a digest, so the cut-off text is not stopped by a check and reaches
  // the parser.
  svc.meta.serve("/indexes/bad.json", "{\"objects\":", "application/json");
  st = install_assets({core, game, {}, false, launch::launch_status_sink(core.app)},
                      Json{{"assetIndex", {{"id", "bad"}, {"url", svc.meta.base() + "/indexes/bad.json"}}}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Ошибка чтения индекса ассетов: ", 0), 0u) << st.error();

  // An index without objects ends the step quietly; an unsafe id is stored as the default name.
  svc.meta.serve("/indexes/empty.json", "{}", "application/json");
  st = install_assets({core, game, {}, false, launch::launch_status_sink(core.app)},
                      Json{{"assetIndex", {{"id", "../../evil"}, {"url", svc.meta.base() + "/indexes/empty.json"}}}});
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(path_exists(game / "assets" / "indexes" / "5.json"));
  // Joined unchecked to assets/indexes, the id ../../evil would climb two folders and land at
  // evil.json directly in the game folder.
  EXPECT_FALSE(path_exists(game / "evil.json"));
  EXPECT_TRUE(asset_statuses().empty());
}

TEST_F(AssetsTest, LanguageFilterAndUsableHashes) {
  struct Case {
    const char* key;
    bool wanted;
  } keys[] = {
      {"minecraft/lang/ru_ru.json", true},  {"minecraft/lang/en_us.json", true}, {"minecraft/lang/de_de.json", false},
      {"minecraft/lang/ru_ru.lang", false}, {"minecraft/lang/", false},          {"minecraft/lang", true},
      {"minecraft/sounds/a.ogg", true},     {"realms/lang/de_de.json", true},
  };
  // Only keys that start with minecraft/lang/ are filtered, and of those just ru_ru.json and
  // en_us.json pass. The key without the final slash and the realms language file lie outside that
  // prefix and are kept.
  for (const auto& c : keys) EXPECT_EQ(asset_key_wanted(c.key), c.wanted) << c.key;

  const std::string ru = add_asset("minecraft/lang/ru_ru.json", "ru");
  add_asset("minecraft/lang/de_de.json", "de");
  add_asset("minecraft/lang/ru_ru.lang", "ru old");
  const std::string sound = add_asset("minecraft/sounds/a.ogg", "ogg");
  objects["minecraft/sounds/copy.ogg"] = {{"hash", sound}};  // shares the file: fetched once
  // From here on the hashes are unusable: too short, not a string, absent, climbing out of the
  // folder, or starting with two dots, which would become the folder name. Such entries are passed
  // over without failing the install or entering the total.
  objects["short"] = {{"hash", "a"}};
  objects["number"] = {{"hash", 5}};
  objects["none"] = SortedJson::object();
  objects["escape"] = {{"hash", "../../../../x"}};
  objects["dots"] = {{"hash", "..abc"}};
  ASSERT_TRUE(install_assets({core, game, {}, false, launch::launch_status_sink(core.app)}, version_json()).ok());

  // A multiset keeps repeats, so a second request for the sound shared by two keys would show up
  // here.
  std::multiset<std::string> asked;
  for (const auto& r : svc.assets.requests()) asked.insert(r.path);
  EXPECT_EQ(asked,
            (std::multiset<std::string>{"/" + ru.substr(0, 2) + "/" + ru, "/" + sound.substr(0, 2) + "/" + sound}));
  EXPECT_EQ(read_file(object_path(ru)).value(), "ru");
  // The total is 2 although ten keys are listed: two languages are filtered out, five hashes are
  // unusable and two keys share one file.
  EXPECT_EQ(asset_statuses(), (std::vector<std::string>{"Ресурсы: 0% (0/2)", "Ресурсы: 100% (2/2)"}));
}

TEST_F(AssetsTest, PresentObjectsAreNotFetchedAgain) {
  for (int i = 0; i < 5; ++i) add_asset("a/" + std::to_string(i), "body" + std::to_string(i));
  Json vj = version_json();
  ASSERT_TRUE(install_assets({core, game, {}, true, launch::launch_status_sink(core.app)}, vj).ok());
  svc.assets.clear_log();
  svc.mirror.clear_log();
  // The index came through these services too, so its log is cleared as well; the zero below then
  // also proves that the stored index is reused.
  svc.meta.clear_log();
  tc.app->clear_events();
  // Everything is in place: no request, no status.
  ASSERT_TRUE(install_assets({core, game, {}, true, launch::launch_status_sink(core.app)}, vj).ok());
  EXPECT_EQ(svc.total_requests(), 0u);
  EXPECT_TRUE(asset_statuses().empty());
  // A damaged object is fetched again, and only that one.
  const std::string hash = sha1_hex("body3");
  write_file(object_path(hash), "damaged").ok();
  ASSERT_TRUE(install_assets({core, game, {}, true, launch::launch_status_sink(core.app)}, vj).ok());
  EXPECT_EQ(read_file(object_path(hash)).value(), "body3");
  // The total counts only objects that need fetching, so one damaged file among five gives 0/1 and
  // 1/1, not 4/5.
  EXPECT_EQ(asset_statuses(), (std::vector<std::string>{"Ресурсы: 0% (0/1)", "Ресурсы: 100% (1/1)"}));
}

TEST_F(AssetsTest, SixtyObjectsTwentyFourAtATime) {
  // The handler below captures the gate by value, so the shared pointer keeps it alive as long as
  // the handler is registered.
  auto gate = std::make_shared<InFlightGate>(24);
  std::vector<std::string> hashes;
  for (int i = 0; i < 60; ++i)
    hashes.push_back(add_asset("obj/" + std::to_string(i), "data" + std::to_string(i), false));
  // The objects were added unserved, so their requests land in this fallback, which passes the
  // gate before it looks up the body.
  svc.assets.fallback([&, gate](const httplib::Request& req, httplib::Response& res) {
    gate->pass();
    for (int i = 0; i < 60; ++i)
      if (req.path == "/" + hashes[i].substr(0, 2) + "/" + hashes[i])
        return res.set_content("data" + std::to_string(i), "x");
    res.status = 404;
  });
  ASSERT_TRUE(install_assets({core, game, {}, false, launch::launch_status_sink(core.app)}, version_json()).ok());
  // An exact match checks both sides: fewer would mean the downloads are not run as widely as
  // intended, more that the limit is not kept.
  EXPECT_EQ(svc.assets.max_in_flight(), 24);
  std::vector<std::string> st = asset_statuses();
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[0], "Ресурсы: 0% (0/60)");
  // Progress is sent after every 25 objects and at the end, with the percentage cut to a whole
  // number: 25 of 60 is 41.6, shown as 41, and 50 of 60 is 83.3, shown as 83. The comparison
  // ignores order because parallel downloads may report out of turn; only the 0% message has a
  // fixed place.
  EXPECT_EQ(std::set<std::string>(st.begin() + 1, st.end()),
            (std::set<std::string>{"Ресурсы: 41% (25/60)", "Ресурсы: 83% (50/60)", "Ресурсы: 100% (60/60)"}));
  for (const auto& h : hashes) {
    EXPECT_TRUE(file_sha1_matches(object_path(h), h));
    EXPECT_FALSE(path_exists(fs::path(object_path(h).string() + ".tmp")));
  }
}

TEST_F(AssetsTest, ObjectsAreCheckedAgainstTheirNameWhileTheyArrive) {
  // Mirror first, then the official service; a body that is not the named object is a failed
  // attempt, and a body far beyond the index's size is cut off.
  struct Case {
    const char* key;
    std::string mirror;  // empty: the mirror answers with a body that never ends
    std::string official;
    bool arrives;
    size_t official_asked;
  } cases[] = {
      {"a/mirror-good", "alpha", "wrong", true, 0},
      {"a/mirror-wrong", "wrong", "beta", true, 1},
      {"a/both-wrong", "wrong", "also wrong", false, 1},
      {"a/mirror-endless", "", "delta", true, 1},
  };
  // The true content of each case's object, by position. Its digest becomes the object's name, so
  // "gamma", which neither source serves, belongs to the case that must fail.
  const std::string bodies[] = {"alpha", "beta", "gamma", "delta"};
  std::vector<std::string> hashes;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string hash = add_asset(c.key, bodies[i], false);
    hashes.push_back(hash);
    const std::string rel = "/" + hash.substr(0, 2) + "/" + hash;
    // The mirror keeps objects below /assets, while the official service has them at its root.
    if (c.mirror.empty()) svc.mirror.on("/assets" + rel, test::endless_body_handler());
    else svc.mirror.serve("/assets" + rel, c.mirror);
    svc.assets.serve(rel, c.official);
  }
  Status st = install_assets({core, game, {}, true, launch::launch_status_sink(core.app)}, version_json());
  ASSERT_FALSE(st.ok());
  // Only the case with two wrong bodies counts as failed; a wrong or endless mirror answer
  // followed by a good official one does not.
  EXPECT_EQ(st.error(), "Не удалось загрузить 1 файлов ресурсов игры");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].key);
    const std::string& hash = hashes[i];
    const std::string rel = "/" + hash.substr(0, 2) + "/" + hash;
    // One request in each case means a bad mirror body is not asked for again there; the next
    // attempt goes to the official service.
    EXPECT_EQ(svc.mirror.count("/assets" + rel), 1u);
    EXPECT_EQ(svc.assets.count(rel), cases[i].official_asked);
    if (cases[i].arrives) EXPECT_EQ(read_file(object_path(hash)).value(), bodies[i]);
    else EXPECT_FALSE(path_exists(object_path(hash)));
    // The temporary file must be gone after success, mismatch and a cut-off body alike.
    EXPECT_FALSE(path_exists(fs::path(object_path(hash).string() + ".tmp")));
  }
  // Progress counts objects that have ended, whether or not they arrived, so it reaches 4/4
  // despite the failure.
  EXPECT_EQ(asset_statuses().back(), "Ресурсы: 100% (4/4)");
}

TEST_F(AssetsTest, FailedObjectsAreCountedAfterAllHaveEnded) {
  std::vector<std::string> missing;
  for (int i = 0; i < 100; ++i) {
    // The remainder is 5 for 5, 45 and 85, so three of the hundred objects are listed but served
    // nowhere.
    std::string h = add_asset("o/" + std::to_string(i), "x" + std::to_string(i), i % 40 != 5);
    if (i % 40 == 5) missing.push_back(h);
  }
  Status st = install_assets({core, game, {}, true, launch::launch_status_sink(core.app)}, version_json());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Не удалось загрузить 3 файлов ресурсов игры");
  // Each object went to the mirror first, then to the official service.
  size_t mirror_objects = 0;
  // The prefix leaves out the index, which is also requested through the mirror; each match adds
  // 1.
  for (const auto& r : svc.mirror.requests()) mirror_objects += r.path.rfind("/assets/", 0) == 0;
  EXPECT_EQ(mirror_objects, 100u);
  // The mirror serves none of these objects, so all hundred fall through to the official service,
  // including the three it lacks.
  EXPECT_EQ(svc.assets.request_count(), 100u);
  EXPECT_EQ(asset_statuses().back(), "Ресурсы: 100% (100/100)");
  size_t present = 0;
  for (auto& e : fs::recursive_directory_iterator(game / "assets" / "objects"))
    if (e.is_regular_file()) ++present;
  // A failed object does not undo the others: 100 less the 3 missing stay on disk, and a leftover
  // temporary file would raise this count.
  EXPECT_EQ(present, 97u);
}

}  // namespace
}  // namespace telvar::gamefiles
