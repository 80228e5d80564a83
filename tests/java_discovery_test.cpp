// Finding Java installations: real probes of this machine's Java and of stand-in programs, the
// search order, and the executable search below a folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "java/java.h"
#include "support/java_fixtures.h"
#include "support/test_core.h"
#include "util/fs.h"

namespace telvar::test {
namespace {

using java::JavaInstallation;

// The machine's own Java (the one /usr/bin/java leads to), fully resolved.
fs::path real_java() { return fs::canonical("/usr/bin/java"); }

class JavaDiscovery : public ::testing::Test {
 protected:
  JavaDiscovery() {
    env = env_platform();
    tc.core->platform = env;
    // A margin that a loaded machine meets for a real JVM start; tests whose stand-ins hang
    // set a shorter one of their own.
    tc.core->config.limits.java_probe = std::chrono::seconds(60);
  }
  fs::path runtime() const { return tc.default_game_dir / "runtime"; }
  // The Linux search lists with the fixed system folders replaced.
  static java::JavaSearchProfile search_with_system_folders(std::vector<std::string> folders) {
    java::JavaSearchProfile sp = java::java_search_profile(platform::linux_profile());
    sp.system_folders = std::move(folders);
    return sp;
  }
  static std::vector<uint32_t> majors(const std::vector<JavaInstallation>& list) {
    std::vector<uint32_t> out;
    for (const auto& i : list) out.push_back(i.major);
    return out;
  }

  TestCore tc;
  std::shared_ptr<FakePlatform> env;
};

TEST_F(JavaDiscovery, FindsThisMachinesJava17) {
  // The Linux lists as they ship: /usr/lib/jvm, then PATH.
  env->env_vars = {{"PATH", "/usr/bin:/bin"}};
  auto list = java::find_java_installations(*tc.core);
  ASSERT_FALSE(list.empty());
  for (size_t i = 1; i < list.size(); ++i) EXPECT_GT(list[i - 1].major, list[i].major) << "sorted, one per major";
  const JavaInstallation* j17 = nullptr;
  for (const auto& i : list)
    if (i.major == 17) j17 = &i;
  ASSERT_NE(j17, nullptr);
  EXPECT_TRUE(j17->path.starts_with("/usr/lib/jvm/")) << j17->path;
  EXPECT_EQ(fs::canonical(j17->path), real_java());
}

TEST_F(JavaDiscovery, PathScanFindsJavaResolvedOnce) {
  // Relative and empty entries are passed over; /usr/bin and /bin lead to one program.
  env->env_vars = {{"PATH", ":bin:relative/dir:/nonexistent:/usr/bin:/bin"}};
  auto list = java::find_java_installations(*tc.core, search_with_system_folders({}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].major, 17u);
  EXPECT_EQ(list[0].path, real_java().string());
}

TEST_F(JavaDiscovery, HomeVariableComesFirstAndKeepsItsPath) {
  fs::path home = real_java().parent_path().parent_path();
  env->env_vars = {{"JAVA_HOME", home.string()}, {"PATH", "/usr/bin"}};
  auto list = java::find_java_installations(*tc.core, search_with_system_folders({}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].major, 17u);
  EXPECT_EQ(list[0].path, (home / "bin" / "java").string());
}

// A launch does not start every Java again: an executable unchanged since it was probed (also
// by an earlier run of the launcher) answers from the probe cache; a changed one is probed anew.
TEST_F(JavaDiscovery, UnchangedExecutablesAreNotStartedAgain) {
  const fs::path home = tc.dir / "jdk";
  const fs::path runs = tc.dir / "runs.txt";
  auto counting_java = [&](const std::string& version) {
    write_script(home / "bin" / "java",
                 "echo run >> '" + runs.string() + "'\necho 'openjdk version \"" + version + "\"' >&2");
  };
  auto starts = [&] {
    auto text = read_file(runs);
    return text ? std::count(text->begin(), text->end(), '\n') : 0;
  };
  const fs::path broken = tc.dir / "broken" / "bin" / "java";
  write_script(broken, "echo run >> '" + runs.string() + "'\necho 'Error: no JVM' >&2");
  counting_java("21.0.1");
  env->env_vars = {{"JAVA_HOME", home.string()}, {"JDK_HOME", (tc.dir / "broken").string()}};
  const auto sp = search_with_system_folders({});

  EXPECT_EQ(majors(java::find_java_installations(*tc.core, sp)), (std::vector<uint32_t>{21}));
  EXPECT_EQ(starts(), 2);
  // Again, and from a launcher started afresh (a new core on the same data folder): only the
  // one that named no version runs again.
  EXPECT_EQ(majors(java::find_java_installations(*tc.core, sp)), (std::vector<uint32_t>{21}));
  EXPECT_EQ(starts(), 3);
  TestCore fresh;
  fresh.core->platform = env;
  fresh.core->config = tc.core->config;
  EXPECT_EQ(java::find_java_installations(*fresh.core, sp).at(0).path, (home / "bin" / "java").string());
  EXPECT_EQ(starts(), 4);

  // Replaced by another version: probed again, and the new answer counts.
  counting_java("22");
  EXPECT_EQ(majors(java::find_java_installations(*tc.core, sp)), (std::vector<uint32_t>{22}));
  EXPECT_EQ(starts(), 6);
  // Gone: nothing is answered from memory.
  fs::remove(home / "bin" / "java");
  EXPECT_TRUE(java::find_java_installations(*tc.core, sp).empty());
}

TEST_F(JavaDiscovery, ProbeOfStandInPrograms) {
  const fs::path dir = tc.dir / "probe";
  fs::create_directories(dir / "a-folder");
  struct Case {
    const char* label;
    std::string body;  // script body; empty: no file is written
    fs::perms perms;
    std::optional<uint32_t> major;
  };
  const Case cases[] = {
      {"old scheme on stderr", "echo 'java version \"1.8.0_381\"' >&2", fs::perms(0755), 8},
      {"version on stdout only", "echo 'openjdk version \"21\" 2023-09-19'", fs::perms(0755), 21},
      {"exit status is not looked at", "echo 'openjdk version \"17.0.1\"' >&2; exit 3", fs::perms(0755), 17},
      {"invalid UTF-8 around it", "printf '\\377\\376 version \"11.0.2\" \\377\\n' >&2", fs::perms(0755), 11},
      {"early access", "echo 'openjdk version \"17-ea\"' >&2", fs::perms(0755), std::nullopt},
      {"bare 1", "echo 'java version \"1\"' >&2", fs::perms(0755), std::nullopt},
      {"no version line", "echo 'Error: no JVM' >&2; exit 1", fs::perms(0755), std::nullopt},
      {"hangs", "exec sleep 30", fs::perms(0755), std::nullopt},
      {"not executable", "echo 'openjdk version \"17\"' >&2", fs::perms(0644), std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path p = dir / ("java-" + std::to_string(n++));
    write_script(p, c.body, c.perms);
    const bool hangs = c.body.starts_with("exec sleep");
    tc.core->config.limits.java_probe = hangs ? std::chrono::seconds(1) : std::chrono::seconds(60);
    auto got = java::probe_java(*tc.core, p);
    ASSERT_EQ(got.has_value(), c.major.has_value()) << c.label;
    if (got) {
      EXPECT_EQ(got->major, *c.major) << c.label;
      EXPECT_EQ(got->path, p.string()) << c.label;
    }
  }
  EXPECT_FALSE(java::probe_java(*tc.core, dir / "missing"));
  EXPECT_FALSE(java::probe_java(*tc.core, dir / "a-folder"));
}

TEST_F(JavaDiscovery, SearchOrderFirstPerMajorWinsTwoLevelsOnly) {
  const fs::path base = tc.dir / "machine";
  const fs::path jvm = base / "jvm";
  write_fake_java(base / "home8" / "bin" / "java", "1.8.0_381");
  write_fake_java(base / "home17" / "bin" / "java", "17.0.1");
  write_fake_java(jvm / "other8" / "bin" / "java", "1.8.0_202");  // a later 8: dropped
  write_fake_java(jvm / "bin" / "java", "11.0.2");                // the folder's own bin
  write_fake_java(jvm / "temurin-21" / "bin" / "java", "21.0.5");
  write_fake_java(jvm / "vendor" / "jdk-25" / "bin" / "java", "25");  // third level: not looked at
  write_script(jvm / "hangs" / "bin" / "java", "exec sleep 30");      // neither stops the search
  write_script(jvm / "broken" / "bin" / "java", "echo 'openjdk version \"16\"'", fs::perms(0644));
  write_fake_java(runtime() / "java-17" / "bin" / "java", "17.0.9");  // a later 17: dropped
  write_fake_java(runtime() / "java-22" / "bin" / "java", "22");
  write_fake_java(runtime() / ".java-23.partial-abc123" / "bin" / "java", "23");  // unfinished unpack
  fs::create_directories(base / "path-dir");
  write_fake_java(base / "path-dir" / "java", "1.7.0_80");

  env->env_vars = {{"JAVA_HOME", (base / "home8").string()},
                   {"JDK_HOME", (base / "home17").string()},
                   {"PATH", (base / "path-dir").string()}};
  // The hanging one is cut by the limit; the stand-ins are small scripts that a busy machine
  // still starts well within it.
  tc.core->config.limits.java_probe = std::chrono::seconds(10);
  auto list = java::find_java_installations(*tc.core,
                                            search_with_system_folders({jvm.string(), (base / "none").string()}));
  EXPECT_EQ(majors(list), (std::vector<uint32_t>{22, 21, 17, 11, 8, 7}));
  std::map<uint32_t, std::string> paths;
  for (const auto& i : list) paths[i.major] = i.path;
  EXPECT_EQ(paths[17], (base / "home17" / "bin" / "java").string());
  EXPECT_EQ(paths[8], (base / "home8" / "bin" / "java").string());
  EXPECT_EQ(paths[21], (jvm / "temurin-21" / "bin" / "java").string());
  EXPECT_EQ(paths[22], (runtime() / "java-22" / "bin" / "java").string());
  EXPECT_EQ(paths[7], fs::canonical(base / "path-dir" / "java").string());
}

TEST_F(JavaDiscovery, InstalledJavaPrefersTheGreatestMajorThatIsEnough) {
  // Whatever this machine has, a runtime of major 99 is the greatest.
  write_fake_java(runtime() / "java-99" / "bin" / "java", "99");
  env->env_vars = {{"PATH", "/usr/bin"}};
  std::string java99 = (runtime() / "java-99" / "bin" / "java").string();

  auto for_old = java::find_installed_java(*tc.core, "1.8.9");
  EXPECT_EQ(for_old.required_major, 8u);
  EXPECT_EQ(for_old.path, java99);
  auto for_new = java::find_installed_java(*tc.core, "1.21.4");
  EXPECT_EQ(for_new.required_major, 21u);
  EXPECT_EQ(for_new.path, java99);
}

TEST(JavaExecutableSearch, FirstJavaInABinFolder) {
  struct Case {
    const char* label;
    std::vector<std::string> files;                          // relative file paths
    std::vector<std::pair<std::string, std::string>> links;  // relative link path, target
    const platform::Profile* profile;
    std::optional<std::string> found;
  };
  const auto& lin = platform::linux_profile();
  const auto& win = platform::windows_profile();
  const Case cases[] = {
      {"deep inside an archive's own folder",
       {"README", "jdk-17/lib/x.so", "jdk-17/bin/java"},
       {},
       &lin,
       "jdk-17/bin/java"},
      {"no depth limit", {"a/b/c/d/e/bin/java"}, {}, &lin, "a/b/c/d/e/bin/java"},
      {"folder name must be exactly bin", {"jdk/Bin/java", "jdk/sbin/java", "jdk/java"}, {}, &lin, std::nullopt},
      {"a folder named java is no file", {"jdk/bin/java/x"}, {}, &lin, std::nullopt},
      {"linked folders are not followed", {}, {{"jdk", "/usr/lib/jvm"}}, &lin, std::nullopt},
      {"a linked file counts", {"jdk/lib/real"}, {{"jdk/bin/java", "../lib/real"}}, &lin, "jdk/bin/java"},
      {"a dangling link does not", {}, {{"jdk/bin/java", "../lib/none"}}, &lin, std::nullopt},
      {"Windows names in any case", {"jdk/bin/JAVA.EXE"}, {}, &win, "jdk/bin/JAVA.EXE"},
      {"Windows: javaw.exe too", {"jdk/bin/javaw.exe"}, {}, &win, "jdk/bin/javaw.exe"},
      {"Windows: not a Linux name", {"jdk/bin/java"}, {}, &win, std::nullopt},
      {"Windows: Bin is not bin", {"jdk/Bin/java.exe"}, {}, &win, std::nullopt},
      {"Linux: not a Windows name", {"jdk/bin/java.exe"}, {}, &lin, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) write_text(dir / f, "x", fs::perms(0755));
    for (const auto& [at, target] : c.links) {
      fs::create_directories((dir / at).parent_path());
      fs::create_symlink(target, dir / at);
    }
    auto got = java::find_java_executable(dir.path(), *c.profile);
    ASSERT_EQ(got.has_value(), c.found.has_value()) << c.label;
    if (got) {
      EXPECT_EQ(*got, dir / *c.found) << c.label;
    }
  }
  EXPECT_FALSE(java::find_java_executable("/nonexistent/telvar-java"));
}

}  // namespace
}  // namespace telvar::test
