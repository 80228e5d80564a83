/*
 * Drives two launcher commands through TestCore against servers on loopback: installing an update
 * and fetching an image as a data address. An install passes from the address check through
 * download and digest to saving, starting and the exit request, and the tests break that chain at
 * one step after another to see which text comes back and what is left on disk. The https tests
 * share one certificate, while core, server and settings are made anew for each test. The image
 * fetch, by contrast, takes plain http and passes on error pages too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "launch/state.h"
#include "support/fixture_server.h"
#include "support/settings_fixtures.h"
#include "support/test_core.h"
#include "support/wait.h"
#include "update/launcher_update.h"
#include "util/digest.h"
#include "util/text.h"

namespace telvar::test {
namespace {

// This one name feeds the certificate, the address pins and the test addresses. The address in
// capitals in the first fetch test spells it out by hand and must change with it.
const std::string kHost = "updates.telvar.test";

// installer() in the fixture below builds the Linux form of this name by hand, so a change here
// has to be made there too.
TEST(InstallerFile, NameCarriesTheProcessIdAndTheSystemsSuffix) {
  EXPECT_EQ(update::installer_file_name(platform::windows_profile(), 4242), "TELVAR-Launcher-Update-4242.exe");
  EXPECT_EQ(update::installer_file_name(platform::linux_profile(), 4242), "TELVAR-Launcher-Update-4242");
}

// The community site over https on loopback: a certificate for kHost made here, trusted through
// the update client's CA setting, and kHost pinned to 127.0.0.1.
class LauncherUpdate : public ::testing::Test {
 protected:
  // Holds one key and certificate for the whole suite. cert() and key() follow this pointer, so
  // they work only between SetUpTestSuite and TearDownTestSuite.
  static inline TempDir* tls_dir = nullptr;
  static fs::path cert() { return *tls_dir / "cert.pem"; }
  static fs::path key() { return *tls_dir / "key.pem"; }

  static void SetUpTestSuite() {
    tls_dir = new TempDir;
    platform::Platform p;
    // The certificate signs itself, so one file serves the server as its certificate and the
    // client as its CA. -nodes leaves the key without a passphrase, and subjectAltName carries the
    // name that is compared with the address.
    auto r = p.run_captured("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes", "-keyout", key().string(), "-out", cert().string(), "-days", "7",
                                        "-subj", "/CN=" + kHost, "-addext", "subjectAltName=DNS:" + kHost});
    ASSERT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : r.error());
  }
  static void TearDownTestSuite() {
    delete tls_dir;
    tls_dir = nullptr;
  }

  TestCore tc;
  FixtureServer site{"127.0.0.1", cert().string(), key().string()};
  int closed_port = 0;

  void SetUp() override {
    closed_port = FixtureServer("127.0.0.1").port();  // nothing listens there any more
    auto& c = tc.core->config.community;
    c.site = "https://" + kHost;
    c.update_ca_file = cert().string();
    // A pin covers one host and port pair, so the closed port needs its own; without it that case
    // would fail at looking up the name and not at connecting.
    c.update_resolve = {kHost + ":" + std::to_string(site.port()) + ":127.0.0.1",
                        kHost + ":" + std::to_string(closed_port) + ":127.0.0.1"};
  }

  std::string at(const std::string& path, int port = 0) const {
    return "https://" + kHost + ":" + std::to_string(port ? port : site.port()) + path;
  }
  // The command runs inside the test process, so its process id is this one's. temp_dir is read at
  // each call, so the path moves when a test changes that setting.
  fs::path installer() const {
    return tc.core->config.folders.temp_dir / ("TELVAR-Launcher-Update-" + std::to_string(::getpid()));
  }
  commands::Answer install(const std::string& url, const Json& expected = Json()) {
    Json args = {{"url", url}};
    // A null leaves the argument out altogether, while a text of blanks is still sent; both have
    // to work.
    if (!expected.is_null()) args["expectedSha256"] = expected;
    return tc.call("install_launcher_update", args);
  }
};

TEST_F(LauncherUpdate, OnlyHttpsFromTheTrustedHostIsFetched) {
  const std::string port = std::to_string(site.port());
  const std::string untrusted = "Обновление отклонено: недоверенный источник загрузки";
  const std::pair<std::string, std::string> cases[] = {
      {"plain words", "Некорректная ссылка на обновление"},
      {"", "Некорректная ссылка на обновление"},
      {"http://" + kHost + ":" + port + "/installer", untrusted},
      {"https://www." + kHost + ":" + port + "/installer", untrusted},
      {"https://" + kHost + ".:" + port + "/installer", untrusted},
      {"https://2130706433:" + port + "/installer", untrusted},
      {"https://127.0.0.1:" + port + "/installer", untrusted},
      {"https://" + kHost + ".evil.test:" + port + "/installer", untrusted},
      {"https://" + kHost + "@evil.test:" + port + "/installer", untrusted},
      {"ftp://" + kHost + "/installer", untrusted},
      {"file:///etc/passwd", "Некорректная ссылка на обновление"},  // no host: not an address here
  };
  for (const auto& [url, text] : cases) {
    commands::Answer a = install(url);
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.value, text) << url;
  }
  // The refusal has to come before any connection: the site saw no request at all.
  EXPECT_EQ(site.request_count(), 0u);

  // Scheme and host in capitals, a port and a query pass the check (the 404 shows the request).
  for (const auto& url : {"HTTPS://UPDATES.TELVAR.TEST:" + port + "/missing", at("/missing?v=2&os=linux")}) {
    commands::Answer a = install(url);
    EXPECT_EQ(a.value, "Сервер вернул ошибку HTTP 404 Not Found") << url;
  }
  EXPECT_EQ(site.count("/missing"), 2u);
  EXPECT_TRUE(tc.app->exit_requests().empty());
}

TEST_F(LauncherUpdate, EachFailingStepAnswersItsTextAndWritesNothing) {
  FixtureServer other("127.0.0.2");
  other.serve("/installer", "#!/bin/sh\n");
  site.serve("/installer", "#!/bin/sh\nexit 0\n");
  site.serve("/empty", "");
  site.serve("/teapot", "short and stout", "text/plain", 418);
  site.serve("/odd", "?", "text/plain", 599);
  site.on("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("0123456789", 10);
      return false;  // the connection drops after ten of the thousand bytes
    });
  });
  site.on("/to-other-host",
          [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.base() + "/installer", 302); });
  // Same host and port, but plain http: a redirect has to pass the scheme check as well as the
  // host check.
  site.on("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://" + kHost + ":" + std::to_string(site.port()) + "/installer", 302);
  });

  struct Case {
    std::string url;
    Json expected;
    std::string text;
    bool prefix_only;  // the client's own text follows
  };
  // The wording tells the stages apart: a refused connection or redirect reads "Ошибка загрузки
  // обновления", while a body that breaks off reads "Не удалось скачать установщик". A digest as
  // short as "abc" counts as a mismatch and doesn't switch the check off.
  const Case cases[] = {
      {at("/teapot"), Json(), "Сервер вернул ошибку HTTP 418 I'm a teapot", false},
      {at("/odd"), Json(), "Сервер вернул ошибку HTTP 599 <unknown status code>", false},
      {at("/empty"), Json(), "Получен пустой файл установщика", false},
      {at("/installer"), std::string(64, '0'), "Контрольная сумма установщика не совпала", false},
      {at("/installer"), "abc", "Контрольная сумма установщика не совпала", false},
      {at("/cut"), Json(), "Не удалось скачать установщик: ", true},
      {at("/to-other-host"), Json(), "Ошибка загрузки обновления: redirect refused: " + other.base() + "/installer",
       false},
      {at("/to-http"), Json(), "Ошибка загрузки обновления: redirect refused: http://", true},
      {at("/installer", closed_port), Json(), "Ошибка загрузки обновления: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    commands::Answer a = install(c.url, c.expected);
    ASSERT_FALSE(a.ok);
    const std::string text = a.value.get<std::string>();
    if (c.prefix_only) {
      EXPECT_TRUE(starts_with(text, c.text)) << text;
      EXPECT_GT(text.size(), c.text.size()) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(installer())));
  }
  EXPECT_EQ(other.request_count(), 0u);

  // A certificate that nobody vouches for.
  tc.core->config.community.update_ca_file.clear();
  // The CA setting was changed on a live core, so this passes only if the setting is read for each
  // install.
  commands::Answer a = install(at("/installer"));
  EXPECT_TRUE(starts_with(a.value.get<std::string>(), "Ошибка загрузки обновления: ")) << a.value;
  EXPECT_TRUE(tc.app->exit_requests().empty());
}

TEST_F(LauncherUpdate, TricklingOrOversizedInstallerEnds) {
  // The total limit is far away: the rate floor ends an installer that barely moves, and the cap
  // one that goes on beyond any installer's size.
  auto& limits = tc.core->config.limits;
  // Ten minutes, far beyond the 60 seconds allowed below, so it can't be what ends either
  // download.
  limits.update_total = std::chrono::milliseconds(600000);
  limits.low_speed_bytes = 1024;
  limits.low_speed_window = std::chrono::seconds(2);
  limits.update_max_bytes = 1 << 20;
  site.on("/trickle", test::slow_body_handler(true));
  site.on("/endless", test::endless_body_handler());
  for (const char* path : {"/trickle", "/endless"}) {
    SCOPED_TRACE(path);
    auto started = std::chrono::steady_clock::now();
    commands::Answer a = install(at(path));
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(starts_with(a.value.get<std::string>(), "Не удалось скачать установщик: ")) << a.value;
    // Staying under 60 seconds shows that the client gave up by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // the server's own end is 90 s
    EXPECT_FALSE(fs::exists(fs::symlink_status(installer())));
  }
  EXPECT_TRUE(tc.app->exit_requests().empty());
}

TEST_F(LauncherUpdate, SavingOrStartingFailsAfterTheChecks) {
  // Blanks only: no digest check.
  site.serve("/not-a-program", "no interpreter line\n");
  commands::Answer a = install(at("/not-a-program"), " \t ");
  // The file is already saved when starting it fails, as the system finds neither a program format
  // nor a #! line; the launcher is then not asked to exit.
  EXPECT_EQ(a.value, "Не удалось запустить установщик: Exec format error (os error 8)");
  EXPECT_EQ(read_bytes(installer()), "no interpreter line\n");  // left behind

  tc.core->config.folders.temp_dir = tc.dir / "no-such-folder";
  a = install(at("/not-a-program"));
  EXPECT_EQ(a.value, "Не удалось сохранить установщик: No such file or directory (os error 2)");
  EXPECT_TRUE(tc.app->exit_requests().empty());
}

TEST_F(LauncherUpdate, SuccessSavesAndStartsTheInstallerThenEndsTheLauncher) {
  const fs::path marker = tc.dir / "installer-ran";
  // The script writes its argument count under a .part name and then renames it, so the marker
  // never appears half written. The single quotes keep blanks in the folder's path from splitting
  // it.
  const std::string body = "#!/bin/sh\nprintf '%s' \"$#\" > '" + marker.string() + ".part' && mv '" + marker.string() +
                           ".part' '" + marker.string() + "'\n";
  site.serve("/releases/TELVAR-Setup", body);
  site.on("/latest", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/releases/TELVAR-Setup", 302);  // on the trusted host: followed
  });
  // Whatever stands under the installer's name is replaced, never written through.
  write_bytes(tc.dir / "victim", "keep");
  fs::create_symlink(tc.dir / "victim", installer());

  commands::Answer a = install(at("/latest"), "  " + sha256_hex(body) + "\n");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json(nullptr));
  EXPECT_EQ(tc.app->exit_requests(), std::vector<int>{0});

  EXPECT_FALSE(fs::is_symlink(installer()));
  EXPECT_EQ(read_bytes(installer()), body);
  // Read, write and run for the owner and nothing for anyone else; the mask leaves out bits beyond
  // the nine permission bits.
  EXPECT_EQ(fs::status(installer()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_bytes(tc.dir / "victim"), "keep");
  auto reqs = site.requests();
  // The redirect makes two requests, /latest and then the file, and the second still carries the
  // launcher's User-Agent.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("User-Agent"), "TELVARLauncher/1.0");

  // The installer runs on its own; wait until it has said so (with no arguments).
  EXPECT_TRUE(wait_for_file(marker));
  EXPECT_EQ(read_bytes(marker), "0");
}

TEST_F(LauncherUpdate, DigestInCapitalsWithBlanksAround) {
  const std::string body = "#!/bin/sh\nexit 0\n";
  site.serve("/installer", body);
  std::string upper = sha256_hex(body);
  // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
  // the cast to unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  commands::Answer a = install(at("/installer"), "\t" + upper + "  ");
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(tc.app->exit_requests(), std::vector<int>{0});
}

TEST_F(LauncherUpdate, RefusedWhileALaunchOrItsGameRuns) {
  const std::string body = "#!/bin/sh\nexit 0\n";
  site.serve("/installer", body);
  // A launch under way (or its game running): refused before anything is fetched.
  tc.core->launch_manager->running = true;
  commands::Answer a = install(at("/installer"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Обновление отклонено: игра запущена или запускается");
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(tc.app->exit_requests().empty());

  // A launch accepted while the installer downloads: the installer is saved but not started.
  tc.core->launch_manager->running = false;
  // The flag flips inside the server's answer, after the first check has passed and before the
  // installer is started, so only a second check after the download can catch it. body is captured
  // by copy, so the handler doesn't depend on the local variable's lifetime.
  site.on("/installer-then-launch", [this, body](const httplib::Request&, httplib::Response& res) {
    tc.core->launch_manager->running = true;
    res.set_content(body, "application/octet-stream");
  });
  a = install(at("/installer-then-launch"));
  EXPECT_EQ(a.value, "Обновление отклонено: игра запущена или запускается");
  EXPECT_TRUE(tc.app->exit_requests().empty());

  // Once the game has ended the same install goes ahead.
  tc.core->launch_manager->game_ended();
  a = install(at("/installer"));
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(tc.app->exit_requests(), std::vector<int>{0});
}

struct ImageFetch : ::testing::Test {
  TestCore tc;
  FixtureServer images{"127.0.0.1"};
  commands::Answer fetch(const std::string& url) { return tc.call("fetch_image_base64", {{"url", url}}); }
};

TEST_F(ImageFetch, AnyAnswerBecomesAPngDataAddress) {
  // The length is given because the bytes contain NULs; without it the string would stop after
  // eight.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  images.serve("/skin.png", png, "image/png");
  // Status and content type play no part: the 404 page is encoded like a picture and still
  // labelled image/png.
  images.serve("/missing.png", "<html>Not here</html>", "text/html", 404);
  images.serve("/empty.png", "", "image/png");
  // 8 << 20 is 8388608 bytes, exactly the limit, and still passes; the next test sends one byte
  // more.
  images.serve("/exact.png", std::string(8u << 20, 'x'), "image/png");
  images.on("/moved.png", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/skin.png", 301); });
  const std::pair<std::string, std::string> cases[] = {
      {"/skin.png", "iVBORw0KGgoAAAANSUhEUg=="},
      {"/missing.png", base64_encode("<html>Not here</html>")},
      {"/empty.png", ""},
      {"/moved.png", "iVBORw0KGgoAAAANSUhEUg=="},
      {"/exact.png", base64_encode(std::string(8u << 20, 'x'))},
  };
  for (const auto& [path, encoded] : cases) {
    commands::Answer a = fetch(images.base() + path);
    ASSERT_TRUE(a.ok) << path << ": " << a.value;
    // EXPECT_TRUE keeps a failure from printing both texts, which for /exact.png run to about 11
    // million characters each.
    EXPECT_TRUE(a.value == "data:image/png;base64," + encoded) << path;
  }
  EXPECT_EQ(images.requests()[0].header("User-Agent"), "");
}

TEST_F(ImageFetch, OnlyHttpAndHttpsAndNothingOversized) {
  images.serve("/huge.png", std::string((8u << 20) + 1, 'x'), "image/png");
  images.on("/to-file",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd", 302); });
  // The client's own texts.
  const std::pair<std::string, std::string> refused[] = {
      {"file:///etc/passwd", "Unsupported protocol"},
      {"FILE:///etc/passwd", "Unsupported protocol"},
      {images.base() + "/to-file", "Unsupported protocol"},
      {"gopher://127.0.0.1:" + std::to_string(images.port()) + "/", "Unsupported protocol"},
      {"not an address", "URL using bad/illegal format"},
  };
  for (const auto& [url, text] : refused) {
    commands::Answer a = fetch(url);
    ASSERT_FALSE(a.ok) << url;
    EXPECT_TRUE(starts_with(a.value.get<std::string>(), text)) << url << ": " << a.value;
  }
  // One byte over the limit fails the whole fetch; no cut-off picture is returned.
  commands::Answer a = fetch(images.base() + "/huge.png");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "response body larger than 8388608 bytes");
}

}  // namespace
}  // namespace telvar::test
