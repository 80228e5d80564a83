// The whole launch on this machine: loopback game file services, a small game built with javac,
// and the machine's Java running it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "launch/state.h"
#include "settings/settings.h"
#include "support/fake_platform.h"
#include "support/fixture_server.h"
#include "support/game_services.h"
#include "support/java_game.h"
#include "support/test_core.h"
#include "support/wait.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EmittedEvent;
using test::TestCore;

const char* const kVersion = "1.20.1";
const char* const kLoaderVersion = "0.15.11";
// Tests search auth.json and the log for this exact text, so it must not occur in them for another
// reason.
const char* const kToken = "tok-secret-123";
const char* const kUuid = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// A platform that opens no terminal window and can show the launch a different environment.
std::shared_ptr<test::FakePlatform> no_terminal_platform() {
  auto p = std::make_shared<test::FakePlatform>();
  for (const char* terminal : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"})
    p->programs[terminal] = std::nullopt;
  return p;
}

// The official services and the mirror, serving one small game version.
struct GameVersionSite {
  // The references below bind to members of this object, so it has to be declared before them.
  // They also make a copied site unsafe to rely on, as its references would still point into the
  // original.
  test::GameServices services;
  test::FixtureServer& meta = services.meta;
  test::FixtureServer& libs = services.libraries;
  test::FixtureServer& assets = services.assets;
  test::FixtureServer& mirror = services.mirror;
  test::FixtureServer& fabric_meta = services.fabric_meta;
  test::FixtureServer& fabric_maven = services.fabric_maven;

  // Builds the documents from the inside out, because each one carries the hash of what it points
  // to: asset bytes, then the asset index, then the version file, then the manifest. Changing a
  // body means its parent has to be built after it.
  explicit GameVersionSite(Config& c) {
    services.apply(c);
    const auto& game = test::java_game();
    const std::string asset_a = "sound bytes", asset_b = "icon bytes";
    const std::string hash_a = sha1_hex(asset_a), hash_b = sha1_hex(asset_b);
    // Two objects, which is where the "(0/2)" and "(2/2)" in the expected progress messages come
    // from.
    Json index = {{"objects",
                   {{"minecraft/sounds/a.ogg", {{"hash", hash_a}, {"size", asset_a.size()}}},
                    {"icons/icon.png", {{"hash", hash_b}, {"size", asset_b.size()}}}}}};
    // Dumped once and kept, so that the bytes served are exactly the bytes hashed into the version
    // file.
    const std::string index_text = index.dump();
    const std::string helper_path = "com/telvar/helper/1.0/helper-1.0.jar";
    const std::string natives_path = "com/telvar/natives/1.0/natives-1.0-natives-linux.jar";
    // The URLs name only the official servers. A launch through the mirror therefore has to
    // redirect them itself, which the request counts at the end of the first test check. The
    // second library has no plain artifact, only a Linux natives jar.
    Json version = {
        {"id", kVersion},
        {"mainClass", "telvar.test.Game"},
        {"assetIndex",
         {{"id", "test-5"}, {"url", meta.base() + "/v1/packages/i/test-5.json"}, {"sha1", sha1_hex(index_text)}}},
        {"downloads",
         {{"client", {{"url", meta.base() + "/v1/objects/c/client.jar"}, {"sha1", sha1_hex(game.client_jar)}}}}},
        {"libraries",
         {{{"name", "com.telvar:helper:1.0"},
           {"downloads",
            {{"artifact",
              {{"path", helper_path}, {"url", libs.base() + "/" + helper_path}, {"sha1", sha1_hex(game.helper_jar)}}}}}},
          {{"downloads",
            {{"classifiers",
              {{"natives-linux",
                {{"path", natives_path},
                 {"url", libs.base() + "/" + natives_path},
                 {"sha1", sha1_hex(game.natives_jar)}}}}}}}}}},
    };
    const std::string version_text = version.dump();
    // The wanted version is deliberately not the first entry. Nothing is served at the 1.19.4 URL,
    // so picking an entry without comparing ids would not get a version file.
    Json manifest = {
        {"versions",
         {{{"id", "1.19.4"}, {"url", meta.base() + "/v1/packages/x/1.19.4.json"}},
          {{"id", kVersion}, {"url", meta.base() + "/v1/packages/v/1.20.1.json"}, {"sha1", sha1_hex(version_text)}}}}};

    // The mirror answers the same paths, libraries below /maven and objects below /assets.
    auto both = [&](test::FixtureServer& official, const std::string& mirror_prefix, const std::string& path,
                    const std::string& body) {
      official.serve(path, body);
      mirror.serve(mirror_prefix + path, body);
    };
    both(meta, "", "/mc/game/version_manifest_v2.json", manifest.dump());
    both(meta, "", "/v1/packages/v/1.20.1.json", version_text);
    both(meta, "", "/v1/objects/c/client.jar", game.client_jar);
    both(meta, "", "/v1/packages/i/test-5.json", index_text);
    // With the prefix, the helper jar is at /com/telvar/helper/... on the official server and at
    // /maven/com/telvar/helper/... on the mirror.
    both(libs, "/maven", "/" + helper_path, game.helper_jar);
    both(libs, "/maven", "/" + natives_path, game.natives_jar);
    // Objects are stored by hash under a folder named after its first two digits, so a hash
    // starting "ab12" is served at /ab/ab12...
    both(assets, "/assets", "/" + hash_a.substr(0, 2) + "/" + hash_a, asset_a);
    both(assets, "/assets", "/" + hash_b.substr(0, 2) + "/" + hash_b, asset_b);

    // Fabric's profile brings its own main class and names its library by Maven coordinate alone.
    // The launch has to turn net.fabricmc:fabric-loader:0.15.11 into the jar path served below.
    // Neither answer is placed on the mirror.
    Json profile = {{"mainClass", "telvar.fabric.Knot"},
                    {"libraries", {{{"name", std::string("net.fabricmc:fabric-loader:") + kLoaderVersion}}}}};
    fabric_meta.serve(std::string("/v2/versions/loader/") + kVersion + "/" + kLoaderVersion + "/profile/json",
                      profile.dump());
    fabric_maven.serve(std::string("/net/fabricmc/fabric-loader/") + kLoaderVersion + "/fabric-loader-" +
                           kLoaderVersion + ".jar",
                       game.fabric_jar);
  }

  // Counts the older metadata and launcher hosts too, so a mirror launch that falls back to one of
  // them is noticed. The Fabric servers are left out because they are used with either choice.
  size_t official_requests() const {
    return meta.request_count() + libs.request_count() + assets.request_count() + services.old_meta.request_count() +
           services.launcher.request_count();
  }
  size_t total_requests() const { return services.total_requests(); }
};

// Member order matters: services takes its configuration from tc.core, so tc must be built first.
// Each rig starts signed in, and a test that needs another account overwrites the file with
// write_auth.
struct LaunchRig {
  TestCore tc;
  std::shared_ptr<test::FakePlatform> platform = no_terminal_platform();
  GameVersionSite services{tc.core->config};

  LaunchRig() {
    // Put in place before the first command, so that signing in and launching both run on the same
    // platform object.
    tc.core->platform = platform;
    // Signed in the way the page does it: the stored token is protected for this user.
    auto signed_in = tc.call("login_telvar", Json{{"username", "Steve"}, {"uuid", kUuid}, {"accessToken", kToken}});
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(signed_in.ok) << signed_in.value.dump();
    EXPECT_EQ(read_file(tc.data_dir() / "auth.json")->find(kToken), std::string::npos);
  }
  // Replaces the file left by the sign-in. A failed ASSERT leaves only this helper, and the
  // calling test goes on.
  void write_auth(const Json& j) {
    fs::create_directories(tc.data_dir());
    ASSERT_TRUE(write_file(tc.data_dir() / "auth.json", j.dump()).ok());
  }
  fs::path game() const { return tc.default_game_dir; }
  // Returns once the game has been started or the launch has failed, not when the game ends. Tests
  // that look at the exit, the output or the finished log call wait_idle first.
  commands::Answer launch(Json options) { return tc.call("launch", Json{{"options", std::move(options)}}); }
  bool wait_idle() {
    // The order of the two waits counts: the event tells that the watcher is done, and the runtime
    // wait then lets the remaining output arrive. If no idle event comes within 60 seconds the
    // result is false.
    bool idle = tc.app->wait_for_event(
        [](const EmittedEvent& e) { return e.name == "launch-status" && e.payload["state"] == "idle"; }, 60s);
    tc.core->runtime->wait_idle();  // the readers drain after the watcher
    return idle;
  }
  // Expects exactly one log, so tests call it before a second accepted launch in the same rig. The
  // logs folder must already exist, or the iterator throws.
  fs::path only_log() const {
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(game() / "logs")) logs.push_back(e.path());
    EXPECT_EQ(logs.size(), 1u);
    return logs.empty() ? fs::path() : logs.front();
  }
};

// Every event but the game's output lines, compactly.
std::vector<std::string> sequence(const test::FakeApp& app) {
  // A status event becomes its state and message, such as "idle Minecraft закрыт.", and an exit
  // becomes "close 7". Output lines are dropped because their timing varies from run to run, which
  // would make exact comparison impossible.
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    if (e.name == "launch-status") {
      out.push_back(e.payload["state"].get<std::string>() + " " + e.payload["message"].get<std::string>());
    } else if (e.payload["type"] == "close") {
      out.push_back("close " + e.payload["data"].dump());
    } else if (e.payload["type"] != "data") {
      out.push_back("event " + e.payload["type"].get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> data_lines(const test::FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events_named("launch-event"))
    if (e.payload["type"] == "data") out.push_back(e.payload["data"].get<std::string>());
  return out;
}

// Gives the first list announced, or an empty one if there was none. Tests that index into it
// check the size first.
std::vector<std::string> arguments_of(const test::FakeApp& app) {
  for (const auto& e : app.events_named("launch-event"))
    if (e.payload["type"] == "arguments") return e.payload["data"].get<std::vector<std::string>>();
  return {};
}

std::vector<std::string> file_lines(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return {};
  auto lines = split(*text, '\n');
  // Text ending in a newline splits into one empty piece too many: "a\nb\n" should count as two
  // lines. Only that last piece goes, so blank lines inside the file keep their index.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string after(const std::vector<std::string>& v, const std::string& flag) {
  auto it = std::find(v.begin(), v.end(), flag);
  return (it == v.end() || it + 1 == v.end()) ? std::string("<none>") : *(it + 1);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

TEST(LaunchSequence, ColdFabricLaunchThroughTheMirror) {
  LaunchRig rig;
  // "Fabric" with a capital is accepted as Fabric, and leaving out downloadMirror selects the
  // mirror. The exit code 7 is followed from the game to the close event and to the log.
  auto a = rig.launch({{"loader", "Fabric"},
                       {"mcVersion", kVersion},
                       {"memory", 1u},
                       {"fabricLoaderVersion", kLoaderVersion},
                       {"javaArgs", "-Dgame.exit=7"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  ASSERT_TRUE(rig.wait_idle());

  // The list is compared whole, so an extra, missing or reordered status fails the test. Assets
  // announce 0% first, while libraries first report after one of two is done.
  EXPECT_EQ(sequence(*rig.tc.app), (std::vector<std::string>{
                                       "preparing Проверка Java...",
                                       "preparing Подготовка клиента...",
                                       "preparing Ресурсы: 0% (0/2)",
                                       "preparing Ресурсы: 100% (2/2)",
                                       "preparing Библиотеки: 50% (1/2)",
                                       "preparing Библиотеки: 100% (2/2)",
                                       "launching Запуск Minecraft...",
                                       "event arguments",
                                       "running Minecraft запущен.",
                                       "close 7",
                                       "idle Minecraft закрыт.",
                                   }));
  EXPECT_FALSE(rig.tc.core->launch_manager->running.load());
  // The window is hidden once for the game. The other three calls bring it back after the exit, in
  // this order.
  EXPECT_EQ(rig.tc.app->main_window->calls(), (std::vector<std::string>{"hide", "unminimize", "show", "set_focus"}));

  // The page gets the list with the UUID and the token masked; the game gets them plain.
  const auto args = arguments_of(*rig.tc.app);
  // Seven entries lead up to and include the main class, and 18 follow for the game. The plain
  // launch in the next test has 24, because it passes no javaArgs.
  ASSERT_EQ(args.size(), 25u);
  const fs::path game = rig.game();
  EXPECT_EQ(args[0], "-Xmx1G");
  // The initial heap follows the maximum down to 1G, as the JVM refuses to start with an initial
  // heap above the maximum. With the default of 4 it is 2G.
  EXPECT_EQ(args[1], "-Xms1G");
  EXPECT_EQ(args[2], "-Djava.library.path=" + (game / "natives" / kVersion).string());
  EXPECT_EQ(args[3], "-cp");
  const auto cp = split(args[4], ':');
  // Libraries come first and the client jar last. The loader's jar may be anywhere between them.
  EXPECT_EQ(cp.front(), (game / "libraries/com/telvar/helper/1.0/helper-1.0.jar").string());
  EXPECT_EQ(cp.back(), (game / "versions" / kVersion / (std::string(kVersion) + ".jar")).string());
  EXPECT_TRUE(contains(cp, (game / "libraries/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar").string()));
  EXPECT_EQ(args[5], "-Dgame.exit=7");
  EXPECT_EQ(args[6], "telvar.fabric.Knot");
  EXPECT_EQ(after(args, "--username"), "Steve");
  EXPECT_EQ(after(args, "--uuid"), "[REDACTED]");
  EXPECT_EQ(after(args, "--accessToken"), "[REDACTED]");
  EXPECT_EQ(after(args, "--userType"), "mojang");
  EXPECT_EQ(after(args, "--assetIndex"), "test-5");
  EXPECT_EQ(after(args, "--gameDir"), game.string());

  const auto data = data_lines(*rig.tc.app);
  std::vector<std::string> expected_out = {"fabric main"};
  for (size_t i = 7; i < args.size(); ++i) {
    // A masked entry is restored from the flag before it: after "--uuid" it is the UUID, otherwise
    // the token. Starting at 7 keeps i - 1 in range. The conditional yields a temporary string,
    // which the const reference keeps alive until the end of the loop body.
    const std::string& arg = args[i] == "[REDACTED]" ? (args[i - 1] == "--uuid" ? kUuid : kToken) : args[i];
    expected_out.push_back("arg " + arg);
  }
  for (const char* l : {"crlf line", "library helper-1.0", "natives true"}) expected_out.push_back(l);
  expected_out.push_back("cwd " + game.string());
  expected_out.push_back("last line");
  std::vector<std::string> out = data;
  // Error output has no fixed place among the normal lines, so it is taken out before the ordered
  // comparison and counted separately. The page gets it without the "[STDERR]" mark that the log
  // adds.
  out.erase(std::remove(out.begin(), out.end(), "stderr line"), out.end());
  EXPECT_EQ(out, expected_out);
  EXPECT_EQ(std::count(data.begin(), data.end(), "stderr line"), 1);

  // The log: header, the launch's own lines in order, then the game's lines and the end.
  const auto lines = file_lines(rig.only_log());
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], std::string(54, '='));
  EXPECT_TRUE(starts_with(lines[1], "TELVAR Launcher console | "));
  EXPECT_EQ(lines[4], "Log file: " + rig.only_log().string());
  EXPECT_TRUE(starts_with(lines[6], "[JAVA] Используется Java: /")) << lines[6];
  EXPECT_EQ(lines[7], "[CDN] Сервер загрузки: Mirror (https://mirror.example) (mirror)");
  EXPECT_EQ(lines[8], "[АРГУМЕНТЫ] java " + join(args));
  EXPECT_EQ(lines[9], "[СТАТУС] Процесс игры запущен.");
  // The first ten lines are written in a fixed order. After them the error line may fall anywhere,
  // so both sides are sorted and compared as sets that still count duplicates.
  std::vector<std::string> rest(lines.begin() + 10, lines.end());
  std::vector<std::string> expected_rest = expected_out;
  expected_rest.push_back("[STDERR] stderr line");
  expected_rest.push_back("[ИНФО] Игра закрыта. Код выхода: 7");
  std::sort(rest.begin(), rest.end());
  std::sort(expected_rest.begin(), expected_rest.end());
  EXPECT_EQ(rest, expected_rest);
  // Only the game's own output carries the token; the launch's lines never do.
  for (const auto& l : lines) {
    if (!starts_with(l, "arg ")) {
      EXPECT_EQ(l.find(kToken), std::string::npos) << l;
    }
  }

  // Everything came from the mirror; the loader's own services are never mirrored.
  EXPECT_EQ(rig.services.official_requests(), 0u);
  // Eight files are served by both sides: manifest, version file, client jar, asset index, two
  // library jars and two assets. A cold launch needs each of them at least once.
  EXPECT_GE(rig.services.mirror.request_count(), 8u);
  EXPECT_EQ(rig.services.fabric_meta.request_count(), 1u);
  EXPECT_EQ(rig.services.fabric_maven.request_count(), 1u);
  // The natives jar is unpacked into the folder that java.library.path names.
  EXPECT_TRUE(fs::is_regular_file(game / "natives" / kVersion / "libtelvar.so"));
}

TEST(LaunchSequence, OfficialPlainLaunchWithConsoleAndDefaultAccountValues) {
  LaunchRig rig;
  // The null token stands for an account without one. The game is then given "0", as its echoed
  // "arg 0" shows further down.
  rig.write_auth(Json{{"name", "Alex"}, {"uuid", "u-1"}, {"access_token", nullptr}});
  rig.tc.app->main_window = nullptr;  // no window: nothing is hidden, the watcher runs as usual
  // The leading space in the loader name is kept, so it does not match Fabric. The odd loader
  // version has a quote and a backslash to check escaping in the log, and no Fabric server is
  // asked about it.
  auto a = rig.launch({{"loader", " fabric"},
                       {"mcVersion", kVersion},
                       {"downloadMirror", "official"},
                       {"openConsole", true},
                       {"fabricLoaderVersion", "0.\"1\\"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_TRUE(rig.wait_idle());

  const auto args = arguments_of(*rig.tc.app);
  ASSERT_EQ(args.size(), 24u);
  EXPECT_EQ(args[0], "-Xmx4G");
  EXPECT_EQ(args[1], "-Xms2G");
  EXPECT_EQ(args[5], "telvar.test.Game");  // " fabric" is not Fabric
  EXPECT_EQ(after(args, "--username"), "Alex");
  // Masking depends on the flag and not on the value, so even the placeholder token is hidden from
  // the page.
  EXPECT_EQ(after(args, "--uuid"), "[REDACTED]");
  EXPECT_EQ(after(args, "--accessToken"), "[REDACTED]");
  EXPECT_EQ(after(args, "--userType"), "mojang");
  const auto data = data_lines(*rig.tc.app);
  EXPECT_TRUE(contains(data, "arg 0"));
  EXPECT_TRUE(contains(data, "arg u-1"));
  EXPECT_FALSE(contains(data, "fabric main"));

  const auto lines = file_lines(rig.only_log());
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[6], "[ЗАПУСК] loader= fabric mcVersion=1.20.1 loaderVersion=Some(\"0.\\\"1\\\\\")");
  EXPECT_TRUE(starts_with(lines[7], "[JAVA] "));
  EXPECT_EQ(lines[8], "[CDN] Сервер загрузки: Official (Mojang) (official)");
  // The starter script is written although no terminal can be opened, and the launch still
  // succeeds.
  EXPECT_TRUE(fs::exists(rig.tc.data_dir() / "console-starter.sh"));

  EXPECT_GE(rig.services.official_requests(), 8u);
  EXPECT_EQ(rig.services.mirror.request_count(), 0u);
  EXPECT_EQ(rig.services.fabric_meta.request_count() + rig.services.fabric_maven.request_count(), 0u);
  EXPECT_EQ(sequence(*rig.tc.app).back(), "idle Minecraft закрыт.");
}

TEST(LaunchSequence, OneGameAtATimeAndAWarmRelaunchMakesNoRequests) {
  LaunchRig rig;
  // The game holds until this file exists, which keeps the first launch running for as long as the
  // test needs.
  const fs::path release = rig.tc.dir / "release";
  const Json options = {{"loader", "vanilla"},
                        {"mcVersion", kVersion},
                        {"javaArgs", "-Dgame.hold=" + release.string()}};
  auto first = rig.launch(options);
  ASSERT_TRUE(first.ok) << first.value.dump();
  const fs::path log = rig.only_log();
  // The held game may still be printing: its output lines come and go as they please.
  const auto events = sequence(*rig.tc.app);
  // A lower bound only, since the held game may add lines between this reading and the next.
  const size_t log_lines = file_lines(log).size();

  auto refused = rig.launch(options);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Запуск игры уже выполняется");
  EXPECT_TRUE(rig.tc.core->launch_manager->running.load());
  EXPECT_EQ(sequence(*rig.tc.app), events);
  EXPECT_GE(file_lines(log).size(), log_lines);  // the game may still be writing, the refusal never does
  const auto lines_now = file_lines(log);
  // One header contains two such rulers, so a second header would make the count four.
  EXPECT_EQ(std::count(lines_now.begin(), lines_now.end(), std::string(54, '=')), 2);  // no second header

  ASSERT_TRUE(write_file(release, "").ok());
  ASSERT_TRUE(rig.wait_idle());
  const auto first_sequence = sequence(*rig.tc.app);
  EXPECT_EQ(std::count(first_sequence.begin(), first_sequence.end(), "event arguments"), 1);

  // Everything is in place now: the next launch is accepted and asks no server anything.
  const size_t requests = rig.services.total_requests();
  // Without this, the idle event of the first launch could satisfy the next wait before the second
  // game has finished.
  rig.tc.app->clear_events();
  // The same options work again because the release file is still there, so this game is not held.
  auto warm = rig.launch(options);
  ASSERT_TRUE(warm.ok) << warm.value.dump();
  ASSERT_TRUE(rig.wait_idle());
  EXPECT_EQ(rig.services.total_requests(), requests);
  // No progress messages appear because nothing has to be downloaded. The game is given no exit
  // code here and ends with 0.
  EXPECT_EQ(sequence(*rig.tc.app), (std::vector<std::string>{
                                       "preparing Проверка Java...",
                                       "preparing Подготовка клиента...",
                                       "launching Запуск Minecraft...",
                                       "event arguments",
                                       "running Minecraft запущен.",
                                       "close 0",
                                       "idle Minecraft закрыт.",
                                   }));
}

TEST(LaunchSequence, CloseOnLaunchExitsAndLeavesTheGameRunning) {
  LaunchRig rig;
  rig.write_auth(Json::array());  // JSON, but not an object: every account value takes its default
  const fs::path marker = rig.tc.dir / "game-finished";
  auto a = rig.launch({{"loader", "vanilla"},
                       {"mcVersion", kVersion},
                       {"closeOnLaunch", true},
                       {"javaArgs", "-Dgame.marker=" + marker.string()}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  // The exit is only recorded by the fake app, so the test can go on and look at what was left
  // behind.
  EXPECT_EQ(rig.tc.app->exit_requests(), (std::vector<int>{0}));
  const auto args = arguments_of(*rig.tc.app);
  EXPECT_EQ(after(args, "--username"), "Player");
  EXPECT_EQ(after(args, "--uuid"), "[REDACTED]");
  EXPECT_EQ(after(args, "--accessToken"), "[REDACTED]");
  EXPECT_EQ(after(args, "--userType"), "mojang");

  // The game runs to its end although the launcher let go of it and its pipes.
  ASSERT_TRUE(test::wait_for_file(marker));
  // Waiting here gives a stray watcher or reader the time to show itself. Checked earlier, the
  // absence of events would prove little.
  rig.tc.core->runtime->wait_idle();

  // No watcher: no output lines, no "close", no "idle", the window untouched, the flag kept.
  const auto seq = sequence(*rig.tc.app);
  EXPECT_EQ(seq.back(), "running Minecraft запущен.");
  EXPECT_TRUE(data_lines(*rig.tc.app).empty());
  EXPECT_TRUE(rig.tc.app->main_window->calls().empty());
  EXPECT_TRUE(rig.tc.core->launch_manager->running.load());
  // The log stops at the start of the process, because nobody reads the game's output or waits for
  // its exit code.
  EXPECT_EQ(file_lines(rig.only_log()).back(), "[СТАТУС] Процесс игры запущен.");
}

TEST(LaunchSequence, AJavaThatVanishesBeforeTheStartFailsTheLaunchAndClearsTheFlag) {
  LaunchRig rig;
  // A Java newer than any installed one that answers its version probe and then removes itself.
  const fs::path home = rig.tc.dir / "vanishing-jdk";
  fs::create_directories(home / "bin");
  // The version goes to stderr, where Java prints it, and the removal comes last so that the probe
  // still gets its answer. By the time the game is started the path no longer exists.
  ASSERT_TRUE(write_file_atomic(home / "bin" / "java",
                                "#!/bin/sh\necho 'openjdk version \"99.0.2\" 2099-01-16' >&2\nrm -f -- \"$0\"\n", 0755)
                  .ok());
  rig.platform->env_vars["JAVA_HOME"] = home.string();
  const Json options = {{"loader", "vanilla"}, {"mcVersion", kVersion}};

  auto a = rig.launch(options);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Не удалось запустить игру: " + std::string(std::strerror(ENOENT)) + " (os error 2)");
  const auto seq = sequence(*rig.tc.app);
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(seq.size(), 2u);
  EXPECT_EQ(seq[seq.size() - 2], "launching Запуск Minecraft...");
  // The arguments are announced before the process is started, so they are the last event. Neither
  // "running" nor "idle" follows a start that failed.
  EXPECT_EQ(seq.back(), "event arguments");
  EXPECT_FALSE(rig.tc.core->launch_manager->running.load());
  const auto lines = file_lines(rig.only_log());
  EXPECT_EQ(lines[6], "[JAVA] Используется Java: " + (home / "bin" / "java").string());
  EXPECT_TRUE(starts_with(lines.back(), "[АРГУМЕНТЫ] java "));

  // The next attempt is accepted at once and finds the machine's Java.
  rig.tc.app->clear_events();
  // JAVA_HOME still names the same folder, but its java is gone, so the search has to move on to
  // another one.
  auto again = rig.launch(options);
  ASSERT_TRUE(again.ok) << again.value.dump();
  ASSERT_TRUE(rig.wait_idle());
  EXPECT_EQ(sequence(*rig.tc.app).back(), "idle Minecraft закрыт.");

  // A step that throws ends the launch like a failure: the flag is free again.
  rig.platform->on_spawn = [](const platform::SpawnSpec&) -> test::FakePlatform::SpawnResult {
    throw std::runtime_error("spawn exploded");  // a step that throws instead of answering
  };
  auto thrown = rig.launch(options);
  ASSERT_FALSE(thrown.ok);
  // Only the middle of the message is checked, so the text around it may change without breaking
  // the test.
  EXPECT_NE(thrown.value.get<std::string>().find("panicked with message \"spawn exploded\""), std::string::npos)
      << thrown.value.dump();
  EXPECT_FALSE(rig.tc.core->launch_manager->running.load());
}

TEST(LaunchSequence, AccountFailures) {
  struct Case {
    std::optional<std::string> file;  // none: no auth.json
    std::string text;                 // the failure, or its beginning when it ends with "*"
  };
  // The byte 0xff cannot occur in UTF-8, and such a file is treated like a missing account.
  // Readable text that is not JSON, or has something after the object, is reported as a read error
  // instead.
  const Case cases[] = {
      {std::nullopt, "Войдите в аккаунт перед запуском игры"},
      {std::string("{\"name\": \"\xff\"}"), "Войдите в аккаунт перед запуском игры"},
      {std::string("not json"), "Ошибка чтения данных авторизации: *"},
      {std::string("{\"name\": \"x\"} trailing"), "Ошибка чтения данных авторизации: *"},
      // A token in the protected form that this user's key cannot open.
      {std::string("{\"name\": \"x\", \"access_token\": \"enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"}"),
       "Войдите в аккаунт перед запуском игры"},
  };
  for (const auto& c : cases) {
    // A bare TestCore and not a LaunchRig, whose constructor would sign in and leave an auth.json
    // behind.
    TestCore tc;
    if (c.file) {
      fs::create_directories(tc.data_dir());
      ASSERT_TRUE(write_file(tc.data_dir() / "auth.json", *c.file).ok());
    }
    // If the first failure kept the flag, the second attempt would answer "Запуск игры уже
    // выполняется" instead of the account error.
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed launch leaves the flag free
      auto a = tc.call("launch", Json::parse(R"({"options": {"loader": "fabric", "mcVersion": "1.20.1"}})"));
      ASSERT_FALSE(a.ok);
      const std::string got = a.value.get<std::string>();
      if (c.text.back() == '*') {
        EXPECT_TRUE(starts_with(got, c.text.substr(0, c.text.size() - 1))) << got;
        // The expected text still counts its "*", so the answer must have at least two characters
        // after the common beginning, which means a detail was added.
        EXPECT_GT(got.size(), c.text.size());
      } else {
        EXPECT_EQ(got, c.text);
      }
      EXPECT_FALSE(tc.core->launch_manager->running.load());
    }
    // The log was started and the Java check announced before the account was read.
    EXPECT_EQ(sequence(*tc.app),
              (std::vector<std::string>{"preparing Проверка Java...", "preparing Проверка Java..."}));
    ASSERT_TRUE(fs::exists(tc.default_game_dir / "logs"));
    // The header takes indexes 0 to 5, as the launch's own lines start at 6, so six lines show
    // that it was written in full.
    for (const auto& e : fs::directory_iterator(tc.default_game_dir / "logs"))
      EXPECT_GE(file_lines(e.path()).size(), 6u);
  }
}

TEST(LaunchSequence, RefusedOptionsTouchNothing) {
  TestCore tc;
  auto a = tc.call("launch", Json::parse(R"({"options": "fabric"})"));
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(
      a.value,
      "invalid args `options` for command `launch`: invalid type: string \"fabric\", expected struct LaunchOptions");
  auto missing = tc.call("launch", Json::object());
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `options` for command `launch`: command launch missing required key options");
  EXPECT_TRUE(tc.app->events().empty());
  // The logs folder is created by a launch that gets past its options, so its absence shows that
  // these calls stopped before any work.
  EXPECT_FALSE(fs::exists(tc.default_game_dir / "logs"));
  EXPECT_FALSE(tc.core->launch_manager->running.load());

  // Options are read before the one-launch rule: a bad call during a game says what is wrong.
  ASSERT_TRUE(tc.core->launch_manager->try_accept());
  auto during = tc.call("launch", Json::parse(R"({"options": {"loader": "x", "mcVersion": "1", "memory": -1}})"));
  EXPECT_EQ(during.value, "invalid args `options` for command `launch`: invalid value: integer `-1`, expected u32");
  // The refused call never took the flag, so it must not clear it either. Doing so would let a
  // second game start beside the running one.
  EXPECT_TRUE(tc.core->launch_manager->running.load());
}

}  // namespace
}  // namespace telvar
