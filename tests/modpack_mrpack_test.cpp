// Installing a Modrinth pack: archives built here, files served by a loopback file host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>

#include "modpack/store.h"
#include "platform/platform.h"
#include "support/archive_builder.h"
#include "support/fixture_server.h"
#include "support/modpack_fixtures.h"
#include "support/test_core.h"
#include "support/tree.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar {
namespace {

using commands::Answer;
using test::ArchiveEntries;
using test::files_below;
using test::FixtureServer;
using test::slurp;
using test::TempDir;
using test::TestCore;

// Lower-level helper for the "hashes" objects: the hex digest of the whole body, taken in one
// update. Tests pass a different text here to get a well-formed hash that does not match.
std::string sha512_of(const std::string& data) {
  Hasher h(Hasher::Kind::Sha512);
  h.update(data.data(), data.size());
  return h.hex_final();
}

// Runs install_mrpack against archives built in memory. file_entry and serve_pack register bodies
// on the loopback host and return the JSON that points to them, install passes that to the
// command, and the tests then look at the pack folder, the game's mods folder, the records, the
// status lines and the temporary folder.
struct MrpackInstall : ::testing::Test {
  TestCore tc;
  FixtureServer host{"127.0.0.3"};

  MrpackInstall() {
    tc.core->config.modpack.source_repository = "https://example.test/repo";
    // A fixed clock makes the work folder name predictable, lumo-mrpack-1700000000000, and gives
    // the leftover ages an exact reference point.
    tc.core->clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000)); };
  }
  fs::path game() { return tc.default_game_dir; }
  // The folder name is derived from the id, not equal to it: "My Pack!" is stored under "my-pack".
  fs::path pack(const std::string& id) { return game() / "lumo-modpacks" / modpack::modpack_folder_name(id); }
  fs::path temp() { return tc.core->config.folders.temp_dir; }

  // An index element for a file served at /files/{name}.
  Json file_entry(const std::string& path, const std::string& served_as, const std::string& body,
                  bool with_hash = true) {
    // Registers the body as a side effect, so calling this again with the same served_as changes
    // what the host answers.
    host.serve("/files/" + served_as, body);
    Json e = {{"path", path}, {"downloads", {host.base() + "/files/" + served_as}}, {"env", {{"client", "required"}}}};
    // The sha1 is wrong on purpose. Files built this way still install, which shows that a
    // matching sha512 is enough.
    if (with_hash) e["hashes"] = {{"sha512", sha512_of(body)}, {"sha1", "00"}};
    return e;
  }
  // Serves the pack archive and answers the version object that names it.
  Json serve_pack(const std::string& name, const Json& index, ArchiveEntries extra = {}) {
    // The index is the first entry and the extras follow in the given order.
    ArchiveEntries entries = {{"modrinth.index.json", index.dump()}};
    for (auto& e : extra) entries.push_back(std::move(e));
    host.serve("/packs/" + name, test::make_zip(entries));
    // The first file is not primary and its address is not served here, so an install that simply
    // took the first element would fail.
    return {{"version_number", "2.1.0"},
            {"files",
             {{{"url", host.base() + "/packs/other"}, {"primary", false}},
              {{"url", host.base() + "/packs/" + name}, {"primary", true}}}}};
  }
  // Without meta, the name in the answer and the record has to come from somewhere else;
  // ArchiveChoiceAndRecordFallbacks shows it ending at the id.
  Answer install(const std::string& id, const Json& version, const Json& meta = nullptr) {
    return tc.call("install_mrpack", {{"packId", id}, {"versionData", version}, {"meta", meta}});
  }
  std::vector<std::string> status_lines() { return test::modpack_status_lines(*tc.app); }
};

TEST_F(MrpackInstall, TwelveFilesFiveAtATimeWithEventsInOrder) {
  Json files = Json::array();
  for (int i = 1; i <= 12; ++i)
    files.push_back(
        file_entry("mods/m" + std::to_string(i) + ".jar", "m" + std::to_string(i), "jar " + std::to_string(i)));
  // The file host holds every download until five are in flight at once.
  test::RequestGate gate;
  // Takes over the paths that file_entry has just served. The bodies must stay identical, or the
  // sha512 values in the index would no longer match.
  for (int i = 1; i <= 12; ++i) host.on("/files/m" + std::to_string(i), gate.hold("jar " + std::to_string(i)));
  // Two loaders are listed, but the record below names only the fabric one. The index name is
  // there to lose against the name in meta.
  Json index = {{"formatVersion", 1},
                {"name", "Index Name"},
                {"files", files},
                {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}, {"quilt-loader", "1"}}}};
  // config/a.toml is in both override folders with different contents, which shows which one is
  // applied last.
  Json version = serve_pack("p.mrpack", index,
                            {{"overrides/mods/extra.jar", "from overrides"},
                             {"overrides/config/a.toml", "over"},
                             {"client-overrides/config/a.toml", "client"},
                             {"overrides/options.txt", "opts"}});
  fs::create_directories(game() / "mods");
  // A jar that belongs to no pack. It is missing from the expected set below, since a successful
  // install empties the game's mods folder before filling it.
  std::ofstream(game() / "mods" / "players-own.jar") << "mine";

  // The install needs a thread of its own because its downloads block in the gate until this
  // thread opens it.
  auto result = std::async(std::launch::async, [&] {
    return install("My Pack!", version, {{"name", "Meta Name"}, {"description", "D"}, {"iconUrl", "http://i"}});
  });
  ASSERT_TRUE(gate.wait_held(5));
  EXPECT_EQ(gate.held(), 5);
  gate.open();
  Answer a = result.get();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(dump(a.value), R"({"success":true,"name":"Meta Name"})");
  // The highest number ever held together, over the whole run: a sixth parallel download would
  // show here even if it began after the gate was opened.
  EXPECT_EQ(gate.most_held(), 5);
  EXPECT_EQ(host.count("/packs/other"), 0u);
  for (const auto& r : host.requests())
    EXPECT_EQ(r.header("User-Agent"), "LumoLauncher/2.0 (https://example.test/repo)");

  // 16 lines in all: one for the archive, 13 for progress from 0/12 to 12/12, then "preparing" and
  // "done". Progress counts finished files, so the lines are the same whichever download ends
  // first.
  std::vector<std::string> want = {
      R"({"message":"Modpack arsivi indiriliyor...","progress":{"completed":0,"total":1},"state":"downloading"})"};
  for (int i = 0; i <= 12; ++i) want.push_back(test::mods_progress_line(i, 12));
  want.push_back(R"({"message":"Ek dosyalar kuruluyor...","state":"preparing"})");
  want.push_back(R"({"message":"Meta Name basariyla kuruldu.","state":"done"})");
  EXPECT_EQ(status_lines(), want);

  std::set<std::string> mods;
  for (int i = 1; i <= 12; ++i) mods.insert("m" + std::to_string(i) + ".jar");
  mods.insert("extra.jar");
  EXPECT_EQ(files_below(game() / "mods"), mods);
  EXPECT_EQ(slurp(game() / "mods" / "m7.jar"), "jar 7");
  // The client override wins over the plain one.
  EXPECT_EQ(slurp(pack("My Pack!") / "config" / "a.toml"), "client");
  EXPECT_EQ(slurp(pack("My Pack!") / "options.txt"), "opts");
  // Only mods are copied into the game folder; config and options stay in the pack folder.
  EXPECT_FALSE(fs::exists(game() / "config"));

  Json records = modpack::load_installed_modpacks(tc.core->config);
  // fileCount is the number of files listed in the index, so extra.jar from the overrides is not
  // part of the 12.
  EXPECT_EQ(dump(records["My Pack!"]),
            R"({"description":"D","fileCount":12,"folder":"my-pack","iconUrl":"http://i","mcVersion":"1.20.1",)"
            R"("modLoaders":["fabric-0.15.0"],"name":"Meta Name","type":"modrinth","version":"2.1.0"})");
  EXPECT_TRUE(fs::is_empty(temp())) << "the work folder stays behind";
}

TEST_F(MrpackInstall, FailedFilesAreCountedButNeverWritten) {
  host.serve("/files/missing", "<html>404</html>", "text/html", 404);
  host.on("/files/moved", [this](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", host.base() + "/files/moved-here");
  });
  // The element keeps the hash of the body at the redirect's target while its address is the
  // redirecting one, so it installs only if the redirect is followed.
  Json moved = file_entry("mods/moved.jar", "moved-here", "moved body");
  moved["downloads"] = {host.base() + "/files/moved"};
  Json sha1_only = file_entry("mods/sha1.jar", "sha1", "sha1 body", false);
  sha1_only["hashes"] = {{"sha1", sha1_hex("sha1 body")}};
  // The hash is well formed but belongs to another body, so the download itself succeeds and only
  // the check can reject it.
  Json bad_hash = file_entry("mods/bad.jar", "bad", "evil body", false);
  bad_hash["hashes"] = {{"sha512", sha512_of("good body")}};
  // Five of the ten elements fail: the wrong hash, the 404, the missing and the empty download
  // list, and the one without a path. A single failure does not stop the others, and an element
  // without hashes is accepted.
  Json files = {
      file_entry("mods/ok.jar", "ok", "ok body"),
      bad_hash,
      {{"path", "mods/missing.jar"}, {"downloads", {host.base() + "/files/missing"}}},
      moved,
      sha1_only,
      {{"path", "mods/no-downloads.jar"}},
      {{"path", "mods/empty-downloads.jar"}, {"downloads", Json::array()}},
      {{"downloads", {host.base() + "/files/ok"}}},
      file_entry("mods/blank name.jar", "blank name.jar", "blank"),
      file_entry("mods/no-hash.jar", "nohash", "plain", false),
  };
  // The served address of the blank name holds a raw blank.
  files[8]["downloads"] = {host.base() + "/files/blank name.jar"};
  Answer a = install("p", serve_pack("p.mrpack", {{"files", files}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(files_below(game() / "mods"),
            (std::set<std::string>{"ok.jar", "moved.jar", "sha1.jar", "blank name.jar", "no-hash.jar"}));
  EXPECT_EQ(files_below(pack("p")), (std::set<std::string>{"mods/ok.jar", "mods/moved.jar", "mods/sha1.jar",
                                                           "mods/blank name.jar", "mods/no-hash.jar"}));
  auto lines = status_lines();
  // One archive line, 11 progress lines from 0/10 to 10/10, then "preparing" and "done". Index 0
  // is the archive, so index 11 is the last progress line; failed files count as completed there.
  ASSERT_EQ(lines.size(), 1u + 11u + 2u);
  EXPECT_EQ(
      lines[11],
      R"({"message":"Modlar indiriliyor (10/10)...","progress":{"completed":10,"total":10},"state":"downloading"})");
  // The raw string needs the delimiter x because the text itself contains a bracket followed by a
  // quote, which would end a plain one.
  EXPECT_EQ(lines.back(), R"x({"message":"p basariyla kuruldu. (5 dosya indirilemedi)","state":"done"})x");
  // The record counts listed files, including the five that were not written.
  EXPECT_EQ(modpack::load_installed_modpacks(tc.core->config)["p"]["fileCount"], 10);
}

TEST_F(MrpackInstall, NothingIsWrittenOutsideThePackFolder) {
  Json files = Json::array();
  // Ways out of the pack folder with either kind of slash, absolute and drive paths, a network
  // share, an empty path, and a colon inside a name. The name with a NUL byte needs its length of
  // 12 given, since the constructor without a length would stop at "mods/a".
  const std::vector<std::string> bad_paths = {"../x.jar",
                                              "/abs.jar",
                                              "C:/x.jar",
                                              "c:x.jar",
                                              "mods/../../y.jar",
                                              "..\\w.jar",
                                              "mods\\..\\..\\v.jar",
                                              std::string("mods/a\0b.jar", 12),
                                              "",
                                              "\\\\server\\share\\s.jar",
                                              "mods/x:y.jar"};
  // Each bad path gets a body that is served and a hash that matches, so nothing but the path can
  // be the reason for refusing it.
  for (size_t i = 0; i < bad_paths.size(); ++i) files.push_back(file_entry(bad_paths[i], "f" + std::to_string(i), "x"));
  files.push_back(file_entry("mods/good.jar", "good", "good"));
  // A backslash is a separator here and not part of the name, so this lands at mods/win.jar.
  files.push_back(file_entry("mods\\win.jar", "win", "win"));
  // The path that counts is what follows the overrides prefix: "overrides//o4.txt" leaves
  // "/o4.txt", which is absolute. Bad entries are skipped and the install still succeeds.
  Answer a = install("p", serve_pack("p.mrpack", {{"files", files}},
                                     {{"overrides/../o1.txt", "bad"},
                                      {"overrides/../../o2.txt", "bad"},
                                      {"client-overrides/../c1.txt", "bad"},
                                      {"overrides/C:/o3.txt", "bad"},
                                      {"overrides//o4.txt", "bad"},
                                      {"overrides/mods/ov.jar", "ov"}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(files_below(pack("p")), (std::set<std::string>{"mods/good.jar", "mods/win.jar", "mods/ov.jar"}));
  // Outside the pack folder: only the game's mods copy and the record file.
  std::set<std::string> outside;
  // Looks at the whole test folder instead of the expected escape targets, so a file written to
  // any other place below it is caught as well.
  for (const auto& f : files_below(tc.dir.path()))
    if (f.rfind("Games/TELVAR/lumo-modpacks/p/", 0) != 0) outside.insert(f);
  EXPECT_EQ(outside,
            (std::set<std::string>{"Games/TELVAR/lumo-modpacks/installed_modpacks.json", "Games/TELVAR/mods/good.jar",
                                   "Games/TELVAR/mods/win.jar", "Games/TELVAR/mods/ov.jar"}));
}

TEST_F(MrpackInstall, FailuresBeforeTheIndexLeaveEverythingAsItWas) {
  fs::create_directories(game() / "mods");
  std::ofstream(game() / "mods" / "keep.jar") << "keep";
  host.serve("/packs/html", "<html>error</html>", "text/html");
  host.serve("/packs/404", "<html>404</html>", "text/html", 404);
  // An index in a subfolder does not count; it has to be at the root of the archive.
  host.serve("/packs/noindex", test::make_zip({{"other.json", "{}"}, {"sub/modrinth.index.json", "{}"}}));
  // The byte 0xFF never occurs in UTF-8, so reading the text fails before any JSON parsing. The
  // next archive holds readable text that is cut off, which gives the other message.
  host.serve("/packs/notutf8", test::make_zip({{"modrinth.index.json", "{\"name\":\"\xFF\"}"}}));
  host.serve("/packs/notjson", test::make_zip({{"modrinth.index.json", "{\"files\":"}}));
  host.serve("/packs/hash", test::make_zip({{"modrinth.index.json", "{}"}}));
  // An index stored with a compression method the reader does not know cannot be opened.
  test::ArchiveEntry unopenable = test::stored_entry("modrinth.index.json", "{}");
  unopenable.method = 18;
  host.serve("/packs/unopenable", test::make_raw_zip({unopenable}));
  // A version object with one file, no "primary" and no hashes: the smallest form that still leads
  // to a download.
  auto one = [&](const std::string& url) { return Json{{"files", {{{"url", host.base() + url}}}}}; };
  // The archive itself could be installed, so the checksum is the only thing that can fail.
  Json bad_hash = one("/packs/hash");
  bad_hash["files"][0]["hashes"] = {{"sha512", sha512_of("something else")}};
  struct Case {
    Json version;
    std::string text;
    bool prefix_only = false;
  };
  // Ordered roughly by how far the install gets: the version object, the choice of file, the
  // download, the zip and the index. A "files" value that is no array reads the same as none at
  // all, while an empty array has a text of its own. prefix_only is set where the end of the text
  // comes from a lower layer and is not fixed here.
  const std::vector<Case> cases = {
      {Json::object(), "dosya bilgisi yok"},
      {nullptr, "dosya bilgisi yok"},
      {{{"files", "x"}}, "dosya bilgisi yok"},
      {{{"files", Json::array()}}, "mrpack dosyasi bulunamadi"},
      {{{"files", {{{"primary", true}}}}}, "indirme linki yok"},
      {{{"files", {{{"url", 5}}}}}, "indirme linki yok"},
      {one("/packs/404"), "mrpack indirilemedi: HTTP status 404 Not Found"},
      {Json{{"files", {{{"url", "http://127.0.0.1:1/x"}}}}}, "mrpack indirilemedi: ", true},
      {one("/packs/html"), "zip hatasi: ", true},
      {one("/packs/noindex"), "gecersiz mrpack: modrinth.index.json yok"},
      {one("/packs/unopenable"), "gecersiz mrpack: modrinth.index.json yok"},
      {one("/packs/notutf8"), "index okunamadi: ", true},
      {one("/packs/notjson"), "index json hatasi: ", true},
      {bad_hash, "mrpack verisi alinamadi: checksum mismatch"},
  };
  for (const auto& c : cases) {
    // Without this, the line count below would add up over the cases.
    tc.app->clear_events();
    Answer a = install("p", c.version);
    ASSERT_FALSE(a.ok) << c.version.dump();
    const std::string text = a.value.get<std::string>();
    if (c.prefix_only) {
      EXPECT_TRUE(test::has_prefix_and_cause(text, c.text)) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    // One status line goes out in every case, even when the version object names no file at all.
    EXPECT_EQ(status_lines().size(), 1u) << text;
    EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"keep.jar"});
    EXPECT_FALSE(fs::exists(game() / "lumo-modpacks" / "installed_modpacks.json"));
    // Not even an empty pack folder may be left: nothing is created there until the index has been
    // read.
    EXPECT_FALSE(fs::exists(pack("p")));
    EXPECT_TRUE(fs::is_empty(temp())) << text;
  }
}

TEST_F(MrpackInstall, ArchiveChoiceAndRecordFallbacks) {
  // No name and no Minecraft version, so the record must fall back to the id and to "1.20.4".
  Json index = {{"files", Json::array()}, {"dependencies", {{"forge", "47.1.0"}}}};
  Json version = serve_pack("p.mrpack", index, {{"overrides/mods/o.jar", "o"}});
  // No file marked primary as a boolean: the first file is taken.
  version["files"][0] = {{"url", host.base() + "/packs/p.mrpack"}, {"primary", "true"}};
  version["files"][1] = {{"url", host.base() + "/packs/other"}};
  // The record's version then becomes "1.0".
  version.erase("version_number");
  Answer a = install("Id", version);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(dump(a.value), R"({"success":true,"name":"Id"})");
  EXPECT_EQ(dump(modpack::load_installed_modpacks(tc.core->config)["Id"]),
            R"({"description":"","fileCount":0,"folder":"id","iconUrl":"","mcVersion":"1.20.4",)"
            R"("modLoaders":["forge-47.1.0"],"name":"Id","type":"modrinth","version":"1.0"})");
  // An index without files still reports one progress line, 0/0, so the sequence of states is the
  // same as for a full pack.
  EXPECT_EQ(
      status_lines(),
      (std::vector<std::string>{
          R"({"message":"Modpack arsivi indiriliyor...","progress":{"completed":0,"total":1},"state":"downloading"})",
          R"({"message":"Modlar indiriliyor (0/0)...","progress":{"completed":0,"total":0},"state":"downloading"})",
          R"({"message":"Ek dosyalar kuruluyor...","state":"preparing"})",
          R"({"message":"Id basariyla kuruldu.","state":"done"})"}));
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"o.jar"});
}

TEST_F(MrpackInstall, ReinstallRefillsModsAndKeepsOtherFiles) {
  // One file in mods and one outside it, because a second install treats the two differently.
  Json v1 = serve_pack("v1", {{"files", {file_entry("mods/a.jar", "a", "A"), file_entry("config/c.toml", "c", "C")}}});
  ASSERT_TRUE(install("p", v1).ok);
  Json v2 = serve_pack("v2", {{"files", {file_entry("mods/b.jar", "b", "B")}}});
  ASSERT_TRUE(install("p", v2).ok);
  // a.jar is gone although v2 does not mention it, since the pack's mods folder is emptied first.
  // config/c.toml stays, so files outside mods last until something overwrites them.
  EXPECT_EQ(files_below(pack("p")), (std::set<std::string>{"mods/b.jar", "config/c.toml"}));
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"b.jar"});
  // The id is the key, so installing again replaces the record and does not add a second one.
  EXPECT_EQ(modpack::load_installed_modpacks(tc.core->config).size(), 1u);
}

// A pack folder that links to a folder on another file system (the player moved a large pack):
// the install's files reach it by copies where they cannot be renamed.
TEST_F(MrpackInstall, APackFolderOnAnotherFileSystemGetsItsFiles) {
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  if (::stat(tc.dir.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev ||
      ::access(shm.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second file system to write to";
  auto moved = make_fresh_folder(shm, "telvar-test-pack-", 0755);
  ASSERT_TRUE(moved.ok()) << moved.error();
  struct Gone {
    fs::path p;
    ~Gone() { remove_tree(p); }
  } gone{*moved};
  fs::create_directories(pack("p").parent_path());
  fs::create_directory_symlink(*moved, pack("p"));
  for (const std::string v : {"1", "2"}) {
    const Json files = Json::array(
        {file_entry("mods/a" + v + ".jar", "a" + v, "A" + v), file_entry("config/c.toml", "c" + v, "C" + v)});
    ASSERT_TRUE(install("p", serve_pack("v" + v, {{"files", files}}, {{"overrides/o.txt", "O" + v}})).ok) << v;
    EXPECT_EQ(test::tree_below(*moved), (std::map<std::string, std::string>{{"config", "<folder>"},
                                                                            {"config/c.toml", "C" + v},
                                                                            {"mods", "<folder>"},
                                                                            {"mods/a" + v + ".jar", "A" + v},
                                                                            {"o.txt", "O" + v}}))
        << v;
    EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"a" + v + ".jar"}) << v;
  }
  EXPECT_EQ(files_below(game() / "lumo-modpacks"), std::set<std::string>{"installed_modpacks.json"})
      << "nothing is left of the staging folder";
}

TEST_F(MrpackInstall, TwoInstallsInOneMillisecondUseTheirOwnWorkFolders) {
  // Both archive requests are held until both installs have made their work folders.
  test::RequestGate gate;
  std::set<std::string> seen_folders;
  // The std::string type matters: with the plain literals of the list, the + below would try to
  // add two pointers.
  for (const std::string name : {"a", "b"}) {
    const std::string zip = test::make_zip(
        {{"modrinth.index.json", Json{{"files", {file_entry("mods/" + name + ".jar", name, name)}}}.dump()}});
    host.on("/packs/" + name, gate.hold(zip));
  }
  auto version = [&](const std::string& name) { return Json{{"files", {{{"url", host.base() + "/packs/" + name}}}}}; };
  auto ra = std::async(std::launch::async, [&] { return install("A", version("a")); });
  auto rb = std::async(std::launch::async, [&] { return install("B", version("b")); });
  // Two archive requests waiting means that both work folders exist, as an install makes its
  // folder before it asks for the archive.
  ASSERT_TRUE(gate.wait_held(2));
  // The names have to be read while the gate is closed, because both folders are removed when the
  // installs end.
  for (const auto& e : fs::directory_iterator(temp())) seen_folders.insert(e.path().filename().string());
  gate.open();
  ASSERT_TRUE(ra.get().ok);
  ASSERT_TRUE(rb.get().ok);
  // The second takes a name with a random tail, by an exclusive create.
  ASSERT_EQ(seen_folders.size(), 2u);
  // The set is sorted and the plain name is a prefix of the other, so it comes first and the one
  // with the tail last.
  EXPECT_EQ(*seen_folders.begin(), "lumo-mrpack-1700000000000");
  const std::string second = *seen_folders.rbegin();
  // The tail is random, so only its length of six characters can be compared.
  EXPECT_EQ(second.size(), std::string("lumo-mrpack-1700000000000-XXXXXX").size()) << second;
  EXPECT_EQ(second.rfind("lumo-mrpack-1700000000000-", 0), 0u) << second;
  // Both installs write the same record file at nearly the same time, and neither may lose the
  // other's entry.
  Json records = modpack::load_installed_modpacks(tc.core->config);
  EXPECT_TRUE(records.contains("A"));
  EXPECT_TRUE(records.contains("B"));
  EXPECT_TRUE(fs::is_empty(temp()));
}

// Overrides the reader cannot open are skipped: the file that stood at the target stays, and no
// empty jar reaches the game's mods.
TEST_F(MrpackInstall, OverridesThatCannotBeOpenedKeepWhatStoodThere) {
  fs::create_directories(pack("p") / "config");
  std::ofstream(pack("p") / "config" / "keep.txt") << "OLD";
  // The entry is listed in the archive but cannot be read, since the reader does not know its
  // compression method.
  auto unopenable = [](const std::string& name) {
    test::ArchiveEntry e = test::stored_entry(name, "NEW");
    e.method = 18;
    return e;
  };
  // The raw builder is used because the compression method has to be set for each entry.
  host.serve("/packs/p.mrpack",
             test::make_raw_zip({test::stored_entry("modrinth.index.json", "{}"),
                                 unopenable("overrides/config/keep.txt"), unopenable("overrides/mods/empty.jar"),
                                 test::stored_entry("overrides/mods/good.jar", "G")}));
  Answer a = install("p", {{"files", {{{"url", host.base() + "/packs/p.mrpack"}}}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The old text survives only if the entry is opened before the target is replaced or truncated.
  EXPECT_EQ(slurp(pack("p") / "config" / "keep.txt"), "OLD");
  EXPECT_EQ(files_below(pack("p")), (std::set<std::string>{"config/keep.txt", "mods/good.jar"}));
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"good.jar"});
}

// One install extracts at most the configured total: an archive beyond it fails the install
// before the record and the apply, and no partial file is left.
TEST_F(MrpackInstall, AnArchiveThatUnpacksBeyondTheLimitFailsBeforeTheApply) {
  tc.core->config.limits.modpack_extract_max_bytes = 10000;
  fs::create_directories(game() / "mods");
  std::ofstream(game() / "mods" / "players-own.jar") << "own";
  const std::string big(6000, 'x');
  host.serve("/packs/p.mrpack",
             test::make_zip(
                 {{"modrinth.index.json", "{}"}, {"overrides/a.bin", big}, {"client-overrides/b.bin", big}}));
  Answer a = install("p", {{"files", {{{"url", host.base() + "/packs/p.mrpack"}}}}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>(), "ek dosyalar acilamadi: 10000 bayt siniri asildi");
  EXPECT_EQ(files_below(pack("p")), std::set<std::string>{}) << "what it extracted goes with the failure";
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"players-own.jar"});
  EXPECT_FALSE(fs::exists(game() / "lumo-modpacks" / "installed_modpacks.json"));
  EXPECT_TRUE(fs::is_empty(temp()));

  // Within the limit the same archive installs.
  tc.core->config.limits.modpack_extract_max_bytes = 12000;
  ASSERT_TRUE(install("p", {{"files", {{{"url", host.base() + "/packs/p.mrpack"}}}}}).ok);
  EXPECT_EQ(files_below(pack("p")), (std::set<std::string>{"a.bin", "b.bin"}));
}

// Every folder from the pack folder to a target is a real one: with the pack's `config` a link
// to elsewhere, neither a listed file nor an override lands there.
TEST_F(MrpackInstall, ALinkInThePackFolderIsNotWrittenThrough) {
  // Lies inside the test folder, so that anything written through the link can be found and is
  // removed with it.
  const fs::path elsewhere = tc.dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(pack("p"));
  fs::create_directory_symlink(elsewhere, pack("p") / "config");
  // One target lies directly behind the link and one a level deeper, where creating the missing
  // "sub" would already go through it. The good file keeps the install from failing as a whole.
  Json files = Json::array({file_entry("config/listed.txt", "listed", "L"),
                            file_entry("config/sub/deep.txt", "deep", "D"),
                            file_entry("mods/good.jar", "good", "good")});
  Answer a = install("p", serve_pack("p.mrpack", {{"files", files}},
                                     {{"overrides/config/o.txt", "O"}, {"overrides/config/sub/o2.txt", "O2"}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // symlink_status looks at the link itself. It must still be a link, so the install does not get
  // around it by putting a real folder in its place.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(pack("p") / "config")));
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"good.jar"});
}

TEST_F(MrpackInstall, AllListedFilesFailingRejectsAndLeavesTheGameModsAlone) {
  fs::create_directories(game() / "mods");
  std::ofstream(game() / "mods" / "players-own.jar") << "mine";
  host.serve("/files/gone", "<html>404</html>", "text/html", 404);
  const Json gone = {{"path", "mods/gone.jar"}, {"downloads", {host.base() + "/files/gone"}}};
  // Has the same path as "gone" but fails in another way, by its hash, for the case where one path
  // is listed twice.
  Json bad_hash = file_entry("mods/gone.jar", "bad", "evil", false);
  bad_hash["hashes"] = {{"sha512", sha512_of("good")}};
  struct Case {
    Json files;
    std::string text;
  };
  // The second case has three different reasons: a 404, a path that leaves the folder, and no
  // downloads. The third lists one path twice, and the text counts distinct paths, so it says 1.
  const std::vector<Case> cases = {
      {Json::array({gone}), "Modpack kurulamadi: 1 dosyanin hicbiri indirilemedi"},
      {Json::array(
           {gone, {{"path", "../x.jar"}, {"downloads", {host.base() + "/files/gone"}}}, {{"path", "mods/y.jar"}}}),
       "Modpack kurulamadi: 3 dosyanin hicbiri indirilemedi"},
      // One path listed twice is one file.
      {Json::array({gone, bad_hash}), "Modpack kurulamadi: 1 dosyanin hicbiri indirilemedi"},
  };
  for (const auto& c : cases) {
    tc.app->clear_events();
    // The bundled override would be enough to fill the mods folder. It must not be applied, since
    // a pack without a single listed file is a failure.
    Answer a = install("p", serve_pack("p.mrpack", {{"files", c.files}}, {{"overrides/mods/bundled.jar", "b"}}));
    ASSERT_FALSE(a.ok) << c.files.dump();
    EXPECT_EQ(a.value.get<std::string>(), c.text);
    // The archive, the progress from 0 to every file; no "preparing", no "done".
    EXPECT_EQ(status_lines().size(), 2 + c.files.size()) << c.text;
    EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"players-own.jar"});
    EXPECT_FALSE(fs::exists(game() / "lumo-modpacks" / "installed_modpacks.json"));
    EXPECT_TRUE(fs::is_empty(temp()));
  }
}

// An install that is rejected after its index was read (none of its listed files arrives, or
// its extra files go beyond the budget) leaves the game folder as it was: the earlier install's
// pack folder and record, the game's `mods`, and nothing of what this install downloaded or
// extracted.
TEST_F(MrpackInstall, ARejectedInstallLeavesTheEarlierInstallAsItWas) {
  tc.core->config.limits.modpack_extract_max_bytes = 10000;
  const Json first = Json::array(
      {file_entry("mods/old.jar", "old", "OLD"), file_entry("config/listed.toml", "listed-old", "L-OLD")});
  ASSERT_TRUE(install("p", serve_pack("p.mrpack", {{"files", first}},
                                      {{"overrides/config/keep.txt", "KEEP"}, {"overrides/a.bin", "small"}}))
                  .ok);
  std::ofstream(game() / "mods" / "players-own.jar") << "mine";
  const auto before = test::tree_below(game());
  ASSERT_EQ(before.at("lumo-modpacks/p/mods/old.jar"), "OLD");

  host.serve("/files/gone", "<html>404</html>", "text/html", 404);
  const Json gone = {{"path", "mods/gone.jar"}, {"downloads", {host.base() + "/files/gone"}}};
  const std::string big(6000, 'n');
  struct Case {
    std::string label;
    Json files;
    ArchiveEntries extra;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no listed file arrives",
       Json::array({gone}),
       {{"overrides/config/keep.txt", "NEW"}, {"overrides/mods/bundled.jar", "b"}},
       "Modpack kurulamadi: 1 dosyanin hicbiri indirilemedi"},
      {"the extra files go beyond the budget",
       Json::array({file_entry("mods/new.jar", "new", "NEW"), file_entry("config/listed.toml", "listed-new", "L-NEW")}),
       {{"overrides/config/keep.txt", "NEW"}, {"overrides/a.bin", big}, {"client-overrides/b.bin", big}},
       "ek dosyalar acilamadi: 10000 bayt siniri asildi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Answer a = install("p", serve_pack("p.mrpack", {{"files", c.files}}, c.extra));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(), c.text);
    EXPECT_EQ(test::tree_below(game()), before);
    EXPECT_TRUE(fs::is_empty(temp()));
  }
}

TEST_F(MrpackInstall, APathListedTwiceIsFetchedOnceFromTheLastElement) {
  // Paths are compared after they are cleaned up: "mods\./a.jar" is mods/a.jar and "config//c.txt"
  // is config/c.txt. That leaves three distinct files out of five elements.
  Json files = {file_entry("mods/a.jar", "first", "FIRST"), file_entry("mods/b.jar", "b", "B"),
                file_entry("mods\\./a.jar", "second", "SECOND"), file_entry("config/c.txt", "c1", "C1"),
                file_entry("config//c.txt", "c2", "C2")};
  Answer a = install("p", serve_pack("p.mrpack", {{"files", files}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(slurp(game() / "mods" / "a.jar"), "SECOND");
  EXPECT_EQ(slurp(pack("p") / "config" / "c.txt"), "C2");
  // The replaced elements are not even requested, so two downloads can never race for one target.
  EXPECT_EQ(host.count("/files/first"), 0u);
  EXPECT_EQ(host.count("/files/c1"), 0u);
  EXPECT_EQ(host.count("/files/second"), 1u);
  EXPECT_EQ(files_below(game() / "mods"), (std::set<std::string>{"a.jar", "b.jar"}));
  auto lines = status_lines();
  // The third line from the end is the last progress line, before "preparing" and "done". It says
  // 5/5, so the skipped duplicates count as completed.
  EXPECT_EQ(lines[lines.size() - 3], test::mods_progress_line(5, 5));
  // No number of failed files is appended, so a duplicate is not taken for a failure.
  EXPECT_EQ(lines.back(), R"({"message":"p basariyla kuruldu.","state":"done"})");
  // The record also counts elements, not the three files on disk.
  EXPECT_EQ(modpack::load_installed_modpacks(tc.core->config)["p"]["fileCount"], 5);
}

// Sets a file's change time `age` before the core's clock.
void age_by(const fs::path& p, std::chrono::system_clock::time_point now, std::chrono::seconds age) {
  // Cut to whole seconds, which is fine for a clock that itself stands on a whole second.
  const auto t = std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch()).count();
  // The first value is the access time and the second the modification time; both are set alike.
  struct timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  // NOFOLLOW ages a link itself and leaves its target alone. The ASSERT returns only from this
  // helper, so the calling test goes on after a failure here.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(MrpackInstall, WorkFoldersOfKilledInstallsGoWhenOursOldAndNotHeld) {
  const auto now = tc.core->clock();
  // Taken from the configuration, so the cases keep their meaning when the default age changes.
  const auto limit = tc.core->config.limits.modpack_work_leftover_age;
  const auto old = limit + std::chrono::seconds(1);
  TempDir outside;
  std::ofstream(outside / "keep.txt") << "K";
  struct Left {
    std::string name;
    std::chrono::seconds age;
    bool stays;
    enum Kind { Folder, File, Link, Stranger } kind = Folder;
  };
  // A folder goes when its name starts with lumo-mrpack- or lumo-cf-, its age has reached the
  // limit and nobody holds it. Exactly at the limit it goes, a minute younger it stays. The age is
  // that of the folder and not the number in its name. A file or a link stays even when name and
  // age fit.
  std::vector<Left> left = {
      {"lumo-mrpack-1600000000000", old, false},
      {"lumo-cf-1600000000000", old, false},
      {"lumo-mrpack-1699999999999-abc123", limit, false},
      {"lumo-mrpack-1700000000000-young", limit - std::chrono::seconds(60), true},
      {"lumo-mrpack-held", old, true},
      {"lumo-other-1600000000000", old, true},
      {"mrpack-1600000000000", old, true},
      {"lumo-cf-file", old, true, Left::File},
      {"lumo-cf-link", old, true, Left::Link},
  };
  // Giving a folder to another owner needs root, so the case is left out for ordinary users.
  if (::geteuid() == 0) left.push_back({"lumo-cf-stranger", old, true, Left::Stranger});
  for (const auto& l : left) {
    const fs::path p = temp() / l.name;
    switch (l.kind) {
      case Left::File: std::ofstream(p) << "x"; break;
      case Left::Link: fs::create_directory_symlink(outside.path(), p); break;
      default:
        fs::create_directories(p / "sub");
        std::ofstream(p / "sub" / "pack.mrpack") << "x";
        if (l.kind == Left::Stranger) {
          ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        }
    }
    // Comes last for each entry, because creating something inside a folder sets its modification
    // time to now.
    age_by(p, now, l.age);
  }
  // The link's target is made old too, so that age cannot be what protects its contents.
  age_by(outside.path(), now, old);
  // An install that is still working in its folder holds it.
  auto held = platform::FolderLock::try_lock(temp() / "lumo-mrpack-held");
  ASSERT_TRUE(held);

  // An ordinary install is what clears the leftovers; no separate command is called.
  Answer a = install("p", serve_pack("p.mrpack", {{"files", {file_entry("mods/a.jar", "a", "A")}}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::set<std::string> want;
  for (const auto& l : left)
    if (l.stays) want.insert(l.name);
  std::set<std::string> got;
  for (const auto& e : fs::directory_iterator(temp())) got.insert(e.path().filename().string());
  // The comparison is exact, so the install's own work folder must be gone as well.
  EXPECT_EQ(got, want);
  // Clearing must not reach through the link and empty the folder behind it.
  EXPECT_EQ(slurp(outside / "keep.txt"), "K");
  EXPECT_EQ(slurp(temp() / "lumo-mrpack-held" / "sub" / "pack.mrpack"), "x");
}

// A folder on a memory file system where the machine has one (ten thousand folders go fast
// there), else in the test's own folder; removed at the end.
struct FastFolder {
  fs::path path;
  explicit FastFolder(const fs::path& fallback) {
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    // The error_code overload answers false where /dev/shm does not exist, instead of throwing.
    // Process id and random number keep runs on the same machine apart, since the folder is
    // shared.
    path = (fs::is_directory(shm, ec) ? shm : fallback) /
           ("telvar-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(path);
  }
  ~FastFolder() {
    // A destructor must not let an exception out, so a failed removal is ignored.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST_F(MrpackInstall, AWorkFolderIsNeverOneThatAnotherInstallMade) {
  FastFolder fast(tc.dir.path());
  // Set before the first use of temp(), which reads this value each time it is called.
  tc.core->config.folders.temp_dir = fast.path;
  // Another install holds the name of this millisecond, and every numbered name after it.
  const fs::path other = temp() / "lumo-mrpack-1700000000000";
  fs::create_directories(other);
  std::ofstream(other / "pack.mrpack") << "the other install's archive";
  // Takes the suffixes 2 to 9999, so counting upwards from the plain name finds nothing free in
  // that range. A random tail does not run into them.
  for (int n = 2; n < 10000; ++n) fs::create_directory(temp() / ("lumo-mrpack-1700000000000-" + std::to_string(n)));
  Answer a = install("p", serve_pack("p.mrpack", {{"files", {file_entry("mods/a.jar", "a", "A")}}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  // A folder that already exists must not be reused: the install would write its own archive over
  // this one.
  EXPECT_EQ(slurp(other / "pack.mrpack"), "the other install's archive");
  EXPECT_EQ(slurp(game() / "mods" / "a.jar"), "A");
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(temp())) folders += e.is_directory() ? 1 : 0;
  // The plain name and the 9998 numbered ones. One more would be the install's own folder, one
  // fewer would mean that it removed a folder of somebody else.
  EXPECT_EQ(folders, 9999u) << "the install's own folder stays behind";
}

TEST_F(MrpackInstall, ANoWorkFolderFailsAsTheArchiveWrite) {
  // The temporary folder cannot hold folders: it is a file.
  fs::remove_all(temp());
  // With a file in its place, no folder can be made below it, whatever name is tried.
  std::ofstream(temp()) << "not a folder";
  Answer a = install("p", serve_pack("p.mrpack", {{"files", {file_entry("mods/a.jar", "a", "A")}}}));
  ASSERT_FALSE(a.ok);
  // Failing to make the folder gives the same text as failing to write the archive into it.
  EXPECT_TRUE(test::has_prefix_and_cause(a.value.get<std::string>(), "gecici mrpack yazilamadi: ")) << a.value.dump();
  // The folder is made before the download, so a failure here costs no request.
  EXPECT_EQ(host.count("/packs/p.mrpack"), 0u);
  // The file that stands in the way is neither removed nor overwritten.
  EXPECT_EQ(slurp(temp()), "not a folder");
}

}  // namespace
}  // namespace telvar
