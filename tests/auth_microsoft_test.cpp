// Microsoft account sign-in: the redirect listener driven by a fake browser, and the five
// exchanges against loopback fixture servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <thread>

#include "auth/callback_listener.h"
#include "auth/microsoft.h"
#include "auth/store.h"
#include "net/address.h"
#include "net/http.h"
#include "support/fake_platform.h"
#include "support/fixture_server.h"
#include "support/test_core.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::test {
namespace {

// Returns a connected blocking socket that the caller has to close, or -1 when nothing accepts on
// the port. The deadline test uses the -1 to show that the listener is gone.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{10, 0};  // a safety net against a hung test, never reached when things work
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the listener closes: everything it answered.
std::string visit_raw(uint16_t port, const std::string& request) {
  int fd = connect_loopback(port);
  // A marker instead of an empty string, so that a refused connection cannot pass for a request
  // that was closed without an answer.
  if (fd < 0) return "<connect failed>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[1024];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 means the listener closed the connection, -1 a timeout or a reset. Either way the bytes
    // received so far are the answer.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// The target goes in as written, so percent escapes reach the listener undecoded.
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// The value of `key` in the authorise address (percent-decoded).
std::string query_value(const std::string& address, const std::string& key) {
  std::string q = address.substr(address.find('?') + 1);
  for (const auto& part : split(q, '&')) {
    // The "=" belongs to the match: looking for code_challenge must not stop at
    // code_challenge_method. The first matching part wins, and an absent key gives an empty
    // string.
    if (part.rfind(key + "=", 0) == 0) return net::percent_decode(part.substr(key.size() + 1));
  }
  return "";
}

uint16_t port_of(const std::string& address) {
  std::string redirect = query_value(address, "redirect_uri");
  return static_cast<uint16_t>(std::stoi(redirect.substr(std::string("http://127.0.0.1:").size())));
}

// A browser that visits the redirect address with what `script` sends: the fake platform's
// opener, which records every address, starts the visit on a thread of its own.
class FakeBrowser : public FakePlatform {
 public:
  using Script = std::function<std::vector<std::string>(const std::string& address, uint16_t port)>;
  explicit FakeBrowser(Script script) : script_(std::move(script)) {
    on_open = [this](const std::string& address) {
      // A visit blocks until the listener closes its connection, so run inside the opener it would
      // hold up the caller. The address is captured by value because the thread outlives this
      // call. Assigning to a thread that is still joinable ends the program, so a second address
      // may be opened only after join().
      thread_ = std::thread([this, address] {
        auto answers = script_(address, port_of(address));
        // The script runs before the lock is taken; the lock covers just the handover of its
        // answers.
        std::lock_guard lk(mu_);
        answers_ = std::move(answers);
      });
    };
  }
  // The thread uses this object's members, and destroying a joinable std::thread ends the program,
  // so it has to finish first.
  ~FakeBrowser() override { join(); }

  // Can be called repeatedly, and returns at once when no visit was started.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the visit to end, so the list is complete; it is empty when no address was opened.
  std::vector<std::string> answers() {
    join();
    std::lock_guard lk(mu_);
    return answers_;
  }

 private:
  Script script_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> answers_;
};

// What a user's browser does: an icon request, a redirect with an error, a code with a wrong
// state, a spare connection that sends nothing, then the real redirect.
std::vector<std::string> typical_visit(const std::string& address, uint16_t port) {
  // The state is made afresh for each sign-in, so the script has to read it from the opened
  // address.
  std::string state = query_value(address, "state");
  std::vector<std::string> got;
  got.push_back(visit_raw(port, get("/favicon.ico")));
  // The state is right here but there is no code, so this request must not end the wait.
  got.push_back(visit_raw(port, get("/callback?error=access_denied&state=" + state)));
  got.push_back(visit_raw(port, get("/callback?code=M.WRONG&state=not-" + state)));
  got.push_back(visit_raw(port, get("/callback?code=M.NOSTATE")));
  // Stays open and silent during the real redirect, so the listener has to serve a later
  // connection while an earlier one is still pending.
  int spare = connect_loopback(port);
  // %2B stands for a plus sign, so the code the listener has to extract is M.C1+2. The extra lc
  // parameter must not disturb it.
  got.push_back(visit_raw(port, get("/callback?code=M.C1%2B2&state=" + state + "&lc=1033")));
  ::close(spare);
  return got;
}

// The shortest successful visit, and the default script of SignIn. Its single answer is what the
// failure test compares against.
std::vector<std::string> straight_visit(const std::string& address, uint16_t port) {
  return {visit_raw(port, get("/callback?code=M.CODE&state=" + query_value(address, "state")))};
}

void answer_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// The four services, each on its own loopback address, with answers that can be replaced.
struct Services {
  FixtureServer oauth{"127.0.0.2"};
  FixtureServer xbox{"127.0.0.3"};
  FixtureServer xsts{"127.0.0.4"};
  FixtureServer game{"127.0.0.5"};

  // The default answers form a chain in which each token turns up in a later request: live-token
  // in the Xbox ticket, xbl-token in the XSTS user tokens, xsts-token with uhs-1 in the game
  // login, and game-token in the profile's Authorization header. A changed value here must be
  // changed in the end-to-end expectations too.
  Services() {
    reply(oauth, "/oauth20_token.srf", 200,
          R"({"token_type":"bearer","access_token":"live-token","expires_in":86400})");
    reply(xbox, "/user/authenticate", 200, R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"uhs-1"}]}})");
    reply(xsts, "/xsts/authorize", 200, R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"uhs-1"}]}})");
    reply(game, "/authentication/login_with_xbox", 200, R"({"username":"x","access_token":"game-token"})");
    reply(game, "/minecraft/profile", 200, R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Notch","skins":[]})");
  }
  // Captures status and body by value, since the handler runs long after this call has returned.
  static void reply(FixtureServer& s, const std::string& path, int status, std::string body) {
    s.on(path, [status, body](const httplib::Request&, httplib::Response& res) { answer_json(res, status, body); });
  }
  // An answer whose body breaks off: the exchange fails after the headers.
  static void break_off(FixtureServer& s, const std::string& path) {
    s.on(path, [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        // Sends the five bytes {"a": as one chunk. Returning false then makes httplib give up
        // before the closing chunk, so the client sees an incomplete body and not just bad JSON.
        sink.write("{\"a\":", 5);
        return false;
      });
    });
  }
  // Has to run before the sign-in starts, as the addresses are taken from the configuration.
  void point(Config& c) const {
    c.microsoft.oauth = oauth.base();
    c.microsoft.user_auth = xbox.base();
    c.microsoft.xsts = xsts.base();
    c.microsoft.game_services = game.base();
  }
};

// One complete sign-in setup: a test core whose service addresses point at the fixtures and whose
// platform is the fake browser. Between construction and run() a test can still replace answers,
// limits or addresses.
struct SignIn {
  TestCore tc;
  Services services;
  std::shared_ptr<FakeBrowser> browser;

  explicit SignIn(FakeBrowser::Script script = straight_visit) {
    services.point(tc.core->config);
    browser = std::make_shared<FakeBrowser>(std::move(script));
    // Shared with the core: the login opens its address through this object, and the test asks the
    // same object afterwards what was opened and answered.
    tc.core->platform = browser;
  }
  commands::Answer run() {
    // Blocks until the command has ended. The join after it makes sure that no visit is still
    // running when the test looks at the results.
    commands::Answer a = tc.call("login_microsoft");
    browser->join();
    return a;
  }
};

TEST(AuthCallback, TakesTheCodeOnlyFromTheRedirect) {
  const std::string st = "S123";
  struct Case {
    std::string request;
    std::optional<std::string> code;
  };
  // Filler that makes a request line of more than 2100 bytes. Its code and state are right, so
  // length is the only ground for turning that case down.
  const std::string pad(2100, 'x');
  // Both values are compared after percent-decoding: S%31%323 is S, 1, 2 and a plain 3, hence
  // S123. Of a repeated parameter the first counts, so code=A&code=B gives A while
  // state=WRONG&state=S123 gives nothing. The other refusals each break one thing, such as the
  // method, the exact path, the state's length or case, the HTTP version or the line end.
  const Case cases[] = {
      {"GET /callback?code=M.ABC&state=S123&lc=1033 HTTP/1.1\r\nHost: x\r\n\r\n", "M.ABC"},
      {"GET /callback?state=S123&code=M.ABC HTTP/1.1\r\n", "M.ABC"},
      {"GET /callback?code=M%2EA%20B%2b&state=S%31%323 HTTP/1.1\r\n", "M.A B+"},
      {"GET /callback?xcode=1&code=M.ABC&state=S123 HTTP/1.1\r\n", "M.ABC"},
      {"GET /callback?code=A&code=B&state=S123 HTTP/1.0\r\n", "A"},
      {"GET /callback?xcode=M.ABC&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=M.ABC HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=M.ABC&state= HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=M.ABC&state=S1234 HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=M.ABC&state=S12 HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=M.ABC&state=s123 HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?state=WRONG&state=S123&code=A HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?error=access_denied&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt},
      {"GET /favicon.ico?code=M.ABC&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"GET /callback/x?code=M.ABC&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"GET /callbackx?code=M.ABC&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"GET /other?next=/callback?code=M.ABC&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"POST /callback?code=M.ABC&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"get /callback?code=M.ABC&state=S123 HTTP/1.1\r\n", std::nullopt},
      {"GET /callback?code=M.ABC&state=S123 HTTP/1.1", std::nullopt},
      {"GET /callback?code=M.ABC&state=S123\r\n", std::nullopt},
      {"GET /callback?code=M.ABC&state=S123 HTTP/1.1 x\r\n", std::nullopt},
      {"GET /callback?state=S123 HTTP/1.1\r\nReferer: http://h/?code=M.ABC\r\n\r\n", std::nullopt},
      {"GET /callback?code=M.ABC&state=S123&pad=" + pad + " HTTP/1.1\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Prints only the first 80 characters, so the padded case does not flood the output.
    EXPECT_EQ(auth::callback_code(c.request, st), c.code) << c.request.substr(0, 80);
  }
}

TEST(AuthMicrosoft, AddressAnswerAndChallenge) {
  MicrosoftEndpoints ms;
  std::string address = auth::authorize_address(ms, auth::redirect_uri_for(50123), "STATE", "CHALLENGE");
  // Compares the whole string, so the order of the parameters is fixed too. The redirect address
  // is percent-encoded, while the colons of the scope stay as they are.
  EXPECT_EQ(address,
            "https://login.live.com/oauth20_authorize.srf?client_id=00000000402b5328&response_type=code"
            "&scope=service::user.auth.xboxlive.com::MBI_SSL&state=STATE&code_challenge=CHALLENGE"
            "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback");
  // The example pair of the PKCE standard.
  EXPECT_EQ(auth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The answer has no Content-Length, so its end is marked by closing the connection. visit_raw
  // depends on that close to return.
  EXPECT_EQ(auth::callback_answer(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            "<!DOCTYPE html><html><body style='background:#131315;color:#87CEFA;font-family:sans-serif;display:flex;"
            "align-items:center;justify-content:center;height:100vh;'><h2>Giris basarili! Bu sekmeyi "
            "kapatabilirsiniz.</h2></body></html>");
  EXPECT_EQ(auth::callback_answer().size(), 286u);
}

TEST(AuthMicrosoft, SignsInEndToEnd) {
  SignIn s(typical_visit);
  commands::Answer a = s.run();
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The whole reply is compared, which also shows that no token is handed back to the caller.
  EXPECT_EQ(dump(a.value), R"({"username":"Notch","uuid":"069a79f444e94726a5befca90e38aaf5","type":"msa"})");

  // The browser: only the real redirect got an answer, byte for byte.
  std::vector<std::string> answers = s.browser->answers();
  ASSERT_EQ(answers.size(), 5u);
  // Empty means connected and closed without a byte; a failed connection would show its marker
  // text and fail here.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(answers[i], "") << i;
  EXPECT_EQ(answers[4], std::string(auth::callback_answer()));

  // The authorise address: fresh state and challenge, ending with the redirect address.
  ASSERT_EQ(s.browser->opened().size(), 1u);
  std::string address = s.browser->opened()[0];
  uint16_t port = port_of(address);
  std::string state = query_value(address, "state");
  std::string challenge = query_value(address, "code_challenge");
  // State and challenge are taken from the address itself, so this checks everything around them.
  // The two values get their own checks below.
  EXPECT_EQ(address, s.services.oauth.base() +
                         "/oauth20_authorize.srf?client_id=00000000402b5328&response_type=code"
                         "&scope=service::user.auth.xboxlive.com::MBI_SSL&state=" +
                         state + "&code_challenge=" + challenge +
                         "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) +
                         "%2Fcallback");
  // Each character of this alphabet carries 6 bits, so 22 characters hold 132, enough for a
  // 128-bit random value.
  EXPECT_TRUE(std::regex_match(state, std::regex("[A-Za-z0-9_-]{22,}"))) << state;

  // The token form: the decoded code, the redirect address, and the verifier of the challenge.
  auto token_reqs = s.services.oauth.requests();
  ASSERT_EQ(token_reqs.size(), 1u);
  EXPECT_EQ(token_reqs[0].method, "POST");
  EXPECT_EQ(token_reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The listener decoded the code to M.C1+2, and the form has to encode the plus again as %2B: in
  // a form body a bare plus reads as a space.
  std::string form_head =
      "client_id=00000000402b5328&code=M.C1%2B2&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
      std::to_string(port) + "%2Fcallback&code_verifier=";
  const std::string& form = token_reqs[0].body;
  // An ASSERT because the substr below throws when the form is shorter than its expected head.
  ASSERT_EQ(form.substr(0, form_head.size()), form_head) << form;
  // The verifier is the last field, so the rest of the body is its value. Its alphabet needs no
  // percent-decoding.
  std::string verifier = form.substr(form_head.size());
  // PKCE allows 43 to 128 characters; 32 random bytes in unpadded base64url give exactly 43.
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[A-Za-z0-9_-]{43,128}"))) << verifier;
  // Ties the two ends together: hashing the verifier sent to the token service must give the
  // challenge that went out earlier in the browser address.
  EXPECT_EQ(auth::pkce_challenge(verifier), challenge);

  auto xbox_reqs = s.services.xbox.requests();
  ASSERT_EQ(xbox_reqs.size(), 1u);
  EXPECT_EQ(xbox_reqs[0].path, "/user/authenticate");
  EXPECT_EQ(xbox_reqs[0].header("Content-Type"), "application/json");
  // The live token is sent with a "d=" in front. Comparing the text and not parsed JSON fixes the
  // key order as well.
  EXPECT_EQ(xbox_reqs[0].body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=live-token","SiteName":"user.auth.xboxlive.com"},)"
            R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  auto xsts_reqs = s.services.xsts.requests();
  ASSERT_EQ(xsts_reqs.size(), 1u);
  EXPECT_EQ(xsts_reqs[0].path, "/xsts/authorize");
  EXPECT_EQ(xsts_reqs[0].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},)"
                               R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
  auto game_reqs = s.services.game.requests();
  ASSERT_EQ(game_reqs.size(), 2u);
  EXPECT_EQ(game_reqs[0].method, "POST");
  EXPECT_EQ(game_reqs[0].path, "/authentication/login_with_xbox");
  // Joins the user hash and the XSTS token with a semicolon, so both must have come out of the
  // earlier answers.
  EXPECT_EQ(game_reqs[0].body, R"({"identityToken":"XBL3.0 x=uhs-1;xsts-token"})");
  EXPECT_EQ(game_reqs[1].method, "GET");
  EXPECT_EQ(game_reqs[1].path, "/minecraft/profile");
  EXPECT_EQ(game_reqs[1].header("Authorization"), "Bearer game-token");
  EXPECT_EQ(game_reqs[1].body, "");
  for (const auto& r : {token_reqs[0], xbox_reqs[0], xsts_reqs[0], game_reqs[0], game_reqs[1]}) {
    EXPECT_EQ(r.header("User-Agent"), "") << r.path;
  }

  // The stored account: the typed shape, the game token sealed, a fresh client token.
  std::string text = *read_file(s.tc.data_dir() / "auth.json");
  auto stored = auth::parse_auth_data(text);
  ASSERT_TRUE(stored.ok()) << text;
  EXPECT_EQ(stored->name, "Notch");
  EXPECT_EQ(stored->uuid, "069a79f444e94726a5befca90e38aaf5");
  ASSERT_TRUE(stored->client_token.has_value());
  // The form of a random UUID: the 4 is the version, and 8, 9, a or b carries the variant bits.
  EXPECT_TRUE(std::regex_match(*stored->client_token,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The answer has two layers: it may hold no result at all, and the result may be a failure.
  // Hence the two checks and the double dereference below.
  auto opened = s.tc.core->protector->unprotect(*stored->access_token);
  ASSERT_TRUE(opened.has_value() && opened->ok());
  EXPECT_EQ(**opened, "game-token");
  // The sealed token and the client token differ from run to run, so they are taken from the
  // parsed file. All else is fixed to the byte: key order, indentation, no final newline, and
  // user_properties as the string "{}", not an object.
  EXPECT_EQ(text,
            "{\n  \"access_token\": \"" + *stored->access_token + "\",\n  \"client_token\": \"" +
                *stored->client_token +
                "\",\n  \"uuid\": \"069a79f444e94726a5befca90e38aaf5\",\n  \"name\": \"Notch\",\n"
                "  \"user_properties\": \"{}\",\n  \"meta\": {\n    \"type\": \"msa\",\n    \"demo\": false\n  }\n}");
  EXPECT_EQ(dump(s.tc.call("get_account").value),
            R"({"username":"Notch","uuid":"069a79f444e94726a5befca90e38aaf5","type":"msa"})");
}

TEST(AuthMicrosoft, EachStepFailsWithItsOwnText) {
  // The exchanges in the order they run. A case spoils one of them and leaves the others at their
  // good defaults, so the sign-in gets exactly that far.
  enum Step { Token, Xbox, Xsts, Login, Profile };
  struct Case {
    Step step;
    int status;
    std::string body;  // "<break>": the body breaks off
    std::string text;  // the whole text, or its start when it ends with ": "
  };
  // The closing quote and brace are missing, so parsing fails. The marker text inside would show
  // up if an error message quoted the body.
  const std::string cut_json = R"({"access_token":"secret-in-body","Token":"secret-in-body)";
  // The expected text follows the body, not the status: a 400, 401 or 404 with readable JSON ends
  // in the missing-field text, and a 502 with HTML ends in the JSON error. The xui cases try an
  // empty list, an object in place of the list, a number as uhs and no claims at all, and all give
  // the same text.
  const Case cases[] = {
      {Token, 400, R"({"error":"invalid_grant","error_description":"secret-in-body"})", "live access token bulunamadi"},
      {Token, 200, R"({"access_token":5})", "live access token bulunamadi"},
      {Token, 200, cut_json, "live token json hatasi: "},
      {Token, 502, "<html>secret-in-body</html>", "live token json hatasi: "},
      {Token, 200, "<break>", "live token istegi basarisiz: "},
      {Xbox, 200, R"({"DisplayClaims":{"xui":[{"uhs":"u"}]}})", "xbox token bulunamadi"},
      {Xbox, 200, R"({"Token":"t","DisplayClaims":{"xui":[]}})", "xbox uhs bulunamadi"},
      {Xbox, 200, R"({"Token":"t","DisplayClaims":{"xui":{"uhs":"u"}}})", "xbox uhs bulunamadi"},
      {Xbox, 200, R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":7}]}})", "xbox uhs bulunamadi"},
      {Xbox, 200, R"({"Token":"t"})", "xbox uhs bulunamadi"},
      {Xbox, 200, cut_json, "xbox json hatasi: "},
      {Xbox, 200, "<break>", "xbox auth basarisiz: "},
      {Xsts, 401, R"({"Identity":"0","XErr":2148916233,"Message":"secret-in-body"})", "xsts token bulunamadi"},
      {Xsts, 200, cut_json, "xsts json hatasi: "},
      {Xsts, 200, "<break>", "xsts istegi basarisiz: "},
      {Login, 200, R"({"error":"secret-in-body"})", "mc access token alinamadi"},
      {Login, 200, cut_json, "mc auth json hatasi: "},
      {Login, 200, "<break>", "mc login basarisiz: "},
      {Profile, 404, R"({"error":"NOT_FOUND","errorMessage":"secret-in-body"})", "minecraft kullanici adi bulunamadi"},
      {Profile, 200, R"({"name":"Notch"})", "minecraft uuid bulunamadi"},
      {Profile, 200, R"({"name":"Notch","id":5})", "minecraft uuid bulunamadi"},
      {Profile, 200, R"({"id":"abc","name":null})", "minecraft kullanici adi bulunamadi"},
      {Profile, 200, cut_json, "mc profile json hatasi: "},
      {Profile, 200, "<break>", "mc profile istegi basarisiz: "},
  };
  for (const auto& c : cases) {
    SignIn s;
    // Stores an offline account first, so there is a file that a failed sign-in could damage.
    ASSERT_TRUE(s.tc.call("login_offline", Json{{"username", "Steve"}}).ok);
    std::string before = *read_file(s.tc.data_dir() / "auth.json");
    FixtureServer* server = nullptr;
    std::string path;
    // Login and Profile share one server and differ only in the path, so spoiling one leaves the
    // other's answer in place.
    switch (c.step) {
      case Token: server = &s.services.oauth, path = "/oauth20_token.srf"; break;
      case Xbox: server = &s.services.xbox, path = "/user/authenticate"; break;
      case Xsts: server = &s.services.xsts, path = "/xsts/authorize"; break;
      case Login: server = &s.services.game, path = "/authentication/login_with_xbox"; break;
      case Profile: server = &s.services.game, path = "/minecraft/profile"; break;
    }
    if (c.body == "<break>") {
      Services::break_off(*server, path);
    } else {
      Services::reply(*server, path, c.status, c.body);
    }
    commands::Answer a = s.run();
    ASSERT_FALSE(a.ok) << c.text;
    std::string got = a.value.get<std::string>();
    // A trailing ": " marks a text that goes on with details from a lower layer. Those may vary,
    // so only the start is fixed and the rest must not be empty.
    if (ends_with(c.text, ": ")) {
      EXPECT_EQ(got.substr(0, c.text.size()), c.text) << got;
      EXPECT_GT(got.size(), c.text.size()) << got;
    } else {
      EXPECT_EQ(got, c.text);
    }
    // Covers the marker in the spoiled bodies, the tokens of the earlier steps and the
    // authorisation code: none of them may leak into a message shown to the user.
    for (const char* secret : {"secret-in-body", "live-token", "xbl-token", "xsts-token", "game-token", "M.CODE"}) {
      EXPECT_EQ(got.find(secret), std::string::npos) << got;
    }
    // The browser was answered before the exchanges; the stored account is untouched.
    EXPECT_EQ(s.browser->answers(), std::vector<std::string>{std::string(auth::callback_answer())});
    EXPECT_EQ(*read_file(s.tc.data_dir() / "auth.json"), before) << c.text;
  }
}

TEST(AuthMicrosoft, UnreachableTokenServiceAndBrowserFailures) {
  {
    SignIn s;
    // No fixture listens on this address, so the connection itself fails and there is no answer to
    // parse.
    s.tc.core->config.microsoft.oauth = "http://127.0.0.6:1";
    commands::Answer a = s.run();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>().rfind("live token istegi basarisiz: ", 0), 0u) << a.value.dump();
  }
  {
    SignIn s;
    s.browser->opener_failure = "xdg-open: no handler";
    commands::Answer a = s.run();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(), "tarayici acilamadi: xdg-open: no handler");
    // Without an opened browser there is no code, so the token service must not be called.
    EXPECT_EQ(s.services.oauth.request_count(), 0u);
  }
}

// A sign-in abandoned in the browser ends at the wait's deadline; requests without the right
// code do not end it sooner and get no answer.
TEST(AuthMicrosoft, AbandonedSignInEndsAtTheDeadline) {
  SignIn s([](const std::string& address, uint16_t port) {
    std::string state = query_value(address, "state");
    return std::vector<std::string>{visit_raw(port, get("/callback?error=access_denied&state=" + state)),
                                    visit_raw(port, get("/callback?code=M.X&state=bad"))};
  });
  // Long enough for both visits on a busy machine; the test waits it out.
  s.tc.core->config.limits.ms_wait = std::chrono::seconds(10);
  // Gives the abandoned sign-in an account to leave alone; the type check near the end looks for
  // it.
  ASSERT_TRUE(s.tc.call("login_offline", Json{{"username", "Steve"}}).ok);
  commands::Answer a = s.run();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>(), "oauth authorization code alinamadi");
  // Two empty strings: both requests reached the listener and were closed without an answer.
  EXPECT_EQ(s.browser->answers(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(s.services.oauth.request_count(), 0u);
  EXPECT_EQ(s.tc.call("get_account").value["type"], "offline");
  // The listener is gone once the command has ended.
  EXPECT_EQ(connect_loopback(port_of(s.browser->opened()[0])), -1);
}

// A connection that never sends its request is dropped after the read limit, and the wait goes
// on; a request sent in two pieces (which may arrive in two reads) is still served.
TEST(AuthMicrosoft, SlowAndSilentConnections) {
  SignIn s([](const std::string& address, uint16_t port) {
    std::string state = query_value(address, "state");
    std::vector<std::string> got;
    // Silent: the listener closes it when its read limit is up.
    int silent = connect_loopback(port);
    char c;
    got.push_back(::recv(silent, &c, 1, 0) == 0 ? "closed" : "not closed");
    ::close(silent);
    // In pieces: the request line goes out in two sends.
    int fd = connect_loopback(port);
    // The first ten bytes are "GET /callb", so the first piece ends inside the path and the
    // listener has to keep it until the rest arrives.
    std::string req = get("/callback?code=M.PIECES&state=" + state);
    ::send(fd, req.data(), 10, MSG_NOSIGNAL);
    ::send(fd, req.data() + 10, req.size() - 10, MSG_NOSIGNAL);
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    got.push_back(answer);
    return got;
  });
  // The silent connection is closed after it; the two sends of the other fall well within it.
  s.tc.core->config.limits.ms_read = std::chrono::seconds(10);
  commands::Answer a = s.run();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(s.browser->answers(), (std::vector<std::string>{"closed", std::string(auth::callback_answer())}));
  auto form = s.services.oauth.requests().at(0).body;
  // The & on both sides makes this match the whole field, so a code cut short or run together with
  // other bytes would fail.
  EXPECT_NE(form.find("&code=M.PIECES&"), std::string::npos) << form;
}

// Local connections that connect and send nothing cannot take every place: the oldest idle one
// gives way, and the browser's redirect that comes after them is still answered.
TEST(AuthCallback, IdleConnectionsGiveWayToTheRedirect) {
  // Drives the listener directly, without the login command, so the test can choose the state and
  // both limits itself.
  auto listener = auth::CallbackListener::open();
  ASSERT_TRUE(listener.ok()) << listener.error();
  const uint16_t port = (*listener)->port();
  // Result<std::string> has no default constructor, so it starts as a failure that would be
  // reported if the waiter never stored its outcome. The variable is read only after the join.
  Result<std::string> code = fail("not run");
  // Captures locals by reference, so it must be joined before they go away. No ASSERT may stand
  // between here and the join: its early return would destroy a joinable thread and end the
  // program.
  std::thread waiter([&] {
    // Limits far beyond the test: only giving way lets the redirect in.
    code = (*listener)->wait_for_code("S123", std::chrono::seconds(120),
                                      std::chrono::steady_clock::now() + std::chrono::seconds(30));
  });
  std::vector<int> idle;
  // The sockets are kept open, so the listener cannot get its places back through clients hanging
  // up. This loop finishes before the redirect connects, which makes all twenty older than it.
  for (int i = 0; i < 20; ++i) idle.push_back(connect_loopback(port));
  std::string answer = visit_raw(port, get("/callback?code=M.IDLE&state=S123"));
  waiter.join();
  EXPECT_EQ(answer, auth::callback_answer());
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, "M.IDLE");
  // Every idle connection was closed without an answer: given way, or at the end of the wait.
  for (int fd : idle) {
    ASSERT_GE(fd, 0);
    char c;
    // 0 is an orderly close without data. A byte received would give 1, and a connection left open
    // would run into the timeout and give -1.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
}

}  // namespace
}  // namespace telvar::test
