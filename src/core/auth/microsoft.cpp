/*
 * Signs a user in through the system browser and turns the result into a stored account.
 * login_microsoft opens the loopback listener, sends the browser to the authorise address and
 * waits for the code; exchange then trades that code through a chain of requests, each needing a
 * value from the answer before it. The redirect address, state and PKCE verifier are made once per
 * sign-in and must stay the same from the browser step to the first exchange. Any failed step ends
 * the sign-in with its own text, and auth.json is touched only after the last one succeeds.
 */
#include "auth/microsoft.h"

#include <chrono>

#include "auth/callback_listener.h"
#include "core.h"
#include "net/address.h"
#include "net/http.h"
#include "platform/platform.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/text.h"

namespace telvar::auth {
namespace {

// The reader's message without the excerpt of the input it quotes: an answer's body (and the
// tokens in it) never goes into a failure text.
std::string json_error_text(const std::string& error) {
  // For example, "bad value; last read: xyz" becomes "bad value"; a message without the marker is
  // returned whole.
  size_t cut = error.find("; last read:");
  return cut == std::string::npos ? error : error.substr(0, cut);
}

// One exchange's answer as JSON: `sent` and `parsed` name the step's two failure texts. The HTTP
// status is not looked at; an error answer counts by its body.
Result<Json> answer_json(const net::Outcome& out, const char* sent, const char* parsed) {
  // Only a request that brought no usable answer fails here. An error answer with a JSON body
  // passes, and is caught when text_at finds the expected key missing.
  if (!out.ok()) return fail(std::string(sent) + ": " + out.error_text());
  auto j = parse_json(out.response.body);
  if (!j) return fail(std::string(parsed) + ": " + json_error_text(j.error()));
  return j;
}

Result<std::string> text_at(const Json& obj, std::string_view key, const char* missing) {
  if (auto v = json_text(obj, key)) return std::move(*v);
  return fail(missing);
}

// DisplayClaims.xui[0].uhs
std::optional<std::string> user_hash(const Json& answer) {
  // Each level is checked before the next is entered, so a missing object, an empty array or a
  // first entry that is not an object gives none. Later entries of the array are ignored.
  const Json* claims = json_object(answer, "DisplayClaims");
  const Json* xui = claims ? json_array(*claims, "xui") : nullptr;
  if (!xui || xui->empty() || !(*xui)[0].is_object()) return std::nullopt;
  return json_text((*xui)[0], "uhs");
}

struct Player {
  std::string name;
  std::string id;
  std::string access_token;
};

// Runs five requests in a fixed order: live token, Xbox token and user hash, XSTS token, game
// token, profile. The first failure returns at once, so a Player always has all three fields taken
// from answers.
Result<Player> exchange(const Core& core, const std::string& code, const std::string& redirect_uri,
                        const std::string& verifier) {
  const MicrosoftEndpoints& ms = core.config.microsoft;
  net::ClientOptions opts;
  opts.connect_timeout = core.config.limits.ms_connect;
  opts.total_timeout = core.config.limits.ms_total;
  net::Client client(opts);

  // OAuth requires redirect_uri to be the one used in the authorise address. The server hashes
  // code_verifier and compares it with the challenge sent there, so both must come from the same
  // sign-in.
  auto live_out = client.post_form(ms.oauth + "/oauth20_token.srf", {{"client_id", ms.client_id},
                                                                     {"code", code},
                                                                     {"grant_type", "authorization_code"},
                                                                     {"redirect_uri", redirect_uri},
                                                                     {"code_verifier", verifier}});
  TRY(Json live, answer_json(live_out, "live token istegi basarisiz", "live token json hatasi"));
  TRY(std::string live_token, text_at(live, "access_token", "live access token bulunamadi"));

  Json xbl_body = {{"Properties",
                    {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + live_token}, {"SiteName", ms.user_auth_host}}},
                   {"RelyingParty", "http://" + ms.auth_domain},
                   {"TokenType", "JWT"}};
  auto xbl_out = client.post_json(ms.user_auth + "/user/authenticate", dump_sorted(xbl_body));
  TRY(Json xbl, answer_json(xbl_out, "xbox auth basarisiz", "xbox json hatasi"));
  TRY(std::string xbl_token, text_at(xbl, "Token", "xbox token bulunamadi"));
  auto uhs = user_hash(xbl);
  if (!uhs) return fail("xbox uhs bulunamadi");

  Json xsts_body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({xbl_token})}}},
                    {"RelyingParty", "rp://" + ms.game_services_host + "/"},
                    {"TokenType", "JWT"}};
  auto xsts_out = client.post_json(ms.xsts + "/xsts/authorize", dump_sorted(xsts_body));
  TRY(Json xsts, answer_json(xsts_out, "xsts istegi basarisiz", "xsts json hatasi"));
  TRY(std::string xsts_token, text_at(xsts, "Token", "xsts token bulunamadi"));

  // The identity joins the hash from the Xbox answer with the token from the XSTS answer: hash 123
  // and token T give "XBL3.0 x=123;T".
  Json login_body = {{"identityToken", "XBL3.0 x=" + *uhs + ";" + xsts_token}};
  auto login_out = client.post_json(ms.game_services + "/authentication/login_with_xbox", dump_sorted(login_body));
  TRY(Json login, answer_json(login_out, "mc login basarisiz", "mc auth json hatasi"));
  TRY(std::string game_token, text_at(login, "access_token", "mc access token alinamadi"));

  auto profile_out = client.get(ms.game_services + "/minecraft/profile", {{"Authorization", "Bearer " + game_token}});
  TRY(Json profile, answer_json(profile_out, "mc profile istegi basarisiz", "mc profile json hatasi"));
  TRY(std::string name, text_at(profile, "name", "minecraft kullanici adi bulunamadi"));
  TRY(std::string id, text_at(profile, "id", "minecraft uuid bulunamadi"));
  return Player{std::move(name), std::move(id), std::move(game_token)};
}

}  // namespace

std::string redirect_uri_for(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

// The raw 32 digest bytes are encoded, not their hex text, which gives 43 characters without
// padding.
std::string pkce_challenge(std::string_view verifier) {
  auto digest = sha256_bytes(verifier);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string authorize_address(const MicrosoftEndpoints& ms, const std::string& redirect_uri, const std::string& state,
                              const std::string& code_challenge) {
  // The challenge goes in unescaped because the base64url alphabet needs no escaping in a query;
  // state and the redirect address are percent-encoded.
  return ms.oauth + "/oauth20_authorize.srf?client_id=" + ms.client_id +
         "&response_type=code&scope=service::" + ms.user_auth_host + "::MBI_SSL&state=" + net::percent_encode(state) +
         "&code_challenge=" + code_challenge +
         "&code_challenge_method=S256&redirect_uri=" + net::percent_encode(redirect_uri);
}

Result<AccountInfo> login_microsoft(Core& core) {
  // The listener comes first: its port is part of the redirect address, and it must be listening
  // before the browser can be sent back.
  TRY(auto listener, CallbackListener::open());
  std::string redirect_uri = redirect_uri_for(listener->port());
  std::string state = random_token(16);
  std::string verifier = random_token(32);
  // Only the challenge travels through the browser. The verifier stays in this function until
  // exchange sends it.
  std::string address = authorize_address(core.config.microsoft, redirect_uri, state, pkce_challenge(verifier));

  auto opened = core.platform->open_default(address);
  if (!opened) return fail("tarayici acilamadi: " + opened.error());

  // The clock starts once the browser call has returned, so the time that call takes does not
  // shorten the user's wait.
  auto deadline = std::chrono::steady_clock::now() + core.config.limits.ms_wait;
  TRY(std::string code, listener->wait_for_code(state, core.config.limits.ms_read, deadline));
  // The listener has done its work, so it is destroyed here and does not live on through the
  // network exchanges.
  listener.reset();

  TRY(Player player, exchange(core, code, redirect_uri, verifier));

  AuthData d;
  d.access_token = player.access_token;
  d.client_token = uuid_v4();
  d.uuid = player.id;
  d.name = player.name;
  d.user_properties = "{}";
  d.meta = AuthMeta{"msa", false};
  // write_auth_data takes the protector by reference, so a null pointer must be stopped before it
  // is dereferenced; nothing is stored in that case.
  if (!core.protector) return fail("auth json hatasi: token protection is not available");
  TRY_STATUS(write_auth_data(core.config, *core.protector, d));
  return AccountInfo{player.name, player.id, "msa"};
}

}  // namespace telvar::auth
