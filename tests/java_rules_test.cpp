// The pure rules of the Java module: the major a game version needs, the major in a version
// output, and both systems' search lists, request path and archive names.
#include <gtest/gtest.h>

#include <map>

#include "java/java.h"

namespace telvar::java {
namespace {

using platform::linux_profile;
using platform::windows_profile;

// The second dot-separated part drives the choice: 21 and up gives 21, 20 gives 21 only with a
// third part of at least 5, 18 to 20 otherwise give 17, 17 gives 16, and lower values give 8. The
// first part matters only when it reads as zero: "2.21" passes, "0.30" and "00.21" fall to 8. A
// leading plus sign is read as part of a number, a minus sign is not. 4294967317 is 2^32 + 21, so
// a parser that wrapped around would answer 21 here instead of 8.
TEST(JavaRules, RequiredMajorByGameVersion) {
  struct Case {
    const char* version;
    uint32_t major;
  };
  const Case cases[] = {
      {"1.20.5", 21},
      {"1.21.4", 21},
      {"1.21", 21},
      {"1.20.05", 21},
      {"2.21", 21},
      {"1.+20.5", 21},
      {" 1.20.5", 21},  // a first part that is not a number still passes
      {"1.20.4", 17},
      {"1.18", 17},
      {"1.19.2", 17},
      {"1.20.5-pre1", 17},  // third part not a number
      {"1.20.5 ", 17},      // not trimmed
      {"1.17.1", 16},
      {"1.17", 16},
      {"1.16.5", 8},
      {"1.8.9", 8},
      // A second part that is not a number counts as 0.
      {"1.21-pre1", 8},
      {"24w14a", 8},
      {"", 8},
      {"0.30", 8},
      {"00.21", 8},
      {"b1.7.3", 8},
      {"1.-21", 8},
      {"1.4294967317", 8},  // a sign, and a number too large for 32 bits
      {"1.4294967295", 21},
  };
  for (const auto& c : cases) EXPECT_EQ(required_java_major(c.version), c.major) << '"' << c.version << '"';
}

// The number comes from the quoted text after the word version. It is cut at dots, and a first
// part of 1 means the old numbering, where the second part is the major: "1.8.0_381" gives 8,
// "17.0.1" gives 17. A bare "1" has no second part to use, and "17-ea" is not a number as a whole,
// so both give no value rather than a guess.
TEST(JavaRules, MajorFromVersionOutput) {
  struct Case {
    const char* output;
    std::optional<uint32_t> major;
  };
  const Case cases[] = {
      {"java version \"1.8.0_381\"\nJava(TM) SE Runtime Environment", 8},
      {"openjdk version \"17.0.1\" 2021-10-19\n", 17},
      {"\nopenjdk version \"21\" 2023-09-19", 21},
      {"version \"1\"", std::nullopt},
      {"version \"17-ea\"", std::nullopt},
      {"version \"1.x\"", std::nullopt},
      {"Error: could not find libjvm.so\n", std::nullopt},
      {"", std::nullopt},
      {"version \"21", std::nullopt},                         // never closed
      {"version \"\" then version \"11.0.2\"", 11},           // an empty version is no match
      {"java version \"1.8.0\"\nopenjdk version \"17\"", 8},  // the first one counts
      {"version \"\n17\"", std::nullopt},                     // the text runs over the line: "\n17"
  };
  for (const auto& c : cases) EXPECT_EQ(java_major_from_output(c.output), c.major) << c.output;
}

// Builds the expected folders for one root in the exact order of the search list, because the
// tests compare whole vectors. The root must come without a trailing backslash, since one is added
// here.
std::vector<std::string> vendors_below(const std::string& root) {
  std::vector<std::string> out;
  for (const char* v : {"Java", "Eclipse Adoptium", "Microsoft", "Zulu", "BellSoft", "Amazon Corretto", "Temurin"})
    out.push_back(root + "\\" + v);
  return out;
}

TEST(JavaRules, WindowsCandidateFoldersFromEnvironment) {
  const auto& sp = java_search_profile(windows_profile());
  EXPECT_EQ(sp.executable, "bin\\javaw.exe");
  EXPECT_EQ(sp.program_search, ProgramSearch::Where);
  EXPECT_EQ(sp.program_name, "javaw");

  // PATH is set but must add no folder, and LOCALAPPDATA ends in a backslash that must not be
  // doubled when a vendor name is joined to it.
  std::map<std::string, std::string> env{{"JAVA_HOME", "C:\\jdk8"},
                                         {"ProgramFiles", "C:\\Program Files"},
                                         {"LOCALAPPDATA", "C:\\Users\\p\\AppData\\Local\\"},
                                         {"PATH", "C:\\Windows"}};
  // Holds env by reference, so the later assignments to env change what the same lookup returns.
  auto lookup = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  std::vector<std::string> expected{"C:\\jdk8"};
  for (auto& f : vendors_below("C:\\Program Files")) expected.push_back(f);
  for (auto& f : vendors_below("C:\\Users\\p\\AppData\\Local")) expected.push_back(f);
  expected.push_back("C:\\Games\\TELVAR\\runtime");
  EXPECT_EQ(java_candidate_folders(sp, lookup, "C:\\Games\\TELVAR\\runtime"), expected);

  // Every variable set: both homes first, then 21 vendor folders in variable order.
  env = {{"JAVA_HOME", "A"},
         {"JDK_HOME", "B"},
         {"ProgramFiles", "P"},
         {"ProgramFiles(x86)", "X"},
         {"LOCALAPPDATA", "L"}};
  auto all = java_candidate_folders(sp, lookup, "R");
  // Two homes, three roots with seven vendors each, and the runtime folder: 24 entries. The homes
  // take 0 and 1, ProgramFiles 2 to 8, the x86 root 9 to 15, LOCALAPPDATA 16 to 22, and the
  // runtime folder is last at 23.
  ASSERT_EQ(all.size(), 2u + 21u + 1u);
  EXPECT_EQ(all[0], "A");
  EXPECT_EQ(all[1], "B");
  EXPECT_EQ(all[2], "P\\Java");
  EXPECT_EQ(all[9], "X\\Java");
  EXPECT_EQ(all[22], "L\\Temurin");
  EXPECT_EQ(all[23], "R");

  // Nothing set: only the runtime folder.
  env.clear();
  // A variable that is not set adds no entry at all, not even an empty one.
  EXPECT_EQ(java_candidate_folders(sp, lookup, "R"), std::vector<std::string>{"R"});
}

// Linux reads the same two home variables, then adds one fixed folder and the runtime folder.
// ProgramFiles is set here to show that it has no effect under this profile.
TEST(JavaRules, LinuxCandidateFoldersFromEnvironment) {
  const auto& sp = java_search_profile(linux_profile());
  EXPECT_EQ(sp.executable, "bin/java");
  EXPECT_EQ(sp.program_search, ProgramSearch::PathScan);
  EXPECT_EQ(sp.program_name, "java");
  std::map<std::string, std::string> env{{"JAVA_HOME", "/opt/jdk"}, {"JDK_HOME", ""}, {"ProgramFiles", "/x"}};
  auto lookup = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // JDK_HOME is set but empty, and it still takes its place in the list as an empty string. Only a
  // missing variable is skipped, so the lookup has to keep the two cases apart.
  EXPECT_EQ(java_candidate_folders(sp, lookup, "/g/runtime"),
            (std::vector<std::string>{"/opt/jdk", "", "/usr/lib/jvm", "/g/runtime"}));
}

// Lines end at the line feed, the white space around each is trimmed, which also removes the
// carriage return, and blank lines are dropped. The space inside "B C" stays.
TEST(JavaRules, WhereOutputLines) {
  EXPECT_EQ(parse_where_output("C:\\A\\bin\\javaw.exe\r\n  C:\\B C\\bin\\javaw.exe \r\n\r\n\n"),
            (std::vector<std::string>{"C:\\A\\bin\\javaw.exe", "C:\\B C\\bin\\javaw.exe"}));
  // 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF BD. The
  // rest of the path is kept.
  EXPECT_EQ(parse_where_output("C:\\\xff\\javaw.exe"), std::vector<std::string>{"C:\\\xEF\xBF\xBD\\javaw.exe"});
  EXPECT_TRUE(parse_where_output("").empty());
}

// The whole name has to match. Windows ignores case but needs the .exe ending, while Linux accepts
// exactly "java", so "Java" fails on both.
TEST(JavaRules, ExecutableNamesPerSystem) {
  struct Case {
    const char* name;
    bool on_windows;
    bool on_linux;
  };
  const Case cases[] = {
      {"java", false, true},     {"javaw", false, false},    {"java.exe", true, false}, {"javaw.exe", true, false},
      {"JAVA.EXE", true, false}, {"JavaW.Exe", true, false}, {"Java", false, false},    {"java.exe.bak", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_java_executable_name(windows_profile(), c.name), c.on_windows) << c.name;
    EXPECT_EQ(is_java_executable_name(linux_profile(), c.name), c.on_linux) << c.name;
  }
}

TEST(JavaRules, AdoptiumRequestPath) {
  EXPECT_EQ(adoptium_request_path(windows_profile(), 21),
            "/v3/assets/latest/21/hotspot?os=windows&architecture=x64&image_type=jdk");
  EXPECT_EQ(adoptium_request_path(linux_profile(), 17),
            "/v3/assets/latest/17/hotspot?os=linux&architecture=x64&image_type=jdk");
}

// A usable name is kept as it is, even a Windows zip under the Linux profile. A missing,
// non-string or empty name, a dot name, or one with a slash, backslash or colon gives the default
// of the system, so these inputs cannot point to another folder or drive.
TEST(JavaRules, ArchiveFileNameAndKind) {
  struct Case {
    Json package;
    const char* on_windows;
    const char* on_linux;
  };
  const Case cases[] = {
      {{{"name", "OpenJDK21U-jdk_x64_windows_hotspot_21.0.5_11.zip"}},
       "OpenJDK21U-jdk_x64_windows_hotspot_21.0.5_11.zip",
       "OpenJDK21U-jdk_x64_windows_hotspot_21.0.5_11.zip"},
      {Json::object(), "java.zip", "java.tar.gz"},
      {{{"name", 5}}, "java.zip", "java.tar.gz"},
      {{{"name", ""}}, "java.zip", "java.tar.gz"},
      {{{"name", ".."}}, "java.zip", "java.tar.gz"},
      {{{"name", "."}}, "java.zip", "java.tar.gz"},
      {{{"name", "../jdk.zip"}}, "java.zip", "java.tar.gz"},
      {{{"name", "a/jdk.zip"}}, "java.zip", "java.tar.gz"},
      {{{"name", "a\\jdk.zip"}}, "java.zip", "java.tar.gz"},
      {{{"name", "C:jdk.zip"}}, "java.zip", "java.tar.gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(java_archive_file_name(windows_profile(), c.package), c.on_windows) << c.package.dump();
    EXPECT_EQ(java_archive_file_name(linux_profile(), c.package), c.on_linux) << c.package.dump();
  }

  // The file ending decides first, in either case of letters, whatever the system is. The profile
  // is asked only when the ending says nothing, as with "jdk".
  EXPECT_EQ(java_archive_kind(linux_profile(), "jdk.zip"), ArchiveKind::Zip);
  EXPECT_EQ(java_archive_kind(linux_profile(), "JDK.ZIP"), ArchiveKind::Zip);
  EXPECT_EQ(java_archive_kind(windows_profile(), "jdk.tar.gz"), ArchiveKind::TarGz);
  EXPECT_EQ(java_archive_kind(windows_profile(), "jdk.tgz"), ArchiveKind::TarGz);
  EXPECT_EQ(java_archive_kind(windows_profile(), "jdk"), ArchiveKind::Zip);
  EXPECT_EQ(java_archive_kind(linux_profile(), "jdk"), ArchiveKind::TarGz);
}

}  // namespace
}  // namespace telvar::java
