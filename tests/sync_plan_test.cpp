// The manifest reader, the target-path rule with its refusals, the path comparison of the
// clean-up, the progress texts, and the clean-up walk, on plain folders.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_core.h"
#include "sync/cleanup.h"
#include "sync/manifest.h"
#include "sync/plan.h"
#include "sync/sync.h"
#include "util/fs.h"

namespace telvar::sync {
namespace {

using test::TempDir;

// Each refused body must give the same kBodyDecodeError, whatever is wrong with it. A repeated key
// is refused in the outer object and in an entry, yet passes inside an ignored value, as "a" does
// under "v".
TEST(SyncManifest, ReadsStrictly) {
  const std::string entry = R"({"path":"mods/a.jar","url":"http://h/a","sha256":"AB"})";
  struct Case {
    std::string label, body;
    int files;  // -1: unreadable
  } cases[] = {
      {"one entry, other keys ignored",
       R"( {"files":[{"path":"p","url":"u","sha256":"s","size":1}],"v":{"a":1,"a":2}} )", 1},
      {"empty list", R"({"files":[]})", 0},
      {"two entries", R"({"files":[)" + entry + "," + entry + "]}", 2},
      {"empty texts", R"({"files":[{"path":"","url":"","sha256":""}]})", 1},
      {"bare list", "[" + entry + "]", -1},
      {"entry without sha256", R"({"files":[{"path":"p","url":"u"}]})", -1},
      {"files given twice", R"({"files":[],"files":[]})", -1},
      {"entry key given twice", R"({"files":[{"path":"p","path":"q","url":"u","sha256":"s"}]})", -1},
      {"files null", R"({"files":null})", -1},
      {"files missing", R"({"other":[]})", -1},
      {"files an object", R"({"files":{}})", -1},
      {"entry not an object", R"({"files":["mods/a.jar"]})", -1},
      {"path a number", R"({"files":[{"path":1,"url":"u","sha256":"s"}]})", -1},
      {"sha256 null", R"({"files":[{"path":"p","url":"u","sha256":null}]})", -1},
      {"malformed", R"({"files":[)", -1},
      {"trailing data", R"({"files":[]} x)", -1},
      {"byte-order mark", "\xEF\xBB\xBF{\"files\":[]}", -1},
  };
  for (const auto& c : cases) {
    auto m = parse_client_manifest(c.body);
    if (c.files < 0) {
      ASSERT_FALSE(m.ok()) << c.label;
      EXPECT_EQ(m.error(), kBodyDecodeError) << c.label;
    } else {
      ASSERT_TRUE(m.ok()) << c.label << ": " << m.error();
      EXPECT_EQ(m->files.size(), static_cast<size_t>(c.files)) << c.label;
    }
  }
  // The table checks only how many entries come out; this checks that each text lands in its own
  // field and that the digest keeps its capitals.
  auto m = parse_client_manifest(R"({"files":[)" + entry + "]}");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->files[0].path, "mods/a.jar");
  EXPECT_EQ(m->files[0].url, "http://h/a");
  EXPECT_EQ(m->files[0].sha256, "AB");
}

TEST(SyncTargets, RuleAndUnsafePaths) {
  const fs::path game = "/g/game";
  const auto& win = platform::windows_profile();
  const auto& lin = platform::linux_profile();
  // The path is cut at either slash; empty and "." parts are dropped, as is a leading "..", so
  // "../options.txt" stays inside the game folder and "./../.." is refused because nothing
  // remains. Windows also refuses a part that starts with one letter and a colon ("d:foo" fails,
  // "ab:c.jar" passes) and parts such as "..." or ".. ". The last path gives its length, 11,
  // because the text would otherwise end at the NUL after six characters.
  struct Case {
    std::string path;
    std::string on_linux;    // "" : refused
    std::string on_windows;  // "" : refused
  } cases[] = {
      {"mods\\sub/./x.jar", "/g/game/mods/sub/x.jar", "/g/game/mods/sub/x.jar"},
      {"../options.txt", "/g/game/options.txt", "/g/game/options.txt"},
      {"config//a.toml", "/g/game/config/a.toml", "/g/game/config/a.toml"},
      {"/mods/a.jar", "/g/game/mods/a.jar", "/g/game/mods/a.jar"},
      {"mods/My Mod.v2..jar", "/g/game/mods/My Mod.v2..jar", "/g/game/mods/My Mod.v2..jar"},
      {"mods/ab:c.jar", "/g/game/mods/ab:c.jar", "/g/game/mods/ab:c.jar"},
      {"C:/Windows/x.dll", "/g/game/C:/Windows/x.dll", ""},
      {"mods/d:foo", "/g/game/mods/d:foo", ""},
      {"C:", "/g/game/C:", ""},
      {"mods/.. /x.jar", "/g/game/mods/.. /x.jar", ""},
      {"mods/...", "/g/game/mods/...", ""},
      {"mods/a.b.jar", "/g/game/mods/a.b.jar", "/g/game/mods/a.b.jar"},
      {"", "", ""},
      {".", "", ""},
      {"./../..", "", ""},
      {"/", "", ""},
      {"\\\\", "", ""},
      {std::string("mods/a\0.jar", 11), "", ""},
  };
  for (const auto& c : cases) {
    for (const auto& [profile, want] : {std::pair{&lin, c.on_linux}, std::pair{&win, c.on_windows}}) {
      auto t = target_path(game, c.path, *profile);
      if (want.empty()) {
        ASSERT_FALSE(t.ok()) << c.path;
        // The message repeats the path as it came, before any cutting.
        EXPECT_EQ(t.error(), "Недопустимый путь файла в манифесте: " + c.path);
      } else {
        ASSERT_TRUE(t.ok()) << c.path;
        EXPECT_EQ(t->string(), want) << c.path;
      }
    }
  }
}

// Either slash, doubled slashes and "." parts make no difference to the key. Letter case does, and
// ".." is not resolved: "g/mods/../a.jar" and "g/a.jar" have different keys.
TEST(SyncTargets, PathComparison) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"g/mods/a.jar", "g\\mods\\a.jar", true},   {"g/mods//./a.jar", "g/mods/a.jar", true},
      {"./g/mods/a.jar", "./g/mods/a.jar", true}, {"g/mods/A.jar", "g/mods/a.jar", false},
      {"g/Mods/a.jar", "g/mods/a.jar", false},    {"g/mods/a.jar", "g/mods/a.jar.part", false},
      {"g/mods/../a.jar", "g/a.jar", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_key(c.a) == path_key(c.b), c.equal) << c.a << " vs " << c.b;
}

// The percentage is cut, not rounded: 2 of 3 is 66.6 and shows 66, 6 of 7 is 85.7 and shows 85, so
// 100 waits for the last file.
TEST(SyncProgress, StageTextsAndPayload) {
  struct Case {
    uint64_t done, total;
    std::string stage;
  } cases[] = {
      {1, 3, "Загрузка клиента: 33% (1/3)"},  {2, 3, "Загрузка клиента: 66% (2/3)"},
      {3, 3, "Загрузка клиента: 100% (3/3)"}, {1, 7, "Загрузка клиента: 14% (1/7)"},
      {2, 7, "Загрузка клиента: 28% (2/7)"},  {3, 7, "Загрузка клиента: 42% (3/7)"},
      {4, 7, "Загрузка клиента: 57% (4/7)"},  {5, 7, "Загрузка клиента: 71% (5/7)"},
      {6, 7, "Загрузка клиента: 85% (6/7)"},  {7, 7, "Загрузка клиента: 100% (7/7)"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_stage(c.done, c.total), c.stage);
  // The serialized text is compared, so the order of the keys counts too.
  EXPECT_EQ(dump(sync_progress("s", 1, 2, "mods/a.jar")), R"({"stage":"s","current":1,"total":2,"file":"mods/a.jar"})");
}

// A failed ASSERT returns from put only; the calling test records the failure and goes on.
void put(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file(p, text).ok()) << p;
}

// One run of clean_up is judged against the whole table. modsextra/x.jar is unlisted and stays, so
// a folder has to match by its full name and not just by its beginning.
TEST(SyncCleanup, KeepsExactlyTheListedFilesInTheFiveFolders) {
  TempDir dir;
  const fs::path g = dir / "game";
  const fs::path outside = dir / "outside";
  put(outside / "kept-by-link.jar");
  put(outside / "linked-file.jar");
  put(outside / "mods-elsewhere" / "x.jar");

  // Listed: stays. Below the five folders and not listed: deleted. Elsewhere: stays.
  const std::vector<std::pair<std::string, bool>> files = {
      {"mods/listed.jar", true},       {"mods/extra.jar", false},       {"mods/deep/er/extra.jar", false},
      {"mods/Listed2.jar", false},  // listed as mods/listed2.jar: letter case counts
      {"mods/listed.jar.part", false}, {"resourcepacks/p.zip", false},  {"shaderpacks/s.zip", false},
      {"datapacks/d.zip", false},      {"kubejs/startup/k.js", false},  {"kubejs/listed.js", true},
      {"config/c.toml", true},         {"saves/world/level.dat", true}, {"options.txt", true},
      {"modsextra/x.jar", true},
  };
  for (const auto& [rel, _] : files) put(g / rel);
  fs::create_directories(g / "mods" / "empty");
  // create_symlink makes no parent folders; resourcepacks and shaderpacks exist already because
  // put wrote a file into each.
  fs::create_symlink(outside, g / "resourcepacks" / "link-to-folder");
  fs::create_symlink(outside / "linked-file.jar", g / "shaderpacks" / "link-to-file.jar");

  // The backslash in kubejs\listed.js is joined as plain text, so the file on disk survives only
  // if both spellings give one key.
  ExpectedSet expected;
  for (const char* rel : {"mods/listed.jar", "mods/listed2.jar", "kubejs\\listed.js", "config/c.toml"})
    expected.add(fs::path(g.string() + "/" + rel));
  clean_up(g, expected);

  for (const auto& [rel, stays] : files) EXPECT_EQ(fs::exists(g / rel), stays) << rel;
  EXPECT_TRUE(fs::is_directory(g / "mods" / "empty")) << "folders are never removed";
  EXPECT_TRUE(fs::is_directory(g / "kubejs" / "startup"));
  // A link to a folder below the start is listed, not followed; a link to a file is a file.
  EXPECT_TRUE(fs::exists(outside / "kept-by-link.jar"));
  // symlink_status looks at the link itself. Plain exists follows it, and would call a link gone
  // when only its target had been deleted.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(g / "resourcepacks" / "link-to-folder")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(g / "shaderpacks" / "link-to-file.jar")));
  EXPECT_TRUE(fs::exists(outside / "linked-file.jar"));
}

// The five folders themselves follow other rules than what lies below them: a plain file under
// such a name is deleted, and a link there is walked through, so files outside the game folder go
// too. Three of the five don't exist here, which clean_up has to bear.
TEST(SyncCleanup, StartingPoints) {
  TempDir dir;
  const fs::path g = dir / "game";
  const fs::path outside = dir / "outside";
  put(outside / "a.jar");
  // Writing this file also creates the game folder, which the link on the next line needs.
  put(g / "mods");                                   // a plain file named like the folder
  fs::create_symlink(outside, g / "resourcepacks");  // a link at the start is followed
  fs::create_directories(g);
  clean_up(g, ExpectedSet{});
  EXPECT_FALSE(fs::exists(g / "mods"));
  EXPECT_FALSE(fs::exists(outside / "a.jar"));
  EXPECT_TRUE(fs::is_directory(outside));
}

}  // namespace
}  // namespace telvar::sync
