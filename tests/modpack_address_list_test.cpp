// Installing packs described by a record of mod addresses, against a loopback file host.
#include <gtest/gtest.h>

#include <set>

#include "modpack/address_list.h"
#include "modpack/store.h"
#include "support/fixture_server.h"
#include "support/modpack_fixtures.h"
#include "support/test_core.h"
#include "support/tree.h"

namespace telvar {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using test::files_below;
using test::FixtureServer;
using test::slurp;
using test::TestCore;

// The name is what follows the last slash, and the query is cut off after that. That order makes
// "a.jar?x=1/2" yield "2", since the last slash sits inside the query. Percent escapes and
// fragments stay as they are.
TEST(AddressFileName, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/mods/a.jar", "a.jar"},
      {"https://h/mods/a.jar?x=1/2", "2"},
      {"https://h/mods/a.jar?token=1", "a.jar"},
      {"https://h/mods/a%20b.jar", "a%20b.jar"},
      {"https://h/mods/a.jar#frag", "a.jar#frag"},
      {"plain.jar", "plain.jar"},
      {"https://h/mods/", ""},
      {"https://h/mods/..", ".."},
  };
  // An empty name and ".." are returned unchanged, so a caller has to refuse them before using the
  // result as a path. The install tests below cover that refusal.
  for (const auto& [address, name] : cases) EXPECT_EQ(modpack::address_file_name(address), name) << address;
}

// Each test gets its own core, game folder and file host. The repository address is set because it
// becomes part of the user agent checked below.
struct AddressListInstall : ::testing::Test {
  TestCore tc;
  FixtureServer host{"127.0.0.6"};
  AddressListInstall() { tc.core->config.modpack.source_repository = "https://example.test/repo"; }
  fs::path game() { return tc.default_game_dir; }
  // The folder is derived from the pack id and is not the id itself: "List Pack" is stored under
  // "list-pack".
  fs::path pack_mods(const std::string& id) {
    return game() / "lumo-modpacks" / modpack::modpack_folder_name(id) / "mods";
  }
  std::string url(const std::string& path) { return host.base() + path; }
  Answer run(const std::string& command, const std::string& id, const Json& data) {
    return tc.call(command, {{"packId", id}, {"data", data}});
  }
  std::vector<std::string> status_lines() { return test::modpack_status_lines(*tc.app); }
};

TEST_F(AddressListInstall, TwoOfFiveAddressesFail) {
  host.serve("/m/a.jar", "A");
  host.serve("/m/b.jar", "B");
  host.serve("/m/c.jar", "C");
  host.serve("/m/gone.jar", "<html>404</html>", "text/html", 404);
  // Six entries, but the number 5 is no address and is dropped before counting, which leaves five.
  // Of those, gone.jar answers 404 and "/m/../" ends in a slash and so has no file name, leaving
  // three files to write.
  host.serve("/list.json", dump(Json{{"mods",
                                      {url("/m/a.jar?v=1"), url("/m/gone.jar"), 5, url("/m/b.jar"), url("/m/../"),
                                       url("/m/c.jar")}}}));
  fs::create_directories(game() / "mods");
  // A successful install replaces the contents of the game's mods folder, so this file must be
  // gone afterwards. The temporary stream closes at the end of the statement, which puts the file
  // on disk before the install starts.
  std::ofstream(game() / "mods" / "players.jar") << "mine";
  Answer a = run(
      "download_modpack", "List Pack",
      {{"modpackJsonUrl", url("/list.json")}, {"mods", {url("/m/unused.jar")}}, {"version", "3"}, {"name", "Shown"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(dump(a.value), R"({"success":true})");
  // One line before the first address and one after each of the five, then the closing line.
  // Failed addresses advance the count too, so it still reaches 5 of 5.
  std::vector<std::string> want;
  for (int i = 0; i <= 5; ++i) want.push_back(test::mods_progress_line(i, 5));
  want.push_back(R"({"message":"Modpack basariyla yuklendi.","state":"done"})");
  EXPECT_EQ(status_lines(), want);
  EXPECT_EQ(files_below(pack_mods("List Pack")), (std::set<std::string>{"a.jar", "b.jar", "c.jar"}));
  EXPECT_EQ(files_below(game() / "mods"), (std::set<std::string>{"a.jar", "b.jar", "c.jar"}));
  EXPECT_EQ(dump(modpack::load_installed_modpacks(tc.core->config)["List Pack"]),
            R"({"folder":"list-pack","name":"Shown","version":"3"})");
  // The list goes without a user agent, the mods with the modpack's.
  for (const auto& r : host.requests()) {
    if (r.path == "/list.json") {
      EXPECT_EQ(r.header("User-Agent"), "");
    } else {
      EXPECT_EQ(r.header("User-Agent"), "LumoLauncher/2.0 (https://example.test/repo)") << r.path;
    }
  }
  // The downloaded list takes precedence, so the address in the record's own "mods" must not be
  // requested at all.
  EXPECT_EQ(host.count("/m/unused.jar"), 0u);
}

TEST_F(AddressListInstall, AllFailingOrNothingListedLeavesTheGameModsAlone) {
  fs::create_directories(game() / "mods");
  std::ofstream(game() / "mods" / "players.jar") << "mine";
  host.serve("/m/gone.jar", "nope", "text/plain", 404);
  struct Case {
    Json data;
    std::string text;
    size_t events;
  };
  // When nothing could be fetched, the events are the starting line plus one for each address,
  // with no closing line: two addresses give 3. An empty list is refused before any progress is
  // sent, hence 0. In the fourth row "mods" is an array, so "modUrls" is not consulted even though
  // no entry of "mods" is usable.
  const std::vector<Case> cases = {
      {{{"mods", {url("/m/gone.jar"), url("/m/missing.jar")}}}, "Modpack kurulamadi: 2 modun hicbiri indirilemedi", 3},
      {{{"modpackJsonUrl", url("/no-list.json")}}, "Modpack kurulamadi: paketin mod listesi bos", 0},
      {Json("not an object"), "Modpack kurulamadi: paketin mod listesi bos", 0},
      {{{"mods", {1, 2}}, {"modUrls", {url("/m/gone.jar")}}}, "Modpack kurulamadi: paketin mod listesi bos", 0},
      {{{"mods", {url("/m/")}}}, "Modpack kurulamadi: 1 modun hicbiri indirilemedi", 2},
  };
  for (const auto& c : cases) {
    // Both commands must refuse in the same way when the pack has no mods on disk yet.
    for (const char* command : {"download_modpack", "reinstall_modpack"}) {
      tc.app->clear_events();
      Answer a = run(command, "p", c.data);
      ASSERT_FALSE(a.ok) << c.data.dump();
      EXPECT_EQ(a.value.get<std::string>(), c.text);
      EXPECT_EQ(status_lines().size(), c.events) << c.data.dump();
      EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"players.jar"});
      EXPECT_FALSE(fs::exists(game() / "lumo-modpacks" / "installed_modpacks.json"));
    }
  }
}

// The pack's `mods` a link to elsewhere: no file is written there, so none counts as obtained.
TEST_F(AddressListInstall, ALinkAtThePacksModsIsNotWrittenThrough) {
  host.serve("/m/a.jar", "A");
  const fs::path elsewhere = tc.dir / "elsewhere";
  fs::create_directories(elsewhere);
  // Creates just the parent: the link takes the place of "mods" itself, and creating it would fail
  // if that name already existed.
  fs::create_directories(pack_mods("p").parent_path());
  fs::create_directory_symlink(elsewhere, pack_mods("p"));
  Answer a = run("download_modpack", "p", {{"mods", {url("/m/a.jar")}}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>(), "Modpack kurulamadi: 1 modun hicbiri indirilemedi");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(AddressListInstall, AddressSourcesAndUnsafeNames) {
  host.serve("/m/a.jar", "A");
  host.serve("/m/b.jar", "B");
  host.serve("/m/blank name.jar", "blank");
  // Here the document is a bare array rather than an object with a "mods" key. Both forms are
  // accepted, and the number 3 is dropped.
  host.serve("/list.json", dump(Json::array({url("/m/a.jar"), 3})));
  host.serve("/bad-list.json", "<html>", "text/html");
  // The document's array wins over the record's lists.
  ASSERT_TRUE(run("download_modpack", "one", {{"modpackJsonUrl", url("/list.json")}, {"mods", {url("/m/b.jar")}}}).ok);
  EXPECT_EQ(files_below(pack_mods("one")), std::set<std::string>{"a.jar"});
  // An unreadable document falls back to `mods`; `modUrls` only when `mods` is no array.
  ASSERT_TRUE(
      run("download_modpack", "two",
          {{"modpackJsonUrl", url("/bad-list.json")}, {"mods", {url("/m/b.jar")}}, {"modUrls", {url("/m/a.jar")}}})
          .ok);
  EXPECT_EQ(files_below(pack_mods("two")), std::set<std::string>{"b.jar"});
  ASSERT_TRUE(
      run("download_modpack", "three", {{"mods", "x"}, {"modUrls", {url("/m/a.jar"), url("/m/blank name.jar")}}}).ok);
  EXPECT_EQ(files_below(pack_mods("three")), (std::set<std::string>{"a.jar", "blank name.jar"}));
  // Without a name or version in the record, the pack id and "1.0" are stored.
  EXPECT_EQ(dump(modpack::load_installed_modpacks(tc.core->config)["three"]),
            R"({"folder":"three","name":"three","version":"1.0"})");
  // Names that would leave the pack's mods are skipped and counted like failed addresses.
  tc.app->clear_events();
  // Seven addresses, of which a.jar alone is usable. Both dot names, the backslash path, the name
  // with a colon, the bare ".." and the empty name are passed over, yet one good file is enough
  // for the install to succeed.
  ASSERT_TRUE(run("download_modpack", "four",
                  {{"mods",
                    {url("/m/a.jar"), url("/m/.."), url("/m/."), url("/m/x\\..\\..\\y.jar"), url("/m/C:evil.jar"), "..",
                     url("/m/")}}})
                  .ok);
  EXPECT_EQ(files_below(pack_mods("four")), std::set<std::string>{"a.jar"});
  // The starting line, one line for each of the seven addresses, and the closing line.
  EXPECT_EQ(status_lines().size(), 1u + 7u + 1u);
  EXPECT_EQ(files_below(game() / "lumo-modpacks").count("y.jar"), 0u);
}

TEST_F(AddressListInstall, ReinstallKeepsFilesOfDroppedAddresses) {
  host.serve("/m/a.jar", "A1");
  host.serve("/m/b.jar", "B");
  ASSERT_TRUE(run("download_modpack", "p", {{"mods", {url("/m/a.jar"), url("/m/b.jar")}}}).ok);
  // Same address, new content: the reinstall has to fetch the file again and overwrite the copy it
  // already has.
  host.serve("/m/a.jar", "A2");
  tc.app->clear_events();
  Answer a = run("reinstall_modpack", "p", {{"mods", {url("/m/a.jar")}}, {"name", "P"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(dump(a.value), R"({"success":true})");
  // b.jar is no longer listed but is still in the pack's folder, and the game's mods are filled
  // from that folder, not from the address list.
  EXPECT_EQ(files_below(game() / "mods"), (std::set<std::string>{"a.jar", "b.jar"}));
  EXPECT_EQ(slurp(game() / "mods" / "a.jar"), "A2");
  // The total counts the addresses in this record, so it is 1 although two files end up installed.
  EXPECT_EQ(status_lines(), (std::vector<std::string>{test::mods_progress_line(0, 1), test::mods_progress_line(1, 1),
                                                      R"({"message":"Modpack basariyla yuklendi.","state":"done"})"}));
  // A record with no addresses over a pack that already has mods installs what is there.
  ASSERT_TRUE(run("reinstall_modpack", "p", Json::object()).ok);
  EXPECT_EQ(files_below(game() / "mods"), (std::set<std::string>{"a.jar", "b.jar"}));
  // The record is written anew and not merged with the earlier one: the name "P" from the previous
  // call is gone and the id takes its place.
  EXPECT_EQ(dump(modpack::load_installed_modpacks(tc.core->config)["p"]),
            R"({"folder":"p","name":"p","version":"1.0"})");
}

}  // namespace
}  // namespace telvar
