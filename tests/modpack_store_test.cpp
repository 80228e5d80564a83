// The modpack store and the pack-folder steps beside it: folder names, the record file, applying
// a pack's mods (`apply`), copying (`util/fs`) and extracting (`extract`) pack folders, the
// `modpack-status` payload.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "modpack/apply.h"
#include "modpack/extract.h"
#include "modpack/install_support.h"
#include "modpack/store.h"
#include "platform/platform.h"
#include "support/archive_builder.h"
#include "support/test_core.h"
#include "support/tree.h"
#include "util/fs.h"

namespace telvar {
namespace {

using namespace modpack;
using commands::Answer;
using test::files_below;
using test::slurp;
using test::TempDir;
using test::TestCore;

// The temporary stream closes at the end of its statement, so the bytes are on disk before the
// caller's next line. An existing file at the path is overwritten.
void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The rows fix these rules: letters are lower-cased; letters, digits of any script and `_` stay;
// each other character becomes one `-`; dashes at both ends are trimmed; an empty result becomes
// "pack". So "Cool_Pack 2.0" turns its space and its dot into a dash each, while "My Pack!" loses
// the dash made from "!". Inner runs are not collapsed, as "a--b" shows.
TEST(ModpackFolderName, Table) {
  // "AbC" and "abc" give the same name, so different ids can share one folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Pack!", "my-pack"},
      {"Cool_Pack 2.0", "cool_pack-2-0"},
      {" - -  ", "pack"},
      {"", "pack"},
      {"   ", "pack"},
      {"!!!", "pack"},
      {"\xC3\x87\xC4\xB1lg\xC4\xB1nPaket", "\xC3\xA7\xC4\xB1lg\xC4\xB1npaket"},  // ÇılgınPaket
      {"AbC", "abc"},
      {"abc", "abc"},
      {"a--b", "a--b"},
      {"-a b-", "a-b"},
      // Full lower-casing: İ becomes i and a combining dot, which is not a letter.
      {"\xC4\xB0stanbul", "i-stanbul"},
      {"\xE6\x88\x91\xE7\x9A\x84\xE6\x95\xB4\xE5\x90\x88\xE5\x8C\x85",
       "\xE6\x88\x91\xE7\x9A\x84\xE6\x95\xB4\xE5\x90\x88\xE5\x8C\x85"},
      {"\xF0\x9F\x8E\xAE Pack \xF0\x9F\x8E\xAE", "pack"},  // emoji
      {"\xF0\x9F\x8E\xAE", "pack"},
      {"Pack\xE2\x85\xAB", "pack\xE2\x85\xBB"},  // Ⅻ (Nl) lower-cased to ⅻ
      {"x\xC2\xBD"
       "y",
       "x\xC2\xBD"
       "y"},                       // ½ (No)
      {"n\xD9\xA3", "n\xD9\xA3"},  // Arabic-Indic three (Nd)
      {"a.b/c\\d", "a-b-c-d"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(modpack_folder_name(id), want) << id;
}

// The record file's path is spelled out here rather than asked of the store, so moving the file
// makes these tests fail.
struct ModpackRecords : ::testing::Test {
  TestCore tc;
  const Config& c() { return tc.core->config; }
  fs::path file() { return tc.default_game_dir / "lumo-modpacks" / "installed_modpacks.json"; }
};

TEST_F(ModpackRecords, FileIsPrettyWithKeysInByteOrderAndNoFinalNewline) {
  Json r = Json::object();
  r["version"] = "1.0";
  r["name"] = "Çılgın";
  r["modLoaders"] = Json::array({"fabric-0.15.0"});
  r["fileCount"] = 3;
  r["empty"] = Json::array();
  r["obj"] = Json::object();
  // "zeta" is saved before "Alpha", so the order in the file comes from the keys and not from the
  // saves. Byte order puts the capital A (0x41) before the small z (0x7A).
  save_installed_modpack(c(), "zeta", r);
  save_installed_modpack(c(), "Alpha", Json::object({{"b", 1}, {"a", 2}}));
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"Alpha\": {\n"
            "    \"a\": 2,\n"
            "    \"b\": 1\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"empty\": [],\n"
            "    \"fileCount\": 3,\n"
            "    \"modLoaders\": [\n"
            "      \"fabric-0.15.0\"\n"
            "    ],\n"
            "    \"name\": \"\xC3\x87\xC4\xB1lg\xC4\xB1n\",\n"
            "    \"obj\": {},\n"
            "    \"version\": \"1.0\"\n"
            "  }\n"
            "}");
  // Saving under an existing id replaces that record only.
  save_installed_modpack(c(), "zeta", Json::object({{"v", 2}}));
  Json all = load_installed_modpacks(c());
  // The old "name", "version" and other keys of "zeta" are gone: a record is replaced whole, not
  // merged key by key.
  EXPECT_EQ(all.dump(), R"({"Alpha":{"a":2,"b":1},"zeta":{"v":2}})");
}

// Content that does not parse, here an empty file, a cut-off object and one behind a byte order
// mark, is replaced by an object holding just the new record. A valid value that is not an object
// is kept, and the record is dropped without an error.
TEST_F(ModpackRecords, BrokenFilesCountAsEmptyAndOtherValuesTakeNoRecord) {
  fs::create_directories(file().parent_path());
  for (const char* broken : {"", "{\"a\":", "\xEF\xBB\xBF{}"}) {
    put(file(), broken);
    save_installed_modpack(c(), "p", Json::object({{"x", 1}}));
    EXPECT_EQ(slurp(file()), "{\n  \"p\": {\n    \"x\": 1\n  }\n}") << broken;
  }
  put(file(), "[1,2]");
  save_installed_modpack(c(), "p", Json::object({{"x", 1}}));
  // The new line breaks show that the save still wrote the file back, with the same value.
  EXPECT_EQ(slurp(file()), "[\n  1,\n  2\n]");
  EXPECT_EQ(tc.call("get_installed_modpacks").value, Json::parse("[1,2]"));
}

// Each save must keep the records already in the file. If two overlapping saves both started from
// the same old content, the later write would drop the other's record and the count would fall
// below 80.
TEST_F(ModpackRecords, OverlappingSavesKeepEveryRecord) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t * 10 + i` runs from 0 to 79 without repeats, so thread 3 writes pack-30 to pack-39 and no
    // two saves share an id.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) save_installed_modpack(c(), "pack-" + std::to_string(t * 10 + i), Json(i));
    });
  }
  for (auto& th : threads) th.join();
  Json all = load_installed_modpacks(c());
  EXPECT_EQ(all.size(), 80u);
  // No temporary file is left beside the record file.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(file().parent_path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST_F(ModpackRecords, KilledWhileSavingLeavesTheOldOrTheNewFile) {
  // Saved before the fork, so this record belongs in the file whichever side of a save the kill
  // falls on.
  save_installed_modpack(c(), "kept", Json::object({{"name", "Kept"}}));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Save record after record; tell the parent once the loop runs.
    const std::string big(1 << 16, 'x');
    // The loop has no exit, so the child never goes on into the parent's checks below. The 64 KiB
    // padding makes each write longer and a kill in the middle of one more likely.
    for (int i = 0;; ++i) {
      save_installed_modpack(c(), "busy", Json::object({{"i", i}, {"pad", big}}));
      // Sent after the first save has returned, so "busy" is in the file by the time the parent
      // reads this byte.
      if (i == 0) (void)!::write(ready[1], "r", 1);
    }
  }
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ::kill(child, SIGKILL);
  // The kill does not wait for the child to end; reaping it here makes sure nothing writes to the
  // file while it is checked.
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  auto text = read_file(file());
  ASSERT_TRUE(text.ok());
  auto v = parse_json(*text);
  ASSERT_TRUE(v.ok()) << "the record file was left half written";
  // "kept" survives only if every save of the child carried over the records it found.
  EXPECT_EQ((*v)["kept"]["name"], "Kept");
  EXPECT_TRUE(v->contains("busy"));
}

// These tests go through the `get_installed_modpacks` command and write the file by hand, so they
// cover the reading side without relying on what a save produces.
struct InstalledModpacks : ::testing::Test {
  TestCore tc;
  std::filesystem::path file() { return tc.default_game_dir / "lumo-modpacks" / "installed_modpacks.json"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A failed command is recorded as a test failure, but the value is still returned and compared
  // by the caller.
  Json get() {
    commands::Answer a = tc.call("get_installed_modpacks");
    EXPECT_TRUE(a.ok);
    return a.value;
  }
};

TEST_F(InstalledModpacks, NoFileCreatesTheFoldersAndAnswersAnEmptyObject) {
  // The fixture does not create the game folder, so the folders found afterwards were made by the
  // command.
  EXPECT_FALSE(std::filesystem::exists(tc.default_game_dir));
  EXPECT_EQ(get(), Json::object());
  EXPECT_TRUE(std::filesystem::is_directory(tc.default_game_dir / "lumo-modpacks"));
}

// Reading is lenient about the type and strict about the syntax: an array or a bare string is
// answered as it is, while "{} {}" counts as broken because something follows the first value.
TEST_F(InstalledModpacks, AnyJsonValueIsAnsweredAndBrokenFilesAreEmpty) {
  write(R"({"b":{"version":"2","folder":"b"},"a":{"z":1,"name":"A"}})");
  // Keys come back sorted at both levels, although the file lists "b" before "a" and "z" before
  // "name".
  EXPECT_EQ(get().dump(), R"({"a":{"name":"A","z":1},"b":{"folder":"b","version":"2"}})");
  write("[1, 2]");
  EXPECT_EQ(get(), Json::parse("[1,2]"));
  write("\"text\"");
  EXPECT_EQ(get(), "text");
  for (const char* broken : {"", "{\"a\":", "\xEF\xBB\xBF{}", "{} {}", "not json"}) {
    write(broken);
    EXPECT_EQ(get(), Json::object()) << broken;
  }
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());  // a folder where the file should be
  EXPECT_EQ(get(), Json::object());
}

// `pack` passes the id through `modpack_folder_name`, so the files for "P" are put under "p",
// where the apply looks for them.
struct ApplyMods : ::testing::Test {
  TestCore tc;
  const Config& c() { return tc.core->config; }
  fs::path game() { return tc.default_game_dir; }
  fs::path pack(const std::string& id) { return tc.default_game_dir / "lumo-modpacks" / modpack_folder_name(id); }
};

// The game's mods are replaced, not merged, and subfolders are copied too. The pack's `config`
// folder plays no part in an apply.
TEST_F(ApplyMods, ReplacesTheGameModsByACopyOfThePacks) {
  put(game() / "mods" / "players-own.jar", "mine");
  put(game() / "mods" / "sub" / "old.jar", "old");
  put(pack("P") / "mods" / "a.jar", "A");
  put(pack("P") / "mods" / "deep" / "b.jar", "B");
  put(pack("P") / "config" / "c.toml", "C");
  apply_modpack_mods(c(), "P");
  EXPECT_FALSE(fs::exists(game() / "mods" / "players-own.jar"));
  EXPECT_FALSE(fs::exists(game() / "mods" / "sub"));
  EXPECT_EQ(slurp(game() / "mods" / "a.jar"), "A");
  EXPECT_EQ(slurp(game() / "mods" / "deep" / "b.jar"), "B");
  EXPECT_FALSE(fs::exists(game() / "config"));
}

TEST_F(ApplyMods, APackWithoutModsLeavesAnEmptyFolder) {
  put(game() / "mods" / "x.jar", "x");
  // No folder exists for this id at all. That counts as an empty set, so the player's old jar
  // still goes.
  apply_modpack_mods(c(), "none");
  EXPECT_TRUE(fs::is_directory(game() / "mods"));
  EXPECT_TRUE(fs::is_empty(game() / "mods"));
}

// Pack "P" has no files here, so the new set is empty and everything in the game's `mods` must be
// deleted, which puts both links in the path of the delete.
TEST_F(ApplyMods, DeletingNeverFollowsALinkOutOfTheGameFolder) {
  TempDir outside;
  put(outside / "keep" / "precious.txt", "P");
  put(outside / "file.txt", "F");
  fs::create_directories(game() / "mods");
  fs::create_directory_symlink(outside / "keep", game() / "mods" / "linked-dir");
  fs::create_symlink(outside / "file.txt", game() / "mods" / "linked-file.jar");
  apply_modpack_mods(c(), "P");
  EXPECT_EQ(slurp(outside / "keep" / "precious.txt"), "P");
  EXPECT_EQ(slurp(outside / "file.txt"), "F");
  // The links themselves are gone; what they pointed to is untouched.
  EXPECT_TRUE(fs::is_empty(game() / "mods"));

  // The game's mods folder itself a link to a folder outside: the link goes, the folder stays.
  fs::remove_all(game() / "mods");
  fs::create_directory_symlink(outside / "keep", game() / "mods");
  apply_modpack_mods(c(), "P");
  EXPECT_EQ(slurp(outside / "keep" / "precious.txt"), "P");
  // `symlink_status` looks at the entry itself. A plain `is_directory` on the path would also
  // accept a link left in place.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game() / "mods")));
}

// The entries beside the game's `mods` named "mods.{...}": an apply's own folders, and the
// player's entries named alike.
std::set<std::string> apply_leftovers(const fs::path& game) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(game)) {
    const std::string name = e.path().filename().string();
    // The dot keeps `mods` itself out. Any other name starting with "mods." is listed, so a
    // player's `mods.txt` shows up as well.
    if (name.rfind("mods.", 0) == 0) out.insert(name);
  }
  return out;
}

// `numbered("A", 40)` gives A0.jar to A39.jar, so sets with different stems share no name and a
// mixture shows up.
std::set<std::string> numbered(const std::string& stem, int n) {
  std::set<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(stem + std::to_string(i) + ".jar");
  return out;
}

// Both packs hold 40 files with no name in common. The race is run 40 times, as a single round
// could easily miss a bad interleaving.
TEST_F(ApplyMods, TwoAppliesAtOnceLeaveExactlyTheSetAppliedLast) {
  for (const std::string id : {"A", "B"})
    for (const auto& name : numbered(id, 40)) put(pack(id) / "mods" / name, id);
  std::mutex mu;
  std::vector<std::string> order;
  // The watcher runs on both applying threads, hence the mutex. Calls made during the copy are
  // ignored; the order of the swaps tells which set must be left. This needs the watcher to report
  // one swap before the other apply can make its own.
  tc.core->config.watchers.mods_apply = [&](const std::string& id, uint64_t, bool swapped) {
    if (!swapped) return;
    std::lock_guard lk(mu);
    order.push_back(id);
  };
  put(game() / "mods" / "players-own.jar", "mine");
  for (int round = 0; round < 40; ++round) {
    order.clear();
    // Both applies are released together.
    std::mutex start_mu;
    std::condition_variable start_cv;
    // Guarded by `start_mu`. Waiting on this flag rather than on the notification alone means a
    // thread that arrives after `notify_all` does not hang.
    bool go = false;
    auto apply_when_released = [&](const std::string& id) {
      {
        // The inner block gives the lock back before the apply. Holding it longer would make the
        // two applies run one after the other and hide the race.
        std::unique_lock lk(start_mu);
        start_cv.wait(lk, [&] { return go; });
      }
      apply_modpack_mods(c(), id);
    };
    std::thread a(apply_when_released, "A");
    std::thread b(apply_when_released, "B");
    {
      std::lock_guard lk(start_mu);
      go = true;
    }
    start_cv.notify_all();
    a.join();
    b.join();
    const std::set<std::string> got = files_below(game() / "mods");
    // A merge of both sets would have up to 80 files and a half-finished swap fewer than 40;
    // neither equals one whole set.
    ASSERT_TRUE(got == numbered("A", 40) || got == numbered("B", 40))
        << "round " << round << ": " << got.size() << " files";
    // Both applies must reach their swap, even the one whose set is replaced at once. The check
    // also keeps `order.back()` below from being called on an empty vector.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(got, numbered(order.back(), 40)) << "round " << round;
    EXPECT_TRUE(apply_leftovers(game()).empty());
  }
}

// An apply run in a child process that stops where its watcher says and waits there to be
// killed by the parent.
struct KilledApply {
  // With 30 files in the pack, 1 and 20 stop the copy early and midway.
  uint64_t after_copied = 0;  // stop once this many files are copied (0: at the swap)
  std::string name;
};

class StoppedApply {
 public:
  // Starts the child and waits until it has reached its stop; `reached()` says whether it did.
  StoppedApply(const Config& c, const std::string& pack_id, const KilledApply& k) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      Config cc = c;
      cc.watchers.mods_apply = [&](const std::string&, uint64_t copied, bool swapped) {
        if (k.after_copied == 0 ? !swapped : copied != k.after_copied) return;
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
      };
      apply_modpack_mods(cc, pack_id);
      ::_exit(0);
    }
    ::close(ready[1]);
    char b = 0;
    reached_ = child_ > 0 && ::read(ready[0], &b, 1) == 1;
    ::close(ready[0]);
  }
  ~StoppedApply() { kill(); }
  bool reached() const { return reached_; }
  void kill() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  bool reached_ = false;
};

TEST_F(ApplyMods, AKilledApplyLeavesTheOldOrTheNewSetAndTheNextApplyTidies) {
  for (const auto& name : numbered("n", 30)) put(pack("New") / "mods" / name, "new");
  put(pack("Next") / "mods" / "next.jar", "next");
  const std::vector<KilledApply> cases = {{1, "after the first file"},
                                          {20, "in the middle of the copy"},
                                          {0, "at the swap, before the old set is removed"}};
  for (const auto& k : cases) {
    fs::remove_all(game() / "mods");
    put(game() / "mods" / "players-own.jar", "mine");
    put(game() / "mods" / "old" / "old.jar", "old");
    const std::set<std::string> old_set = {"players-own.jar", "old/old.jar"};

    {
      StoppedApply child(c(), "New", k);
      ASSERT_TRUE(child.reached()) << k.name << ": the child never reached its stop";
    }

    const std::set<std::string> left = files_below(game() / "mods");
    if (k.after_copied == 0) {
      EXPECT_EQ(left, numbered("n", 30)) << k.name;
    } else {
      EXPECT_EQ(left, old_set) << k.name;
    }
    EXPECT_EQ(apply_leftovers(game()).size(), 1u) << k.name;

    apply_modpack_mods(c(), "Next");
    EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"next.jar"}) << k.name;
    EXPECT_TRUE(apply_leftovers(game()).empty()) << k.name;
  }
}

TEST_F(ApplyMods, LeftoversOfKilledAppliesGoUnlessALiveApplyHoldsThem) {
  for (const auto& name : numbered("n", 3)) put(pack("New") / "mods" / name, "new");
  put(pack("P") / "mods" / "a.jar", "A");
  std::set<std::string> killed;
  {
    StoppedApply child(c(), "New", {1, "killed"});
    ASSERT_TRUE(child.reached());
    killed = apply_leftovers(game());
  }
  ASSERT_EQ(killed.size(), 1u);
  // Another launcher building its new set right now.
  StoppedApply busy(c(), "New", {2, "busy"});
  ASSERT_TRUE(busy.reached());
  std::set<std::string> held = apply_leftovers(game());
  for (const auto& k : killed) held.erase(k);
  ASSERT_EQ(held.size(), 1u);

  apply_modpack_mods(c(), "P");
  EXPECT_EQ(apply_leftovers(game()), held);
  size_t copied = 0;
  for (const auto& f : files_below(game() / *held.begin())) copied += f.find(".jar") != std::string::npos;
  EXPECT_EQ(copied, 2u) << "the live apply's copy is left alone";
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"a.jar"});

  busy.kill();
  apply_modpack_mods(c(), "P");
  EXPECT_TRUE(apply_leftovers(game()).empty());
  EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"a.jar"});
}

// Only what an apply made itself is removed: the player's entries beside `mods` stay, whatever
// they are called, links included (and what they lead to).
TEST_F(ApplyMods, ThePlayersEntriesBesideModsAreNeverTouched) {
  put(pack("P") / "mods" / "a.jar", "A");
  TempDir outside;
  put(outside / "keep.jar", "K");
  put(game() / "mods.old-1.19" / "backup.jar", "backup");
  put(game() / "mods.new-ideas.txt", "ideas");
  put(game() / "mods.new-abc123" / "x.jar", "x");  // named as an apply names its own
  put(game() / "mods.old-abc123", "a file");
  fs::create_directories(game() / "mods.new-empty");
  fs::create_directory_symlink(outside.path(), game() / "mods.new-link");
  const std::set<std::string> players = {"mods.old-1.19",   "mods.new-ideas.txt", "mods.new-abc123",
                                         "mods.old-abc123", "mods.new-empty",     "mods.new-link"};
  for (int round = 0; round < 2; ++round) {
    apply_modpack_mods(c(), "P");
    EXPECT_EQ(apply_leftovers(game()), players) << "round " << round;
    EXPECT_EQ(slurp(game() / "mods.old-1.19" / "backup.jar"), "backup");
    EXPECT_EQ(slurp(game() / "mods.new-ideas.txt"), "ideas");
    EXPECT_EQ(slurp(game() / "mods.new-abc123" / "x.jar"), "x");
    EXPECT_EQ(slurp(game() / "mods.old-abc123"), "a file");
    EXPECT_TRUE(fs::is_symlink(game() / "mods.new-link"));
    EXPECT_EQ(slurp(outside / "keep.jar"), "K");
    EXPECT_EQ(files_below(game() / "mods"), std::set<std::string>{"a.jar"});
  }
}

// The copy merges into the target: files already there stay, and empty folders are created. Links
// to files and to folders are skipped, neither followed nor recreated.
TEST(CopyDirContents, CopiesEverythingButLinks) {
  TempDir d;
  put(d / "src" / "a.txt", "a");
  put(d / "src" / "sub" / "b.txt", "b");
  fs::create_directories(d / "src" / "empty");
  put(d / "elsewhere" / "secret.txt", "s");
  fs::create_symlink(d / "elsewhere" / "secret.txt", d / "src" / "link.txt");
  fs::create_directory_symlink(d / "elsewhere", d / "src" / "linkdir");
  put(d / "dst" / "stays.txt", "stays");
  copy_dir_contents(d / "src", d / "dst");
  EXPECT_EQ(slurp(d / "dst" / "a.txt"), "a");
  EXPECT_EQ(slurp(d / "dst" / "sub" / "b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(d / "dst" / "empty"));
  EXPECT_EQ(slurp(d / "dst" / "stays.txt"), "stays");
  // Looks at the entry itself, so even a copied link with a broken target would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "dst" / "link.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "dst" / "linkdir")));
  copy_dir_contents(d / "missing", d / "dst");  // nothing happens
}

TEST(ExtractZipFolder, WritesOnlyFilesBelowThePrefixAndInsideTheTarget) {
  TempDir d;
  // `overridesX` and `client-overrides` contain the prefix as text but not as a whole path
  // segment. A backslash counts as a separator, so `overrides\options.txt` is taken. The entries
  // marked "bad" climb out with `..`, name a drive, or are absolute once the prefix is cut off.
  put(d / "a.zip", test::make_zip({{"overrides/", ""},
                                   {"overrides/config/a.txt", "A"},
                                   {"overrides\\options.txt", "O"},
                                   {"overridesX/b.txt", "B"},
                                   {"client-overrides/c.txt", "C"},
                                   {"overrides/../outside.txt", "bad"},
                                   {"overrides/C:/x.txt", "bad"},
                                   {"overrides/sub/../../up.txt", "bad"},
                                   {"overrides//etc/abs.txt", "bad"},
                                   {"overrides/empty-dir/", ""}}));
  const fs::path target = d / "pack";
  fs::create_directories(target);
  for (const char* prefix : {"overrides", "/overrides/", "overrides//"}) {
    fs::remove_all(target);
    fs::create_directories(target);
    // Entries with unusable paths are skipped and do not turn the result into an error. Slashes
    // around the prefix make no difference.
    EXPECT_TRUE(extract_zip_folder(d / "a.zip", prefix, target).ok());
    EXPECT_EQ(files_below(target), (std::set<std::string>{"config/a.txt", "options.txt"})) << prefix;
    EXPECT_EQ(slurp(target / "config" / "a.txt"), "A");
    EXPECT_EQ(slurp(target / "options.txt"), "O");
  }
  EXPECT_FALSE(fs::exists(d / "outside.txt"));
  EXPECT_FALSE(fs::exists(d / "up.txt"));
  EXPECT_FALSE(fs::exists(target / "empty-dir"));
  // Lists the whole temporary folder, so a file that escaped to any other place inside it would
  // show up too.
  EXPECT_EQ(files_below(d.path()), (std::set<std::string>{"a.zip", "pack/config/a.txt", "pack/options.txt"}));

  // A link planted at a target is not written through.
  put(d / "victim.txt", "V");
  // The regular file from the loop has to go first, since a link cannot be created over an
  // existing name.
  fs::remove(target / "options.txt");
  fs::create_symlink(d / "victim.txt", target / "options.txt");
  EXPECT_TRUE(extract_zip_folder(d / "a.zip", "overrides", target).ok());
  EXPECT_EQ(slurp(d / "victim.txt"), "V");

  // Not a ZIP archive: nothing is written.
  put(d / "not.zip", "<html>error</html>");
  fs::remove_all(target);
  // A file that is no archive and a missing one both count as success with nothing to extract, and
  // the target folder is not even created.
  EXPECT_TRUE(extract_zip_folder(d / "not.zip", "overrides", target).ok());
  EXPECT_TRUE(extract_zip_folder(d / "missing.zip", "overrides", target).ok());
  EXPECT_FALSE(fs::exists(target));
}

// An entry writes no more than its header declares, whatever it expands to; one that cannot be
// opened or does not read whole keeps what stood at its target, and leaves no partial file.
TEST(ExtractZipFolder, EntriesThatLieOrCannotBeOpenedKeepTheTarget) {
  TempDir d;
  test::ArchiveEntry unopenable = test::stored_entry("overrides/config/keep.txt", "NEW");
  // Changed after the entry was built, so its data is present but extraction cannot open it.
  unopenable.method = 18;
  const std::string zeros(4 << 20, '\0');
  test::ArchiveEntry broken = test::stored_entry("overrides/config/broken.txt", "NEW");
  // Flips one bit of the checksum. The bytes read normally and the mismatch is known only at the
  // end, so the old file must not be replaced before then.
  broken.crc ^= 1;
  // The bomb declares 1000 bytes but expands to 4 MiB; the honest entry has the same content and
  // declares its true size, which shows that size alone is no reason to refuse.
  put(d / "a.zip", test::make_raw_zip({unopenable, broken, test::deflated_entry("overrides/bomb.bin", zeros, 1000),
                                       test::deflated_entry("overrides/honest.bin", zeros, zeros.size()),
                                       test::stored_entry("overrides/good.txt", "G")}));
  ASSERT_LT(fs::file_size(d / "a.zip"), 64u << 10) << "a small archive";
  const fs::path target = d / "pack";
  put(target / "config" / "keep.txt", "OLD");
  put(target / "config" / "broken.txt", "OLD");
  // 1 GiB is far above what the entries expand to, so the limit does not decide any result here.
  ExtractBudget budget{1ull << 30};
  ASSERT_TRUE(extract_zip_folder(d / "a.zip", "overrides", target, &budget).ok());
  EXPECT_EQ(slurp(target / "config" / "keep.txt"), "OLD");
  EXPECT_EQ(slurp(target / "config" / "broken.txt"), "OLD");
  EXPECT_EQ(slurp(target / "good.txt"), "G");
  EXPECT_EQ(fs::file_size(target / "honest.bin"), zeros.size());
  EXPECT_EQ(files_below(target),
            (std::set<std::string>{"config/keep.txt", "config/broken.txt", "good.txt", "honest.bin"}));
  // 4,194,304 bytes of `honest.bin` plus 1 of `good.txt` make 4,194,305. Entries that failed are
  // not left charged to the budget.
  EXPECT_EQ(budget.used, zeros.size() + 1);
}

// a.txt brings the total to 6; b.txt would make it 12, above 10, so extraction ends with an error
// before b.txt is created. Files already written stay, and c.txt is not reached although its 0
// bytes would fit.
TEST(ExtractZipFolder, ATotalBeyondTheBudgetEndsBeforeTheEntryIsBegun) {
  TempDir d;
  put(d / "a.zip",
      test::make_zip({{"overrides/a.txt", "123456"}, {"overrides/b.txt", "123456"}, {"overrides/c.txt", ""}}));
  const fs::path target = d / "pack";
  fs::create_directories(target);
  ExtractBudget budget{10};
  Status st = extract_zip_folder(d / "a.zip", "overrides", target, &budget);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "ek dosyalar acilamadi: 10 bayt siniri asildi");
  EXPECT_EQ(files_below(target), std::set<std::string>{"a.txt"});
  // The refused entry is not charged, so the count still matches what was written.
  EXPECT_EQ(budget.used, 6u);
}

// Folders on the way below the target are real folders: a link among them is not written through.
TEST(ExtractZipFolder, ALinkOnTheWayIsNotWrittenThrough) {
  TempDir d;
  put(d / "a.zip",
      test::make_zip({{"overrides/config/a.txt", "A"}, {"overrides/config/sub/b.txt", "B"}, {"overrides/c.txt", "C"}}));
  const fs::path target = d / "pack";
  fs::create_directories(target);
  fs::create_directories(d / "elsewhere");
  // Both entries below `config` would pass through this link. They are skipped, the call still
  // succeeds, and `c.txt`, which does not cross it, is written.
  fs::create_directory_symlink(d / "elsewhere", target / "config");
  ASSERT_TRUE(extract_zip_folder(d / "a.zip", "overrides", target).ok());
  EXPECT_TRUE(fs::is_empty(d / "elsewhere"));
  EXPECT_EQ(files_below(target), std::set<std::string>{"c.txt"});
}

// `Progress::done` appears under the key "completed". Without a progress argument the "progress"
// key is left out rather than sent as null.
TEST(ModpackStatus, PayloadKeysInByteOrder) {
  EXPECT_EQ(modpack_status_payload("downloading", "m", Progress{.done = 1, .total = 2}).dump(),
            R"({"message":"m","progress":{"completed":1,"total":2},"state":"downloading"})");
  EXPECT_EQ(modpack_status_payload("done", "x").dump(), R"({"message":"x","state":"done"})");
}

}  // namespace
}  // namespace telvar
