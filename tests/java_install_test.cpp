// Installing the launcher's own runtime from a loopback Adoptium service: archives built by the
// test, unpacked for real, and every failure leaving no runtime that looks usable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "java/java.h"
#include "launch/state.h"
#include "support/archive_builder.h"
#include "support/fixture_server.h"
#include "support/java_fixtures.h"
#include "support/test_core.h"
#include "util/digest.h"
#include "util/fs.h"

namespace telvar::test {
namespace {

// The tests ask for Java 17, so the 17 in this path has to match the number passed to
// `install_java`; a query for another version would miss the served answer.
constexpr const char* kApiPath = "/v3/assets/latest/17/hotspot";
// Top folder inside the archive. Installing keeps it, so the executable ends up at
// `runtime/java-17/jdk-17.0.99+1/bin/java`.
constexpr const char* kTop = "jdk-17.0.99+1";

// The version goes to the error output, where `probe_java` finds it: "17.0.99" gives major 17. The
// same text is compared byte for byte with the unpacked hard link, so both uses must come from
// here.
std::string wrapper_script() { return "#!/bin/sh\necho 'openjdk version \"17.0.99\" 2030-01-01' >&2\n"; }

// A small runtime the way Adoptium lays one out: one folder of its own around everything.
std::vector<ArchiveEntry> good_runtime() {
  std::string top = kTop;
  // Order matters: the hard link has to follow `bin/java`, because a tar hard link names an entry
  // that was unpacked earlier. The symlink target is relative to the link's own folder, so from
  // `legal/java.xml` it leads to `legal/java.base/LICENSE`.
  return {
      folder_entry(top + "/"),
      folder_entry(top + "/bin/"),
      file_entry(top + "/bin/java", wrapper_script(), 0755),
      hardlink_entry(top + "/bin/java-copy", top + "/bin/java"),
      file_entry(top + "/lib/modules", std::string(4096, 'm')),
      file_entry(top + "/legal/java.base/LICENSE", "license text"),
      symlink_entry(top + "/legal/java.xml/LICENSE", "../java.base/LICENSE"),
      file_entry(top + "/release", "JAVA_VERSION=\"17.0.99\"\n"),
  };
}

// Yields `[{"binary": {"package": ...}}]`. The outer array is part of the contract: the "object
// answer" case below shows that a bare object counts as no package found.
Json answer_for(const Json& package) { return Json::array({{{"binary", {{"package", package}}}}}); }

// Each test gets a fresh core and two servers on separate loopback addresses, so queries to the
// service and downloads of the archive can be counted apart from each other.
class JavaInstall : public ::testing::Test {
 protected:
  JavaInstall() : api("127.0.0.2"), files("127.0.0.3") {
    // The base address exists once the server has been constructed, so the core is pointed at it
    // here, before a test body runs.
    tc.core->config.java.adoptium = api.base();
    tc.core->config.limits.adoptium_connect = std::chrono::milliseconds(2000);
  }

  fs::path runtime() const { return tc.default_game_dir / "runtime"; }

  // Publishes `archive` under `name` and an Adoptium answer that points at it.
  Json publish(const std::string& archive, const std::string& name = "OpenJDK17U-jdk_x64_linux_hotspot.tar.gz") {
    // The checksum is taken from the bytes actually served, whatever they are. A truncated or
    // garbage archive therefore passes verification and has to be caught by the unpacking step.
    files.serve("/dl/" + name, archive);
    // The size is a fixed figure, not the archive's real length: 1572864 / 1048576 = 1.5, which is
    // the "1.5 MB" the status tests expect.
    Json package = {{"checksum", sha256_hex(archive)},
                    {"link", files.base() + "/dl/" + name},
                    {"name", name},
                    {"size", 1572864}};
    // Serving this path again replaces the answer while the archive stays available. Several tests
    // call this method first and then swap in an answer of their own.
    api.serve(kApiPath, answer_for(package).dump(), "application/json");
    return package;
  }

  // Messages in the order they were recorded. Events pile up across installs within a test, so a
  // test that looks at a second install has to clear them first. A wrong state is reported as a
  // failure, but collecting goes on.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : tc.app->events_named("launch-status")) {
      EXPECT_EQ(e.payload["state"], "preparing");
      out.push_back(e.payload["message"].get<std::string>());
    }
    return out;
  }

  // Nothing that could pass for a runtime, no half-unpacked folder and no archive is left.
  void expect_runtime_folder_empty(const std::string& label) {
    std::vector<std::string> left;
    std::error_code ec;
    // The error code form keeps a missing runtime folder from throwing: the iterator is then at
    // its end, the loop does not run and the folder counts as empty.
    for (fs::directory_iterator it(runtime(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      left.push_back(it->path().filename().string());
    EXPECT_TRUE(left.empty()) << label << ": left " << ::testing::PrintToString(left);
    // This is the path the "absolute entry" case tries to write to, outside the runtime folder and
    // so not covered by the listing above.
    EXPECT_FALSE(fs::exists(tc.dir / "x")) << label;
  }

  // Members are destroyed in reverse order, so both servers go before the core that was configured
  // with their addresses.
  TestCore tc;
  FixtureServer api;
  FixtureServer files;
};

TEST_F(JavaInstall, InstallsTarGzKeepsModesAndLinksThenReusesIt) {
  // Covers the whole successful path: query, redirect, checksum, unpacking, clean-up, and then a
  // second call that must be answered from disk.
  std::string archive = make_archive(good_runtime(), ArchiveFormat::TarGz);
  publish(archive, "OpenJDK17U.tar.gz");
  // The package address redirects, as Adoptium's do.
  std::string real = files.base() + "/dl/OpenJDK17U.tar.gz";
  // The address is captured by value because the server keeps the handler and calls it later, on a
  // request.
  files.on("/redirect", [real](const httplib::Request&, httplib::Response& res) { res.set_redirect(real); });
  Json package = {{"checksum", sha256_hex(archive)},
                  {"link", files.base() + "/redirect"},
                  {"name", "OpenJDK17U.tar.gz"},
                  {"size", 1572864}};
  api.serve(kApiPath, answer_for(package).dump(), "application/json");
  // A Java folder without an executable counts as not installed and is replaced.
  write_text(runtime() / "java-17" / "leftover.txt", "old");

  // The sink turns the installer's progress into "launch-status" events, which `statuses` reads
  // back.
  auto got = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
  ASSERT_TRUE(got.ok()) << got.error();
  fs::path java_dir = runtime() / "java-17";
  EXPECT_EQ(*got, (java_dir / kTop / "bin" / "java").string());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Java 17 bilgileri aliniyor...", "Java 17 indiriliyor (1.5 MB)...",
                                                  "Java 17 cikariliyor...", "Java 17 basariyla kuruldu."}));

  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The whole parameter map is compared, so an extra query parameter fails the test just as a
  // missing one does.
  EXPECT_EQ(reqs[0].params,
            (std::map<std::string, std::string>{{"architecture", "x64"}, {"image_type", "jdk"}, {"os", "linux"}}));
  EXPECT_EQ(reqs[0].header("User-Agent"), "");

  // The unpacked wrapper runs and answers its version: executable bits were kept.
  struct stat st {};
  ASSERT_EQ(::stat(got->c_str(), &st), 0);
  // The mask drops the file type bits from `st_mode` and leaves the permissions, which must be
  // exactly the 0755 stored in the archive.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto probed = java::probe_java(*tc.core, *got);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->major, 17u);
  // Reads the link's own text, proving it was kept relative and not rewritten; the next check
  // follows the link to the file's contents.
  EXPECT_EQ(fs::read_symlink(java_dir / kTop / "legal/java.xml/LICENSE"), "../java.base/LICENSE");
  EXPECT_EQ(*read_file(java_dir / kTop / "legal/java.xml/LICENSE"), "license text");
  EXPECT_EQ(*read_file(java_dir / kTop / "bin/java-copy"), wrapper_script());
  EXPECT_FALSE(fs::exists(java_dir / "leftover.txt"));
  std::vector<std::string> entries;
  // Lists the folder in full, hidden names included, so a forgotten archive or a
  // `.java-17.partial-` folder would show up as a second entry.
  for (const auto& e : fs::directory_iterator(runtime())) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"java-17"}) << "archive and unpack folder removed";

  // Next time: found in place, no request, no status.
  tc.app->clear_events();
  // Without clearing the events and both logs, the zero counts below would still include the first
  // install.
  api.clear_log();
  files.clear_log();
  auto again = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *got);
  EXPECT_EQ(api.request_count() + files.request_count(), 0u);
  EXPECT_TRUE(statuses().empty());
}

TEST_F(JavaInstall, ZipChosenByPackageName) {
  // The bytes are ZIP and the name ends in `.zip`. The probe then runs the unpacked script, so
  // this also shows that the executable bit survives the ZIP route.
  publish(make_archive(good_runtime(), ArchiveFormat::Zip), "OpenJDK17U-jdk_x64_windows_hotspot.zip");
  auto got = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
  ASSERT_TRUE(got.ok()) << got.error();
  auto probed = java::probe_java(*tc.core, *got);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->major, 17u);
}

TEST_F(JavaInstall, PackageWithoutNameOrSize) {
  std::string archive = make_archive(good_runtime(), ArchiveFormat::TarGz);
  // Neither the link nor the answer carries a file extension here, yet the tar.gz must still be
  // unpacked. A missing size does not stop the install and is shown as 0.0 MB.
  files.serve("/dl/pkg", archive);
  api.serve(kApiPath, answer_for({{"checksum", sha256_hex(archive)}, {"link", files.base() + "/dl/pkg"}}).dump());
  auto got = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(statuses().at(1), "Java 17 indiriliyor (0.0 MB)...");
}

TEST_F(JavaInstall, InterruptedUnpackIsNeitherFoundNorKept) {
  // What an installation cut short by a power loss leaves: a runnable Java in an unpack folder.
  fs::path stale = runtime() / ".java-17.partial-old123";
  // The script is executable and answers a version, so the empty search result below cannot come
  // from a broken Java; the folder it lies in must be what rules it out.
  write_fake_java(stale / "bin" / "java", "17.0.1");
  auto env = env_platform();
  // An environment chosen by the test, together with the emptied list of system folders, keeps a
  // Java installed on the machine out of the search result.
  tc.core->platform = env;
  java::JavaSearchProfile sp = java::java_search_profile(platform::linux_profile());
  sp.system_folders.clear();
  EXPECT_TRUE(java::find_java_installations(*tc.core, sp).empty());

  publish(make_archive(good_runtime(), ArchiveFormat::TarGz));
  auto got = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
  ASSERT_TRUE(got.ok()) << got.error();
  // The install clears the old unpack folder as well as its own.
  EXPECT_FALSE(fs::exists(stale));
}

// A second launcher that is unpacking the same runtime holds its unpack folder's lock: that
// folder is left alone, while one whose owner is gone is cleared.
TEST_F(JavaInstall, UnpackFolderOfAnotherLauncherIsLeftAlone) {
  // The two folders have the same kind of name and the same contents. The lock taken on `busy` is
  // the one difference, so it alone decides which folder survives.
  fs::path busy = runtime() / ".java-17.partial-busy01";
  fs::path stale = runtime() / ".java-17.partial-gone01";
  write_fake_java(busy / "bin" / "java", "17.0.1");
  write_fake_java(stale / "bin" / "java", "17.0.1");
  // The lock lasts as long as `other` holds it. It is taken in the test's own process, so it has
  // to block a second attempt from the same process too.
  auto other = platform::FolderLock::try_lock(busy);
  ASSERT_TRUE(other);

  publish(make_archive(good_runtime(), ArchiveFormat::TarGz));
  auto got = java::install_java(*tc.core, 17);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(fs::exists(busy / "bin" / "java"));
  EXPECT_FALSE(fs::exists(stale));

  // Once the other launcher is gone, its leftover counts as stale like any other.
  other.reset();
  // The finished runtime has to go first, or the next call would find it in place and return
  // without unpacking or clearing anything.
  fs::remove_all(runtime() / "java-17");
  got = java::install_java(*tc.core, 17);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_FALSE(fs::exists(busy));
}

TEST_F(JavaInstall, FailuresLeaveNoUsableRuntime) {
  const std::string good = make_archive(good_runtime(), ArchiveFormat::TarGz);
  const std::string top = kTop;
  // Extra entries come after a complete, working runtime. When one is refused, a runnable Java may
  // already have been unpacked, and the clean-up has to remove that too.
  auto with = [&](std::vector<ArchiveEntry> extra) {
    auto items = good_runtime();
    for (auto& e : extra) items.push_back(std::move(e));
    return make_archive(items, ArchiveFormat::TarGz);
  };
  // Random bytes do not compress: a cut lands inside an entry's data.
  std::string noise = random_bytes(512 * 1024);
  // The noise is the last entry and makes up nearly the whole compressed archive, as the rest
  // shrinks to very little. Keeping 80% of the bytes, about 420 KB of some 525 KB, therefore cuts
  // inside it.
  std::string long_runtime = with({file_entry(top + "/lib/noise", noise)});
  std::string truncated = long_runtime.substr(0, long_runtime.size() * 8 / 10);

  struct Case {
    const char* label;
    // Run just before the install; it prepares the servers, or the configuration, for this one
    // case.
    std::function<void()> setup;
    std::string expected;  // the whole text, or its start when it ends in ": "
  };
  // The returned function holds its own copy of the archive, since the parameter is gone by the
  // time the loop calls it. The setups written in the table capture by reference, which works
  // because the test's locals outlive the loop.
  auto archive_case = [&](std::string archive) { return [this, archive] { publish(archive); }; };
  auto answer_case = [&](std::string body) { return [this, body] { api.serve(kApiPath, body, "application/json"); }; };
  const std::string link = files.base() + "/dl/a.tar.gz";
  const Case cases[] = {
      {"wrong checksum",
       [&] {
         // `publish` serves the good archive with its right checksum; the answer that replaces it
         // carries the hash of other bytes, so the checksum is what is wrong.
         publish(good, "a.tar.gz");
         api.serve(kApiPath,
                   answer_for({{"checksum", sha256_hex("other")}, {"link", link}, {"name", "a.tar.gz"}}).dump());
       },
       "java paketi dogrulanamadi: sha256 uyusmuyor"},
      {"error page in place of the archive",
       [&] {
         // The expected text is the checksum error and not a download error: the page's body is
         // checked like an archive and does not match the announced hash.
         files.serve("/dl/a.tar.gz", "<html>not found</html>", "text/html", 404);
         api.serve(kApiPath, answer_for({{"checksum", sha256_hex(good)}, {"link", link}, {"name", "a.tar.gz"}}).dump());
       },
       "java paketi dogrulanamadi: sha256 uyusmuyor"},
      {"no checksum",
       [&] {
         publish(good, "a.tar.gz");
         api.serve(kApiPath, answer_for({{"link", link}, {"name", "a.tar.gz"}}).dump());
       },
       "java paketi dogrulanamadi: sha256 degeri yok"},
      {"empty answer", answer_case("[]"), "Java 17 icin paket bulunamadi"},
      {"object answer", answer_case("{\"binary\":{}}"), "Java 17 icin paket bulunamadi"},
      {"no binary", answer_case("[{\"release_name\":\"jdk-17\"}]"), "Java 17 icin paket bulunamadi"},
      {"package not an object", answer_case("[{\"binary\":{\"package\":\"x\"}}]"), "Java 17 icin paket bulunamadi"},
      {"missing link", answer_case(answer_for({{"checksum", sha256_hex(good)}, {"name", "a.tar.gz"}}).dump()),
       "indirme linki yok"},
      {"link not a text", answer_case(answer_for({{"checksum", sha256_hex(good)}, {"link", 7}}).dump()),
       "indirme linki yok"},
      {"answer not JSON", answer_case("<html>busy</html>"), "adoptium json okunamadi: "},
      {"entry named ../x", archive_case(with({file_entry("../x", "escaped")})), "zip cikarilamadi: "},
      {"entry hidden behind ./", archive_case(with({file_entry(top + "/./../../x", "escaped")})), "zip cikarilamadi: "},
      {"absolute entry", archive_case(with({file_entry((tc.dir / "x").string(), "escaped")})), "zip cikarilamadi: "},
      {"absolute link target", archive_case(with({symlink_entry(top + "/bin/evil", "/etc/passwd")})),
       "zip cikarilamadi: "},
      {"link target leading out", archive_case(with({symlink_entry(top + "/evil", "../../x")})), "zip cikarilamadi: "},
      {"links leading out together", archive_case(with({symlink_entry("a", "."), symlink_entry("b", "a/..")})),
       "zip cikarilamadi: "},
      {"link placed through a link",
       archive_case(with({symlink_entry("a", "."), symlink_entry("b", "a/.."), symlink_entry("b/x", "c")})),
       "zip cikarilamadi: "},
      {"hard link leading out", archive_case(with({hardlink_entry(top + "/bin/evil", "../x")})), "zip cikarilamadi: "},
      {"hard link to an outside file", archive_case(with({hardlink_entry(top + "/bin/evil", "/etc/passwd")})),
       "zip cikarilamadi: "},
      {"truncated archive", archive_case(truncated), "zip cikarilamadi: "},
      {"not an archive", archive_case(noise), "zip arsiv hatasi: "},
      {"no Java inside",
       archive_case(make_archive({file_entry(top + "/release", "x"), file_entry(top + "/Bin/java", "x", 0755)},
                                 ArchiveFormat::TarGz)),
       "Java 17 calistirilabilir dosyasi bulunamadi"},
      {"archive address unreachable",
       [&] {
         std::string dead;
         {
           // The server lives just for this block. Its address is noted while it exists, and
           // nothing listens there once the install runs.
           FixtureServer gone("127.0.0.4");
           dead = gone.base();
         }
         api.serve(kApiPath, answer_for({{"checksum", sha256_hex(good)}, {"link", dead + "/a.tar.gz"}}).dump());
       },
       "java indirme basarisiz: "},
      {"service unreachable",
       [&] {
         // This server is gone when the setup returns, before the install starts. The changed
         // configuration stays behind, which is why the loop sets it anew for each case.
         FixtureServer gone("127.0.0.5");
         tc.core->config.java.adoptium = gone.base();
       },
       "adoptium api istegi basarisiz: "},
  };
  for (const auto& c : cases) {
    // The cases share one core and one pair of servers, so the service address is restored before
    // each setup in case the previous one redirected it.
    tc.core->config.java.adoptium = api.base();
    c.setup();
    auto got = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
    // An unexpected success ends the whole test, because `error()` has no meaning after it; the
    // softer checks below let the remaining cases run.
    ASSERT_FALSE(got.ok()) << c.label;
    // A trailing ": " marks a text followed by a detail that varies, so "zip cikarilamadi: " is
    // matched as a prefix, while "indirme linki yok" must match in full.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.error().starts_with(c.expected)) << c.label << ": " << got.error();
    } else {
      EXPECT_EQ(got.error(), c.expected) << c.label;
    }
    expect_runtime_folder_empty(c.label);
    EXPECT_FALSE(java::find_java_executable(runtime() / "java-17")) << c.label;
  }
}

// The release query is a JSON document: a body beyond its cap or an answer that never ends
// fails the query instead of growing or waiting without bound; the archive is never asked for.
TEST_F(JavaInstall, ReleaseQueryIsBoundedInSizeAndTime) {
  std::string archive = make_archive(good_runtime(), ArchiveFormat::TarGz);
  // The package is valid and its archive is really served, so an answer accepted by mistake would
  // lead to a download and show up in the request count.
  Json package = publish(archive, "a.tar.gz");
  // Well-formed JSON, padded beyond the cap.
  api.serve(kApiPath, answer_for(package).dump() + std::string(5u << 20, ' '), "application/json");
  auto got = java::install_java(*tc.core, 17);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("adoptium json okunamadi: ")) << got.error();
  // Zero requests here prove that the install stopped at the query.
  EXPECT_EQ(files.request_count(), 0u);
  expect_runtime_folder_empty("answer beyond the cap");

  // Bytes keep coming, so the stall limit never fires; the total limit does.
  tc.core->config.limits.adoptium_query_total = std::chrono::seconds(1);
  api.on(kApiPath, [](const httplib::Request&, httplib::Response& res) {
    auto start = std::chrono::steady_clock::now();
    // The server calls this provider again and again. It opens an array, then sends one space
    // every 50 ms, so what has arrived so far remains the start of valid JSON.
    res.set_chunked_content_provider("application/json", [start](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("[", 1);
      // Keeps a client without a working limit from hanging the test. After 60 s the body closes
      // as an empty array, which gives the "paket bulunamadi" error and so fails the prefix check
      // below.
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
        sink.write("]", 1);
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.write(" ", 1);
    });
  });
  got = java::install_java(*tc.core, 17);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("adoptium json okunamadi: ")) << got.error();
  EXPECT_EQ(files.request_count(), 0u);
  expect_runtime_folder_empty("answer without end");
}

TEST_F(JavaInstall, PackageWithoutChecksumIsAnnouncedAndRefusedUnfetched) {
  std::string archive = make_archive(good_runtime(), ArchiveFormat::TarGz);
  // The archive is there to be fetched, so the request count of zero at the end comes from the
  // refusal and not from a missing file.
  files.serve("/dl/a.tar.gz", archive);
  api.serve(kApiPath,
            answer_for({{"link", files.base() + "/dl/a.tar.gz"}, {"name", "a.tar.gz"}, {"size", 1572864}}).dump());
  auto got = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "java paketi dogrulanamadi: sha256 degeri yok");
  // The list ends with the download message: the step is announced before the missing checksum is
  // noticed, and no unpacking message follows.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Java 17 bilgileri aliniyor...", "Java 17 indiriliyor (1.5 MB)..."}));
  EXPECT_EQ(files.request_count(), 0u);
  expect_runtime_folder_empty("no checksum");
}

TEST_F(JavaInstall, TricklingOrOversizedArchiveEndsTheInstall) {
  // The rate floor ends an archive that barely moves; an archive far beyond its announced size
  // is cut off. Neither leaves anything in the runtime folder.
  tc.core->config.limits.low_speed_bytes = 1024;
  // With the byte floor set above, a transfer is too slow when it stays below 1024 bytes per
  // second over 2 seconds.
  tc.core->config.limits.low_speed_window = std::chrono::seconds(2);
  files.on("/dl/trickle.tar.gz", test::slow_body_handler(true));
  files.on("/dl/endless.tar.gz", test::endless_body_handler());
  for (const char* name : {"trickle.tar.gz", "endless.tar.gz"}) {
    SCOPED_TRACE(name);
    // This hash matches neither body. The error expected below speaks of receiving data and not of
    // the checksum, so the install must have ended during the transfer.
    Json package = {{"checksum", sha256_hex("x")},
                    {"link", files.base() + "/dl/" + name},
                    {"name", name},
                    {"size", 1024}};
    api.serve(kApiPath, answer_for(package).dump(), "application/json");
    auto started = std::chrono::steady_clock::now();
    auto got = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
    ASSERT_FALSE(got.ok());
    // Searching backwards from position 0 can match just at the start, so this is a prefix check.
    EXPECT_EQ(got.error().rfind("java paket verisi alinamadi: ", 0), 0u) << got.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // the server's own end is 90 s
    expect_runtime_folder_empty(name);
  }
}

// A numeric locale with a decimal comma, built for the test, in force while it lives; the desktop
// shell takes the user's locale at start-up, so the launcher may well run under one.
class CommaNumericLocale {
 public:
  CommaNumericLocale() {
    // A null locale name asks for the current setting without changing it. The text is copied at
    // once because a later `setlocale` call may overwrite it.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    before_ = before ? before : "C";
    auto localedef = platform_.find_program("localedef");
    // Returning early leaves `active_` false; the destructor still runs and puts back the locale
    // that was in force.
    if (!localedef) return;
    // Source text for `localedef` with the numeric category alone. The result of the run is
    // ignored, because whether the locale can be loaded is tested right after.
    write_text(dir_.path() / "comma.src",
               "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\nEND LC_NUMERIC\n");
    (void)platform_.run_captured(*localedef,
                                 {"-c", "-i", (dir_.path() / "comma.src").string(), "-f", "ANSI_X3.4-1968",
                                  (dir_.path() / "xx_COMMA").string()},
                                 std::chrono::seconds(30));
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    // The name is that of the compiled folder, looked up below `LOCPATH`, which therefore has to
    // be set before this call.
    if (!std::setlocale(LC_NUMERIC, "xx_COMMA")) return;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Loading without an error is not taken as proof: the locale counts as active when 1.5 really
    // prints as "1,5".
    active_ = std::string(probe) == "1,5";
  }
  ~CommaNumericLocale() {
    // The locale belongs to the whole process, so leaving it changed would carry the decimal comma
    // into later tests.
    std::setlocale(LC_NUMERIC, before_.c_str());
    ::unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  // Holds the locale's source and compiled form. As a member it outlives the destructor's body, so
  // the locale is switched back while the folder still exists.
  TempDir dir_;
  platform::Platform platform_;
  std::string before_;
  bool active_ = false;
};

TEST_F(JavaInstall, ArchiveSizeIsShownWithADecimalPointUnderAnyLocale) {
  // Must be created before the install and stay alive to the end of the test, since the decimal
  // comma is in force for just that long.
  CommaNumericLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made here";
  publish(make_archive(good_runtime(), ArchiveFormat::TarGz));
  auto got = java::install_java(*tc.core, 17, launch::launch_status_sink(tc.core->app));
  ASSERT_TRUE(got.ok()) << got.error();
  // The same text as under the default locale; a size formatted with the process's locale would
  // read "1,5 MB" here.
  EXPECT_EQ(statuses().at(1), "Java 17 indiriliyor (1.5 MB)...");
}

}  // namespace
}  // namespace telvar::test
