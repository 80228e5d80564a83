#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "settings/client_folder.h"
#include "support/settings_fixtures.h"
#include "support/test_core.h"
#include "util/digest.h"

namespace telvar::test {
namespace {

constexpr uid_t kNobody = 65534;

// Runs `fn` as a user that permissions apply to. Root reads and deletes through any
// permission, so under root `fn` runs in a child process that has dropped to `nobody`.
std::string as_unprivileged(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    std::string r = fn();
    ssize_t unused = ::write(fds[1], r.data(), r.size());
    (void)unused;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "child failed";
  return out;
}

// Hands the tree to the user `as_unprivileged` runs as (when that is another user).
void hand_over(const fs::path& root) {
  if (::geteuid() != 0) return;
  (void)::lchown(root.c_str(), kNobody, kNobody);
  for (auto& e : fs::recursive_directory_iterator(root)) (void)::lchown(e.path().c_str(), kNobody, kNobody);
}

// A folder whose content its owner cannot list (or, with `listable`, cannot delete).
void lock_folder(const fs::path& dir, bool listable) {
  if (::geteuid() == 0) {
    (void)::chown(dir.c_str(), 0, 0);  // root's own: nobody may not write into it
    fs::permissions(dir, listable ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec
                                  : fs::perms::owner_all);
  } else {
    fs::permissions(dir, listable ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::none);
  }
}

std::string status_text(const Status& st) { return st.ok() ? "ok" : st.error(); }

// A game folder with every kind of entry the tools meet:
//   mods (tree with a file link and a folder link inside), versions (tree), config (a link to a
//   folder elsewhere), options.txt (file), servers.dat (a link to a file elsewhere), saves (a
//   file where a folder is usual), screenshots (empty), lumo-modpacks (not an entry).
struct ClientTree {
  fs::path game, outside;
  explicit ClientTree(const fs::path& base, bool folder_link_in_mods = true)
      : game(base / "Game"), outside(base / "outside") {
    write_bytes(game / "mods" / "a.jar", std::string(100, 'a'));
    write_bytes(game / "mods" / "sub" / "b.jar", std::string(20, 'b'));
    write_bytes(outside / "big.bin", std::string(5000, 'x'));
    fs::create_symlink(outside / "big.bin", game / "mods" / "big-link.bin");
    if (folder_link_in_mods) fs::create_directory_symlink(outside, game / "mods" / "outside-link");
    write_bytes(game / "versions" / "1.20.1" / "1.20.1.jar", std::string(300, 'v'));
    write_bytes(outside / "cfg" / "x.toml", std::string(7, 'c'));
    fs::create_directory_symlink(outside / "cfg", game / "config");
    write_bytes(game / "options.txt", std::string(11, 'o'));
    write_bytes(outside / "servers.dat", std::string(13, 's'));
    fs::create_symlink(outside / "servers.dat", game / "servers.dat");
    write_bytes(game / "saves", std::string(17, 'w'));
    fs::create_directories(game / "screenshots");
    write_bytes(game / "lumo-modpacks" / "pack.zip", std::string(1000, 'p'));
  }
  // Every file length the tools count: links inside trees are not followed, entry links are.
  static constexpr uint64_t kCounted = 100 + 20 + 300 + 7 + 11 + 13 + 17;
};

TEST(ClientDiskUsage, CountsEntriesOnlyAndSkipsLinksInsideAndWhatCannotBeRead) {
  TempDir tmp;
  ClientTree tree(tmp.path());
  EXPECT_EQ(settings::client_disk_usage_blocking(tree.game.string()), ClientTree::kCounted);
  EXPECT_EQ(settings::client_disk_usage_blocking((tmp / "missing").string()), 0u);
  EXPECT_EQ(settings::client_disk_usage_blocking(""), 0u);
  EXPECT_EQ(settings::client_disk_usage_blocking(" " + tree.game.string()), 0u);  // taken as given
  write_bytes(tmp / "Other" / "lumo-modpacks" / "p.zip", "zz");
  EXPECT_EQ(settings::client_disk_usage_blocking((tmp / "Other").string()), 0u);

  // An unreadable folder inside mods is skipped; the rest is still counted.
  write_bytes(tree.game / "mods" / "locked" / "hidden.jar", std::string(50, 'h'));
  lock_folder(tree.game / "mods" / "locked", false);
  std::string size = as_unprivileged(
      [&] { return std::to_string(settings::client_disk_usage_blocking(tree.game.string())); });
  EXPECT_EQ(size, std::to_string(ClientTree::kCounted));

  TestCore tc;
  commands::Answer a = tc.call("get_client_disk_usage", {{"path", tree.game.string()}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, ClientTree::kCounted + (::geteuid() == 0 ? 50 : 0));
}

TEST(ClearClientFiles, DeletesEntriesAndLinksButNothingBehindThem) {
  TempDir tmp;
  ClientTree tree(tmp.path());
  TestCore tc;
  commands::Answer a = tc.call("clear_client_files", {{"path", tree.game.string()}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json(nullptr));
  for (auto name : settings::CLIENT_ENTRIES) EXPECT_FALSE(fs::exists(fs::symlink_status(tree.game / name))) << name;
  EXPECT_TRUE(fs::exists(tree.game / "lumo-modpacks" / "pack.zip"));
  EXPECT_EQ(fs::file_size(tree.outside / "big.bin"), 5000u);
  EXPECT_EQ(fs::file_size(tree.outside / "cfg" / "x.toml"), 7u);
  EXPECT_EQ(fs::file_size(tree.outside / "servers.dat"), 13u);

  for (std::string path : {(tmp / "missing").string(), std::string()}) {
    a = tc.call("clear_client_files", {{"path", path}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, Json(nullptr));
  }
}

TEST(ClearClientFiles, StopsAtTheFirstEntryThatCannotBeDeleted) {
  struct Case {
    std::string locked;  // folder made undeletable, relative to the game folder
    std::string text;
    std::vector<std::string> gone, kept;
  };
  const Case cases[] = {
      {"libraries/org",
       "Не удалось удалить папку libraries: Permission denied (os error 13)",
       {"mods", "versions"},
       {"libraries/org/lib.jar", "assets/index.json", "options.txt"}},
      {"", "Не удалось удалить файл options.txt: Permission denied (os error 13)", {}, {"options.txt", "servers.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir tmp;
    fs::path game = tmp / "Game";
    if (c.locked.empty()) {
      write_bytes(game / "options.txt", "o");
      write_bytes(game / "servers.dat", "s");
    } else {
      write_bytes(game / "mods" / "a.jar", "a");
      write_bytes(game / "versions" / "v.json", "v");
      write_bytes(game / "libraries" / "org" / "lib.jar", "l");
      write_bytes(game / "assets" / "index.json", "i");
      write_bytes(game / "options.txt", "o");
    }
    hand_over(game);
    lock_folder(c.locked.empty() ? game : game / c.locked, true);
    EXPECT_EQ(as_unprivileged([&] { return status_text(settings::clear_client_files_blocking(game.string())); }),
              c.text);
    for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(game / g)) << g;
    for (const auto& k : c.kept) EXPECT_TRUE(fs::exists(game / k)) << k;
  }
}

TEST(MoveClientFiles, CopiesThenDeletesEachEntryAndMergesIntoTheTarget) {
  TempDir tmp;
  ClientTree tree(tmp.path(), /*folder_link_in_mods=*/false);
  fs::path target = tmp / "New" / "Game";
  write_bytes(target / "mods" / "a.jar", "old content");
  write_bytes(target / "mods" / "keep.jar", "k");

  TestCore tc;
  // Blanks around either text are not part of it (Unicode white space included).
  commands::Answer a = tc.call("move_client_files", {{"oldPath", " " + tree.game.string() + "\t"},
                                                     {"newPath", target.string() + "\xE3\x80\x80"}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, true);

  EXPECT_EQ(read_bytes(target / "mods" / "a.jar"), std::string(100, 'a'));
  EXPECT_EQ(read_bytes(target / "mods" / "keep.jar"), "k");
  EXPECT_EQ(fs::file_size(target / "mods" / "sub" / "b.jar"), 20u);
  // A link inside an entry goes as a link; an entry that is a link is moved with what is behind it.
  EXPECT_TRUE(fs::is_symlink(target / "mods" / "big-link.bin"));
  EXPECT_EQ(fs::read_symlink(target / "mods" / "big-link.bin"), tree.outside / "big.bin");
  EXPECT_EQ(fs::file_size(target / "config" / "x.toml"), 7u);
  EXPECT_EQ(fs::file_size(target / "servers.dat"), 13u);
  EXPECT_TRUE(fs::is_regular_file(target / "saves"));
  EXPECT_TRUE(fs::is_directory(target / "screenshots"));
  EXPECT_EQ(settings::client_disk_usage_blocking(target.string()), ClientTree::kCounted + 1);
  EXPECT_EQ(fs::file_size(tree.outside / "big.bin"), 5000u);

  for (auto name : settings::CLIENT_ENTRIES) EXPECT_FALSE(fs::exists(fs::symlink_status(tree.game / name))) << name;
  EXPECT_TRUE(fs::exists(tree.game / "lumo-modpacks" / "pack.zip"));
  EXPECT_FALSE(fs::exists(target / "lumo-modpacks"));
  EXPECT_EQ(fs::file_size(tree.outside / "cfg" / "x.toml"), 7u);  // behind the old config link
  EXPECT_EQ(fs::file_size(tree.outside / "servers.dat"), 13u);

  // Nothing left to move.
  a = tc.call("move_client_files", {{"oldPath", tree.game.string()}, {"newPath", (tmp / "Third").string()}});
  EXPECT_EQ(a.value, false);
  EXPECT_TRUE(fs::is_directory(tmp / "Third"));
}

TEST(MoveClientFiles, AnswersFalseWithoutWorkForBlankOrEqualTexts) {
  TempDir tmp;
  write_bytes(tmp / "Game" / "mods" / "a.jar", "a");
  const std::string game = (tmp / "Game").string();
  const std::pair<std::string, std::string> cases[] = {
      {"", (tmp / "New").string()},
      {game, " \t"},
      {game, " " + game + " "},
  };
  TestCore tc;
  for (const auto& [from, to] : cases) {
    commands::Answer a = tc.call("move_client_files", {{"oldPath", from}, {"newPath", to}});
    EXPECT_TRUE(a.ok) << from << " -> " << to;
    EXPECT_EQ(a.value, false) << from << " -> " << to;
  }
  EXPECT_FALSE(fs::exists(tmp / "New"));
  EXPECT_TRUE(fs::exists(tmp / "Game" / "mods" / "a.jar"));
}

// Two path texts, the system that reads them and the answer a comparison should give.
struct PathPair {
  std::string a, b;
  platform::Os os;
  bool expected;
};

TEST(MoveClientFiles, FolderNamesCompareAsTheSystemDoes) {
  using platform::Os;
  const PathPair cases[] = {
      {"C:\\Games\\TELVAR", "c:\\games\\telvar", Os::Windows, true},  // ASCII letter case aside
      {"C:\\Games\\ИГРА", "C:\\Games\\игра", Os::Windows, false},     // other letters exactly
      {"C:\\Games\\TELVAR", "C:\\Games\\TELVAR2", Os::Windows, false},
      {"/home/p/Games/TELVAR", "/home/p/Games/TELVAR", Os::Linux, true},
      {"/home/p/Games/TELVAR", "/home/p/Games/telvar", Os::Linux, false},  // another folder here
  };
  for (const auto& c : cases) EXPECT_EQ(settings::same_folder_name(c.a, c.b, c.os), c.expected) << c.a << " ~ " << c.b;

  // On this system a name in other letter case is another folder: the client files move there.
  TempDir tmp;
  write_bytes(tmp / "Game" / "mods" / "a.jar", "a");
  TestCore tc;
  commands::Answer a = tc.call("move_client_files",
                               {{"oldPath", (tmp / "Game").string()}, {"newPath", (tmp / "GAME").string()}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, true);
  EXPECT_EQ(read_bytes(tmp / "GAME" / "mods" / "a.jar"), "a");
  EXPECT_FALSE(fs::exists(tmp / "Game" / "mods"));
}

TEST(MoveClientFiles, FromAMissingFolderCreatesTheNewOne) {
  TempDir tmp;
  auto r = settings::move_client_files_blocking((tmp / "missing").string(), (tmp / "a" / "b").string());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_TRUE(fs::is_directory(tmp / "a" / "b"));

  write_bytes(tmp / "file", "x");
  r = settings::move_client_files_blocking((tmp / "missing").string(), (tmp / "file" / "b").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(MoveClientFiles, RefusesAFolderInsideItselfHoweverItIsSpelled) {
  TempDir tmp;
  const fs::path game = tmp / "Game";
  write_bytes(game / "mods" / "a.jar", "a");
  fs::create_directory_symlink(game, tmp / "alias");
  const std::string g = game.string(), t = tmp.path().string();
  const std::pair<std::string, std::string> cases[] = {
      {g, g + "/sub"},              // into a subfolder
      {g, t},                       // to its parent
      {g, g + "/"},                 // the same folder with a closing separator
      {g, t + "//Game/./"},         // repeated separators and "."
      {g, t + "/x/../Game"},        // the same folder through ".."
      {g, t + "/alias"},            // the same folder through a link
      {g, t + "/alias/mods-new"},   // inside it through a link
      {t + "/alias", g + "/sub"},   // the old one spelled through a link
      {t + "/Game/../Game/..", g},  // the new one inside the old one's spelling
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from + " -> " + to);
    auto r = settings::move_client_files_blocking(from, to);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Нельзя переносить папку саму в себя.");
    EXPECT_EQ(read_bytes(game / "mods" / "a.jar"), "a");
  }
  EXPECT_FALSE(fs::exists(game / "sub"));
  EXPECT_FALSE(fs::exists(game / "mods-new"));
  EXPECT_FALSE(fs::exists(tmp / "x"));
}

TEST(MoveClientFiles, LinksInsideEntriesAreCopiedAsLinks) {
  TempDir tmp;
  ClientTree tree(tmp.path());  // mods holds a link to a folder and one to a file
  fs::remove(tree.game / "saves");
  write_bytes(tree.game / "saves" / "w0" / "level.dat", "L");
  fs::create_directory_symlink(tree.outside / "cfg", tree.game / "saves" / "w");  // saves/w -> elsewhere
  fs::create_symlink("w0/level.dat", tree.game / "saves" / "relative");
  fs::create_symlink(tree.outside / "gone", tree.game / "saves" / "dangling");
  fs::path target = tmp / "New";
  write_bytes(target / "saves" / "relative", "replaced by the link");
  auto r = settings::move_client_files_blocking(tree.game.string(), target.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);

  const std::pair<fs::path, fs::path> links[] = {
      {"mods/outside-link", tree.outside},       {"mods/big-link.bin", tree.outside / "big.bin"},
      {"saves/w", tree.outside / "cfg"},         {"saves/relative", "w0/level.dat"},
      {"saves/dangling", tree.outside / "gone"},
  };
  for (const auto& [item, to] : links) {
    EXPECT_TRUE(fs::is_symlink(target / item)) << item;
    EXPECT_EQ(fs::read_symlink(target / item), to) << item;
  }
  EXPECT_EQ(read_bytes(target / "saves" / "relative"), "L");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.game / "mods")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.game / "saves")));
  // What the links lead to is neither moved nor changed.
  EXPECT_EQ(fs::file_size(tree.outside / "big.bin"), 5000u);
  EXPECT_EQ(fs::file_size(tree.outside / "cfg" / "x.toml"), 7u);
}

// An entry that leads (through a link) into the new folder, or around it, would be copied into
// itself: the move is refused before anything is moved.
TEST(MoveClientFiles, RefusesAnEntryThatLeadsIntoTheNewFolder) {
  struct Case {
    std::string entry;  // replaced by a link
    std::string to;     // relative to the new folder; "..": its parent
    bool folder;
  };
  const Case cases[] = {
      {"mods", ".", true},            // mods -> the new folder itself
      {"mods", "mods", true},         // mods -> the new folder's mods
      {"saves", "deep/saves", true},  // into a folder below it
      {"config", "..", true},         // around it
      {"options.txt", "options.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry + " -> " + c.to);
    TempDir tmp;
    const fs::path game = tmp / "Game", target = tmp / "Parent" / "New";
    write_bytes(game / "versions" / "v.json", "v");
    write_bytes(target / "mods" / "n.jar", "n");
    write_bytes(target / "options.txt", "new");
    fs::create_directories(target / "deep" / "saves");
    fs::path link_to = c.to == "." ? target : c.to == ".." ? target.parent_path() : target / c.to;
    if (c.folder) fs::create_directory_symlink(link_to, game / c.entry);
    else fs::create_symlink(link_to, game / c.entry);

    auto r = settings::move_client_files_blocking(game.string(), target.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Нельзя переносить папку саму в себя.");
    EXPECT_EQ(read_bytes(game / "versions" / "v.json"), "v");
    EXPECT_TRUE(fs::is_symlink(game / c.entry));
    EXPECT_FALSE(fs::exists(target / "versions"));
    EXPECT_FALSE(fs::exists(target / "mods" / "mods"));
    EXPECT_EQ(read_bytes(target / "options.txt"), "new");
  }
}

TEST(MoveClientFiles, StopsAtTheFirstFailureLeavingTheFailingEntryWhole) {
  TempDir tmp;
  ClientTree tree(tmp.path());
  ASSERT_EQ(::mkfifo((tree.game / "mods" / "sub" / "pipe").c_str(), 0600), 0);  // no file copy takes it
  fs::path target = tmp / "New";
  auto r = settings::move_client_files_blocking(tree.game.string(), target.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Не удалось перенести mods/sub/pipe: Invalid argument (os error 22)");
  EXPECT_EQ(read_bytes(tree.game / "mods" / "a.jar"), std::string(100, 'a'));
  EXPECT_TRUE(fs::is_symlink(tree.game / "mods" / "outside-link"));
  EXPECT_TRUE(fs::exists(tree.game / "versions" / "1.20.1" / "1.20.1.jar"));
  EXPECT_FALSE(fs::exists(target / "versions"));

  // A file entry whose copy fails: the folders before it are moved, it and the rest stay.
  TempDir tmp2;
  write_bytes(tmp2 / "Game" / "mods" / "a.jar", "a");
  write_bytes(tmp2 / "Game" / "options.txt", "o");
  write_bytes(tmp2 / "Game" / "servers.dat", "s");
  fs::create_directories(tmp2 / "New" / "options.txt" / "in-the-way");
  r = settings::move_client_files_blocking((tmp2 / "Game").string(), (tmp2 / "New").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Не удалось перенести options.txt: Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(tmp2 / "Game" / "mods"));
  EXPECT_TRUE(fs::exists(tmp2 / "New" / "mods" / "a.jar"));
  EXPECT_EQ(read_bytes(tmp2 / "Game" / "options.txt"), "o");
  EXPECT_TRUE(fs::exists(tmp2 / "Game" / "servers.dat"));

  // The copy succeeds but the old entry cannot be deleted.
  TempDir tmp3;
  write_bytes(tmp3 / "Game" / "mods" / "pinned" / "p.jar", "p");
  write_bytes(tmp3 / "Game" / "versions" / "v.json", "v");
  fs::create_directories(tmp3 / "New");
  hand_over(tmp3.path());
  lock_folder(tmp3 / "Game" / "mods" / "pinned", true);
  std::string text = as_unprivileged([&] {
    auto res = settings::move_client_files_blocking((tmp3 / "Game").string(), (tmp3 / "New").string());
    return res.ok() ? std::string("ok") : res.error();
  });
  EXPECT_EQ(text, "Не удалось очистить старую папку mods: Permission denied (os error 13)");
  EXPECT_EQ(read_bytes(tmp3 / "New" / "mods" / "pinned" / "p.jar"), "p");
  EXPECT_TRUE(fs::exists(tmp3 / "Game" / "versions" / "v.json"));
  EXPECT_FALSE(fs::exists(tmp3 / "New" / "versions"));
}

TEST(ClientFolderPaths, SpelledNestingComparesComponents) {
  using platform::Os;
  const PathPair cases[] = {
      {"/g/TELVAR", "/g/TELVAR/sub", Os::Linux, true},
      {"/g/TELVAR", "/g", Os::Linux, true},
      {"/g/TELVAR/", "/g//TELVAR", Os::Linux, true},
      {"/g/TELVAR", "/g/TELVAR/.", Os::Linux, true},
      {"/g/TELVAR", "/g/TELVAR/../x", Os::Linux, true},  // ".." is not resolved here
      {"/g/TELVAR", "/g/TELVAR2", Os::Linux, false},
      {"/g/TELVAR", "/g/telvar", Os::Linux, false},
      {"g/TELVAR", "/g/TELVAR", Os::Linux, false},
      {"./g", "g", Os::Linux, false},          // a leading "." counts
      {"/g\\TELVAR", "/g", Os::Linux, false},  // "\" is a plain character here
      {"C:\\Games\\TELVAR", "c:/Games/TELVAR/", Os::Windows, true},
      {"C:\\Games\\TELVAR", "C:\\Games", Os::Windows, true},
      {"C:\\Games\\TELVAR", "C:\\Games\\TELVAR\\.\\mods", Os::Windows, true},
      {"C:\\Games\\TELVAR", "C:\\Games\\telvar", Os::Windows, false},
      {"C:\\Games\\TELVAR", "D:\\Games\\TELVAR", Os::Windows, false},
      {"C:\\Games\\TELVAR", "\\Games\\TELVAR", Os::Windows, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::paths_nest(c.a, c.b, c.os), c.expected) << c.a << " ~ " << c.b;
    EXPECT_EQ(settings::paths_nest(c.b, c.a, c.os), c.expected) << c.b << " ~ " << c.a;
  }
}

TEST(FileSha256, StreamsTheFile) {
  TempDir tmp;
  write_bytes(tmp / "empty", "");
  EXPECT_EQ(*file_sha256_hex(tmp / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string big(3 * (1 << 20) + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  write_bytes(tmp / "big", big);
  EXPECT_EQ(*file_sha256_hex(tmp / "big"), sha256_hex(big));
  auto missing = file_sha256_hex(tmp / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace telvar::test
