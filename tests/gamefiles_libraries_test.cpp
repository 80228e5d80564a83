// Library rules, Maven paths, the library plan of both platform profiles, native extraction,
// the library batch and the Fabric profile, against loopback services.
#include <gtest/gtest.h>

#include <set>

#include "gamefiles/downloads.h"
#include "gamefiles/gamefiles.h"
#include "gamefiles/libraries.h"
#include "launch/state.h"
#include "support/archive_builder.h"
#include "support/game_services.h"
#include "support/test_core.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::gamefiles {
namespace {

using platform::linux_profile;
using platform::windows_profile;
using test::GameServices;
using test::InFlightGate;
using test::make_zip;
using test::TestCore;

// The rows show how a rule list is decided. No list or an empty one allows. Otherwise the result
// starts as refused and the last matching rule sets it, as in the final row, where Linux is
// allowed, refused and allowed again. A missing or non-string action counts as allow, while
// "Allow" does not. An os entry matches only by its exact name, so an empty object or a plain
// string matches nothing, and version and features are ignored.
TEST(LibraryRules, BothProfiles) {
  struct Case {
    const char* rules;  // JSON, or "" for no rules at all
    bool windows, linux;
  } cases[] = {
      {"", true, true},
      {"[]", true, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", false, true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
      {R"([{"action":"allow","os":{"name":"linux"}}])", false, true},
      {R"([{"os":{"name":"windows"}}])", true, false},
      {R"([{"action":5}])", true, true},
      {R"([{"action":"Allow"}])", false, false},
      {R"([{"action":"allow","os":{}}])", false, false},
      {R"([{"action":"allow","os":"windows"}])", false, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"Windows"}}])", true, true},
      {R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])", true, false},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", true, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}},{"action":"allow","os":{"name":"linux"}}])",
       true, true},
  };
  for (const auto& c : cases) {
    std::optional<Json> rules;
    // An empty string leaves the optional unset, which becomes a null pointer below. That keeps
    // "no rules at all" apart from the empty array in the next row.
    if (*c.rules) rules = parse_json(c.rules).value();
    const Json* r = rules ? &*rules : nullptr;
    EXPECT_EQ(library_rules_allow(r, windows_profile()), c.windows) << c.rules;
    EXPECT_EQ(library_rules_allow(r, linux_profile()), c.linux) << c.rules;
  }
}

// Dots in the group become folders, while those in the artifact and version stay:
// org.ow2.asm:asm:9.6 gives org/ow2/asm/asm/9.6/asm-9.6.jar. A fourth part such as natives-windows
// is dropped. Fewer than three parts, an empty part or ".." gives no path, which keeps a name from
// pointing outside the library folder.
TEST(MavenPath, NamesToPaths) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"net.fabricmc:fabric-loader:0.15.0", "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar"},
      {"org.lwjgl:lwjgl:3.3.1:natives-windows", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"},
      {"org.ow2.asm:asm:9.6", "org/ow2/asm/asm/9.6/asm-9.6.jar"},
      {"a:b", std::nullopt},
      {"plain", std::nullopt},
      {"g:..:1", std::nullopt},
      {"g:a:..", std::nullopt},
      {":a:1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(maven_path(c.name), c.path) << c.name;
}

// The sha1 key is left out, not set to null, when no digest is given, so the entry looks like one
// that never had a digest.
Json lib_with_artifact(const std::string& path, const std::string& url, std::optional<std::string> sha1 = {}) {
  Json artifact = {{"path", path}, {"url", url}};
  if (sha1) artifact["sha1"] = *sha1;
  return Json{{"name", "x:" + path + ":1"}, {"downloads", {{"artifact", artifact}}}};
}

TEST(LibraryPlan, WhatEachProfileTakes) {
  const fs::path root = "/g/libraries";
  // This library has classifiers but no main artifact. Its class path entry is therefore derived
  // from the name, while the archive to download and unpack is chosen by platform.
  Json natives = {{"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.4"},
                  {"downloads",
                   {{"classifiers",
                     {{"natives-windows", {{"path", "n/win.jar"}, {"url", "https://l/win.jar"}, {"sha1", "w"}}},
                      {"natives-linux", {{"path", "n/linux.jar"}, {"url", "https://l/linux.jar"}}},
                      {"natives-osx", {{"path", "n/osx.jar"}, {"url", "https://l/osx.jar"}}}}}}}};
  Json not_on_windows = lib_with_artifact("b.jar", "https://l/b.jar");
  not_on_windows["rules"] = Json::array(
      {{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "windows"}}}}});
  // The list mixes usable entries with ones the plan must drop: a two-part name, a path that
  // climbs out of the root, an absolute path and an artifact without an address. The first library
  // is repeated at the end to show how duplicates are handled.
  Json version = {{"libraries", Json::array({
                                    lib_with_artifact("a/a.jar", "https://l/a.jar", "sha-a"),
                                    not_on_windows,
                                    {{"name", "c.group:c:1"}, {"url", "https://repo.example//"}},
                                    {{"name", "d.group:d:1"}},
                                    {{"name", "e:e"}, {"url", "https://repo.example/"}},
                                    lib_with_artifact("../../evil.jar", "https://l/evil.jar"),
                                    lib_with_artifact("/abs.jar", "https://l/abs.jar"),
                                    {{"downloads", {{"artifact", {{"path", "nourl.jar"}}}}}},
                                    natives,
                                    lib_with_artifact("a/a.jar", "https://l/a.jar", "sha-a"),
                                })}};

  LibraryPlan win = plan_libraries(version, root, windows_profile());
  // b.jar is missing because its rules refuse Windows. The d library has no address but still gets
  // its place from its name. The repeated a.jar stays twice, since the class path follows the
  // version's list as it is.
  EXPECT_EQ(win.class_path,
            (std::vector<fs::path>{root / "a/a.jar", root / "c/group/c/1/c-1.jar", root / "d/group/d/1/d-1.jar",
                                   root / "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4.jar",
                                   root / "a/a.jar"}));
  EXPECT_EQ(win.native_archives, (std::vector<fs::path>{root / "n/win.jar"}));
  std::vector<std::string> urls;
  for (const auto& d : win.downloads) urls.push_back(d.url);
  // Each file is downloaded once, so a.jar appears a single time, and entries without an address
  // add nothing. The double slash that ends the repository address is reduced to one before the
  // Maven path is added.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://l/a.jar", "https://repo.example/c/group/c/1/c-1.jar",
                                            "https://l/win.jar"}));
  EXPECT_EQ(win.downloads[0].sha1, "sha-a");
  // A library given by name and repository address carries no digest, so its optional stays unset.
  EXPECT_EQ(win.downloads[1].sha1, std::nullopt);
  EXPECT_EQ(win.downloads[2].sha1, "w");

  LibraryPlan lin = plan_libraries(version, root, linux_profile());
  // Linux has the same five entries plus b.jar, which keeps its second place from the list.
  EXPECT_EQ(lin.class_path.size(), 6u);
  EXPECT_EQ(lin.class_path[1], root / "b.jar");
  EXPECT_EQ(lin.native_archives, (std::vector<fs::path>{root / "n/linux.jar"}));
  EXPECT_EQ(lin.downloads.back().url, "https://l/linux.jar");

  // A "libraries" value that is not an array gives an empty plan, not a failure.
  EXPECT_TRUE(plan_libraries(Json{{"libraries", "x"}}, root, windows_profile()).class_path.empty());
}

// An entry is wanted when its last extension is the profile's own, compared with case, so
// LWJGL.DLL is refused even for Windows and lwjgl.dll.sha1 for both. Subfolders are allowed, but
// names that climb up, start at the root or carry a drive letter are refused, as are folder
// entries whatever their extension.
TEST(NativeEntries, ExtensionAndPlaceByProfile) {
  struct Case {
    const char* name;
    bool folder;
    bool windows, linux;
  } cases[] = {
      {"lwjgl.dll", false, true, false},
      {"liblwjgl.so", false, false, true},
      {"LWJGL.DLL", false, false, false},
      {"linux/x64/org/lwjgl/liblwjgl.so", false, false, true},
      {"sub/deep.dll", false, true, false},
      {"../escape.dll", false, false, false},
      {"/abs.so", false, false, false},
      {"C:/x.dll", false, false, false},
      {"META-INF/MANIFEST.MF", false, false, false},
      {"lwjgl.dll.sha1", false, false, false},
      {"folder.dll/", true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(native_entry_wanted(c.name, c.folder, windows_profile()), c.windows) << c.name;
    EXPECT_EQ(native_entry_wanted(c.name, c.folder, linux_profile()), c.linux) << c.name;
  }
}

TEST(NativeExtraction, ExtractsOnlyWhatIsMissing) {
  test::TempDir tmp;
  const fs::path archive = tmp / "natives.jar";
  ASSERT_TRUE(write_file(archive, make_zip({
                                      {"META-INF/", ""},
                                      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0"},
                                      {"lwjgl.dll", "new lwjgl"},
                                      {"LWJGL.DLL", "upper"},
                                      {"sub/deep.dll", "deep"},
                                      {"../escape.dll", "escape"},
                                      {"папка/звук.dll", "unicode"},
                                      {"liblwjgl.so", "linux"},
                                  }))
                  .ok());
  const fs::path natives = tmp / "natives" / "1.20.1";
  fs::create_directories(natives);
  // The file already in place differs from the archive's copy, so the later check can tell whether
  // it was kept or overwritten.
  ASSERT_TRUE(write_file(natives / "lwjgl.dll", "old lwjgl").ok());

  Status st = extract_natives(archive, natives, windows_profile());
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read_file(natives / "lwjgl.dll").value(), "old lwjgl");
  EXPECT_EQ(read_file(natives / "sub" / "deep.dll").value(), "deep");
  EXPECT_EQ(read_file(natives / "папка" / "звук.dll").value(), "unicode");
  std::set<std::string> files;
  // The listing covers the whole temporary folder, not just the natives folder. An unchecked
  // ../escape.dll would land in natives, one level above 1.20.1, and show up here.
  for (auto& e : fs::recursive_directory_iterator(tmp.path()))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), tmp.path()).string());
  EXPECT_EQ(files, (std::set<std::string>{"natives.jar", "natives/1.20.1/lwjgl.dll", "natives/1.20.1/sub/deep.dll",
                                          "natives/1.20.1/папка/звук.dll"}));

  // The same archive and folder with the other profile add the .so file. This comes after the
  // listing, which would otherwise have to include it.
  ASSERT_TRUE(extract_natives(archive, natives, linux_profile()).ok());
  EXPECT_EQ(read_file(natives / "liblwjgl.so").value(), "linux");
}

TEST(NativeExtraction, MissingAndBrokenArchives) {
  test::TempDir tmp;
  Status st = extract_natives(tmp / "none.jar", tmp / "natives", windows_profile());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Не найден архив нативных библиотек " + (tmp / "none.jar").string() +
                            ": No such file or directory (os error 2)");
  // 3000 bytes of plain text hold no zip structure, so the file opens but cannot be read as an
  // archive.
  ASSERT_TRUE(write_file(tmp / "broken.jar", std::string(3000, 'x')).ok());
  st = extract_natives(tmp / "broken.jar", tmp / "natives", windows_profile());
  ASSERT_FALSE(st.ok());
  const std::string prefix = "Повреждён архив нативных библиотек " + (tmp / "broken.jar").string() + ": ";
  EXPECT_EQ(st.error().rfind(prefix, 0), 0u) << st.error();
  // The reason after the prefix must not be empty, but its wording is left open because it comes
  // from the archive reader.
  EXPECT_GT(st.error().size(), prefix.size());
}

// The same arrangement as the download tests, but with the whole core at hand, because the install
// steps take the core and not just its config. tc must stay the first member, since core and game
// are taken from it.
struct LibrariesTest : ::testing::Test {
  TestCore tc;
  GameServices svc;
  Core& core = *tc.core;
  fs::path game = tc.dir / "game";

  LibrariesTest() { svc.apply(core.config); }

  // A library served by the library service at /{name}.
  Json served_lib(const std::string& name, const std::string& body) {
    svc.libraries.serve("/" + name, body);
    // The digest is taken from the served body, so entry and service agree. The local path has an
    // org/ folder that the address lacks, which shows that the file is placed by the entry's path.
    return lib_with_artifact("org/" + name, svc.libraries.base() + "/" + name, sha1_hex(body));
  }

  // The messages come in the order they were recorded. Library jobs run in parallel, so tests with
  // several libraries compare them as sets.
  std::vector<std::string> library_statuses() const {
    std::vector<std::string> out;
    for (const auto& e : tc.app->events_named("launch-status")) out.push_back(e.payload["message"].get<std::string>());
    return out;
  }
};

TEST_F(LibrariesTest, ThirtyLibrariesSixteenAtATimeWithNatives) {
  // Fixed to Windows so that the choice of natives does not depend on the machine running the
  // test.
  core.profile = &windows_profile();
  // The handler captures the shared pointer by value, so the gate lives as long as the route that
  // uses it.
  auto gate = std::make_shared<InFlightGate>(16);
  Json libs = Json::array();
  std::set<std::string> expected_statuses;
  for (int i = 0; i < 30; ++i) {
    std::string name = "lib" + std::to_string(i) + ".jar";
    libs.push_back(
        lib_with_artifact("org/" + name, svc.libraries.base() + "/" + name, sha1_hex("jar" + std::to_string(i))));
    // The total is 31: thirty jars and one native archive. The percentages are cut, so the first
    // status is 3% (100 / 31) and the thirtieth is 96% (3000 / 31).
    expected_statuses.insert("Библиотеки: " + std::to_string((i + 1) * 100 / 31) + "% (" + std::to_string(i + 1) +
                             "/31)");
  }
  svc.libraries.fallback([gate](const httplib::Request& req, httplib::Response& res) {
    gate->pass();
    // The four characters of "/lib" and the four of ".jar" are cut off: "/lib12.jar" has 10
    // characters, so two are taken from position 4, giving "12". The body then matches the digest
    // listed for that number.
    std::string n = req.path.substr(4, req.path.size() - 8);  // "/lib{n}.jar"
    res.set_content("jar" + n, "application/java-archive");
  });
  // Both kinds of native file are in the archive, so the test can check that just the one for the
  // chosen profile is unpacked.
  std::string zip = make_zip({{"lwjgl.dll", "dll"}, {"lwjgl.so", "so"}});
  svc.libraries.serve("/natives-windows.jar", zip);
  libs.push_back({{"name", "org.lwjgl:lwjgl-platform:2.9.4"},
                  {"downloads",
                   {{"classifiers",
                     {{"natives-windows",
                       {{"path", "org/natives-windows.jar"},
                        {"url", svc.libraries.base() + "/natives-windows.jar"},
                        {"sha1", sha1_hex(zip)}}}}}}}});
  expected_statuses.insert("Библиотеки: 100% (31/31)");
  const Json version = {{"libraries", libs}};

  auto result = install_libraries({core, game, "1.20.1", false, launch::launch_status_sink(core.app)}, version);
  ASSERT_TRUE(result.ok()) << result.error();
  // An exact match is required: a lower figure means that fewer jobs ran side by side, a higher
  // one that the limit was passed.
  EXPECT_EQ(svc.libraries.max_in_flight(), 16);
  EXPECT_EQ(result->natives_dir, game / "natives" / "1.20.1");
  // The thirty jars plus the path derived from the natives library's name, which is listed
  // although no jar is downloaded for it. The assertion stops the test before the loop indexes a
  // shorter list.
  ASSERT_EQ(result->class_path.size(), 31u);
  for (int i = 0; i < 30; ++i) {
    // The jobs can finish in any order, but the class path must keep the order of the version's
    // list.
    EXPECT_EQ(result->class_path[i], game / "libraries" / "org" / ("lib" + std::to_string(i) + ".jar"));
    EXPECT_EQ(read_file(result->class_path[i]).value(), "jar" + std::to_string(i));
  }
  EXPECT_EQ(read_file(game / "natives" / "1.20.1" / "lwjgl.dll").value(), "dll");
  EXPECT_FALSE(path_exists(game / "natives" / "1.20.1" / "lwjgl.so"));
  std::vector<std::string> st = library_statuses();
  EXPECT_EQ(std::set<std::string>(st.begin(), st.end()), expected_statuses);
  // The set comparison hides repeats, so the count is checked too: 31 different messages, each
  // sent once.
  EXPECT_EQ(st.size(), 31u);

  // Everything present: no request and no status.
  svc.libraries.clear_log();
  tc.app->clear_events();
  ASSERT_TRUE(install_libraries({core, game, "1.20.1", false, launch::launch_status_sink(core.app)}, version).ok());
  // Only the library service's log was cleared, so this also shows that the first run asked no
  // other service.
  EXPECT_EQ(svc.total_requests(), 0u);
  EXPECT_TRUE(library_statuses().empty());
}

TEST_F(LibrariesTest, AFailedLibraryEndsTheStepAfterAllJobs) {
  // The failing library stands in the middle, so the checks on a.jar and c.jar show that one
  // failure does not cancel the other jobs.
  Json libs = Json::array({served_lib("a.jar", "A"),
                           lib_with_artifact("org/missing.jar", svc.libraries.base() + "/missing.jar"),
                           served_lib("c.jar", "C")});
  auto result = install_libraries({core, game, "1.20.1", false, launch::launch_status_sink(core.app)},
                                  Json{{"libraries", libs}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Не удалось скачать файл " + (game / "libraries/org/missing.jar").string() +
                                ": HTTP 404 Not Found (" + svc.libraries.base() + "/missing.jar)");
  EXPECT_EQ(read_file(game / "libraries/org/a.jar").value(), "A");
  EXPECT_EQ(read_file(game / "libraries/org/c.jar").value(), "C");
  std::vector<std::string> st = library_statuses();
  // Only the two successes move the counter, so the third status is not sent.
  EXPECT_EQ(std::set<std::string>(st.begin(), st.end()),
            (std::set<std::string>{"Библиотеки: 33% (1/3)", "Библиотеки: 66% (2/3)"}));

  // The version becomes a folder name under natives, so one that could lead out of that folder is
  // refused.
  auto bad = install_libraries({core, game, "../1.20.1", false, launch::launch_status_sink(core.app)},
                               Json{{"libraries", libs}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Некорректная версия игры: ../1.20.1");
}

TEST_F(LibrariesTest, LibraryListedTwiceIsFetchedOnce) {
  Json lib = served_lib("twice.jar", "T");
  // The mirror is on but has no such file, so the official service answers as the second
  // candidate.
  auto result = install_libraries({core, game, "1.20.1", true, launch::launch_status_sink(core.app)},
                                  Json{{"libraries", Json::array({lib, lib})}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->class_path.size(), 2u);
  EXPECT_EQ(svc.libraries.count("/twice.jar"), 1u);
  // The total counts files to fetch, not list entries, so two equal entries give 1/1 while the
  // class path keeps both.
  EXPECT_EQ(library_statuses(), (std::vector<std::string>{"Библиотеки: 100% (1/1)"}));
}

// Adds the two Fabric addresses a profile install goes through, the loader list and then the
// profile of one loader, and the place where that profile is stored. The stored file's name holds
// both the game and the loader version, so different loaders do not share a profile.
struct FabricTest : LibrariesTest {
  const std::string list_path = "/v2/versions/loader/1.20.1";
  const std::string profile_path = "/v2/versions/loader/1.20.1/0.15.11/profile/json";
  fs::path profile_file = game / "versions" / "1.20.1" / "fabric-profile-1.20.1-0.15.11.json";

  FabricTest() { fs::create_directories(game / "versions" / "1.20.1"); }

  // The versions are arranged so that a simpler choice fails: 0.14.9 is first and marked stable,
  // and 0.15.3 comes last and is greater than 0.15.11 when compared as text. Only a comparison by
  // number picks 0.15.11. The last entry has no loader and must be skipped.
  void serve_list() {
    svc.fabric_meta.serve(list_path,
                          R"([{"loader":{"version":"0.14.9","stable":true}},{"loader":{"version":"0.15.11"}},)"
                          R"({"loader":{"version":"0.15.3"}},{"intermediary":{}}])",
                          "application/json");
  }

  Json serve_profile() {
    const std::string maven = svc.fabric_maven.base();
    // Each library covers one case: a repository address with a closing slash, one without, no
    // address at all, a digest, and a name that gives no path.
    Json profile = {
        {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"id", "fabric-loader-0.15.11-1.20.1"},
        {"libraries", Json::array({
                          {{"name", "net.fabricmc:fabric-loader:0.15.11"}, {"url", maven + "/"}},
                          {{"name", "org.ow2.asm:asm:9.6"}, {"url", maven + "/repo"}},
                          {{"name", "net.fabricmc:intermediary:1.20.1"}},
                          {{"name", "net.fabricmc:sponge-mixin:0.13"}, {"sha1", sha1_hex("mixin")}},
                          {{"name", "broken"}},
                      })},
    };
    svc.fabric_meta.serve(profile_path, dump(profile), "application/json");
    svc.fabric_maven.serve("/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar", "loader");
    // The repository address and the Maven path are joined without adding a slash, so "/repo" and
    // "org/ow2/..." become "/repoorg/ow2/...".
    svc.fabric_maven.serve("/repoorg/ow2/asm/asm/9.6/asm-9.6.jar", "asm");
    svc.fabric_maven.serve("/net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar", "intermediary");
    // This library and the intermediary give no address, so they must be asked from the configured
    // Fabric Maven service.
    svc.fabric_maven.serve("/net/fabricmc/sponge-mixin/0.13/sponge-mixin-0.13.jar", "mixin");
    return profile;
  }
};

TEST_F(FabricTest, ProfileAppliedWithTheGreatestLoaderWhenNoneIsGiven) {
  serve_list();
  Json profile = serve_profile();
  // A loader version of nothing but spaces counts as not given, so the list is fetched and the
  // greatest version is taken.
  auto fabric = install_fabric_profile({core, game, "1.20.1", true}, std::string("  "));
  ASSERT_TRUE(fabric.ok()) << fabric.error();
  EXPECT_EQ(fabric->main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  const fs::path lib = game / "libraries";
  // Four paths from five entries: the one named "broken" is left out without failing the install.
  EXPECT_EQ(fabric->libraries,
            (std::vector<fs::path>{lib / "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar",
                                   lib / "org/ow2/asm/asm/9.6/asm-9.6.jar",
                                   lib / "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar",
                                   lib / "net/fabricmc/sponge-mixin/0.13/sponge-mixin-0.13.jar"}));
  EXPECT_EQ(read_file(fabric->libraries[1]).value(), "asm");
  // The profile is stored with sorted keys and an indent of two, not as the bytes the server sent.
  EXPECT_EQ(read_file(profile_file).value(), dump_sorted(profile, 2));
  EXPECT_FALSE(path_exists(fs::path(profile_file.string() + ".tmp")));
  EXPECT_EQ(svc.fabric_meta.requests().at(0).header("User-Agent"), "");  // the list request sends no agent
  EXPECT_EQ(svc.fabric_meta.requests().at(1).header("User-Agent"), "TELVARLauncher/1.0");

  // The class path: version libraries, Fabric's, then the client jar.
  Libraries libs{{lib / "a.jar", lib / "b.jar"}, game / "natives" / "1.20.1"};
  const fs::path jar = game / "versions/1.20.1/1.20.1.jar";
  std::vector<fs::path> cp = launch_class_path(libs, &*fabric, jar);
  // Two version libraries, four from Fabric and the client jar.
  ASSERT_EQ(cp.size(), 7u);
  EXPECT_EQ(cp[0], lib / "a.jar");
  EXPECT_EQ(cp[2], fabric->libraries[0]);
  EXPECT_EQ(cp.back(), jar);
  // Without Fabric a null pointer is passed, and the client jar still comes last.
  EXPECT_EQ(launch_class_path(libs, nullptr, jar), (std::vector<fs::path>{lib / "a.jar", lib / "b.jar", jar}));

  // Given a loader version and with everything stored, nothing is requested.
  svc.fabric_meta.clear_log();
  svc.fabric_maven.clear_log();
  auto again = install_fabric_profile({core, game, "1.20.1", true}, std::string("0.15.11"));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->libraries, fabric->libraries);
  EXPECT_EQ(svc.total_requests(), 0u);
}

// The loader name is compared without regard to case but is not trimmed, so a leading space makes
// it unknown. A main class that is not a string falls back to the standard client class.
TEST_F(FabricTest, LoaderChoiceHelpers) {
  EXPECT_TRUE(is_fabric_loader("fabric"));
  EXPECT_TRUE(is_fabric_loader("FABRIC"));
  EXPECT_FALSE(is_fabric_loader(" fabric"));
  EXPECT_FALSE(is_fabric_loader("forge"));
  EXPECT_EQ(version_main_class(Json{{"mainClass", "a.B"}}), "a.B");
  EXPECT_EQ(version_main_class(Json{{"mainClass", 1}}), "net.minecraft.client.main.Main");
}

TEST_F(FabricTest, LibraryWithADigestMustMatchIt) {
  serve_profile();
  // Replaces the body that serve_profile set up for this library, while the profile keeps the
  // digest of the old one. The other libraries remain valid, so the mismatch is the only cause of
  // failure.
  svc.fabric_maven.serve("/net/fabricmc/sponge-mixin/0.13/sponge-mixin-0.13.jar", "tampered");
  auto fabric = install_fabric_profile({core, game, "1.20.1", false}, std::string("0.15.11"));
  ASSERT_FALSE(fabric.ok());
  EXPECT_NE(fabric.error().find("Не совпала контрольная сумма файла"), std::string::npos) << fabric.error();
  EXPECT_FALSE(path_exists(game / "libraries/net/fabricmc/sponge-mixin/0.13/sponge-mixin-0.13.jar"));
}

// The cases share one fixture and build on each other: each changes a route, a file or the config
// and leaves it for the next.
TEST_F(FabricTest, Failures) {
  // Stored profile that does not parse: the reader's text, and nothing is fetched.
  ASSERT_TRUE(write_file(profile_file, "{oops").ok());
  auto r = install_fabric_profile({core, game, "1.20.1", false}, std::string("0.15.11"));
  ASSERT_FALSE(r.ok());
  // Compared with the parser's own message, so the test does not depend on its wording.
  EXPECT_EQ(r.error(), parse_json("{oops").error());
  EXPECT_EQ(svc.total_requests(), 0u);
  // Without this the next cases would stop at the stored file and never reach the service.
  fs::remove(profile_file);

  svc.fabric_meta.serve(profile_path, "nope", "text/plain", 404);
  r = install_fabric_profile({core, game, "1.20.1", false}, std::string("0.15.11"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Сервер Fabric вернул ошибку HTTP 404 Not Found");

  svc.fabric_meta.serve(profile_path, "<html>", "text/html");
  r = install_fabric_profile({core, game, "1.20.1", false}, std::string("0.15.11"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Ошибка чтения профиля Fabric: ", 0), 0u) << r.error();
  // A reply that does not parse must not be stored: a stored profile is read without asking the
  // service again, so it would make later installs fail too.
  EXPECT_FALSE(path_exists(profile_file));

  svc.fabric_meta.serve(list_path, "[]", "application/json");
  r = install_fabric_profile({core, game, "1.20.1", false}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Версия Fabric не найдена");

  // A version taken from the service's list passes the same check as one given by the caller,
  // since both end up in the name of the stored profile.
  svc.fabric_meta.serve(list_path, R"([{"loader":{"version":"../../x"}}])", "application/json");
  r = install_fabric_profile({core, game, "1.20.1", false}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Некорректная версия Fabric: ../../x");
  r = install_fabric_profile({core, game, "1.20.1", false}, std::string("a/b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Некорректная версия Fabric: a/b");
  r = install_fabric_profile({core, game, "..", false}, std::string("0.15.11"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Некорректная версия игры: ..");

  // Kept for the end because it points the config at an address where nothing answers, and the
  // calls after it need that.
  core.config.loaders.fabric_meta = "http://127.0.0.11:1";
  r = install_fabric_profile({core, game, "1.20.1", false}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("fabric surumleri alinamadi: ", 0), 0u) << r.error();
  // With a loader version given the list is skipped, so the failure now comes from the profile
  // request and carries its text.
  r = install_fabric_profile({core, game, "1.20.1", false}, std::string("0.15.11"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Ошибка запроса профиля Fabric: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace telvar::gamefiles
