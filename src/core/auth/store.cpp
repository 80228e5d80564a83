/*
 * Keeps the signed-in account in auth.json and derives the identities of accounts that have no
 * online sign-in. The sign-ins build a record, have the protector seal its token and replace the
 * file, so the plain token exists only in memory. Reading has two paths: load_account applies the
 * strict typed rules and leaves the token sealed, while read_launch_account takes whatever texts
 * it finds and opens the token. A change to the file's shape has to suit both readers and both
 * writers, since login_telvar writes its own smaller record.
 */
#include "auth/store.h"

#include <cerrno>
#include <system_error>

#include "core.h"
#include "data_folder.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::auth {
namespace {

constexpr std::string_view kNamePrefix = "OfflinePlayer:";

// RFC 4122 DNS namespace, 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
constexpr unsigned char kDnsNamespace[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                             0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// A key that may be missing or null; otherwise it must be a text.
Status read_opt_text(const Json& obj, const char* key, std::optional<std::string>& out) {
  // A missing key and an explicit null both leave `out` empty, which matches opt_json writing an
  // empty value as null.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  TRY(out, json_to_string(*it));
  return {};
}

// Unlike read_opt_text, a missing key is a failure here, and null gets no special treatment: it
// goes to the text conversion like any other value.
Status read_text(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(missing_field(key));
  TRY(out, json_to_string(*it));
  return {};
}

Result<AuthMeta> read_meta(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct AuthMeta"));
  AuthMeta m;
  TRY_STATUS(read_text(v, "type", m.type));
  // A missing "demo" keeps the default false, which lets the record of login_telvar, whose meta
  // holds only "type", pass this reader.
  auto demo = v.find("demo");
  if (demo != v.end()) {
    TRY(m.demo, json_to_bool(*demo));
  }
  return m;
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json account_info_json(const AccountInfo& info) {
  Json j = Json::object();
  j["username"] = info.username;
  j["uuid"] = info.uuid;
  j["type"] = info.type;
  return j;
}

std::filesystem::path auth_file_path(const Config& config) { return data_dir(config) / "auth.json"; }

Result<AuthData> parse_auth_data(std::string_view text) {
  StrictJsonOptions opts;
  opts.top_must_be_object = true;
  TRY(Json v, parse_json_strict(text, opts));
  AuthData d;
  TRY_STATUS(read_opt_text(v, "access_token", d.access_token));
  TRY_STATUS(read_opt_text(v, "client_token", d.client_token));
  TRY_STATUS(read_text(v, "uuid", d.uuid));
  TRY_STATUS(read_text(v, "name", d.name));
  TRY_STATUS(read_opt_text(v, "user_properties", d.user_properties));
  auto meta = v.find("meta");
  // A missing or null meta leaves d.meta empty; load_account then reports the type as "offline".
  if (meta != v.end() && !meta->is_null()) {
    TRY(d.meta, read_meta(*meta));
  }
  return d;
}

std::string auth_data_text(const AuthData& stored) {
  Json j = Json::object();
  j["access_token"] = opt_json(stored.access_token);
  j["client_token"] = opt_json(stored.client_token);
  j["uuid"] = stored.uuid;
  j["name"] = stored.name;
  j["user_properties"] = opt_json(stored.user_properties);
  if (stored.meta) {
    Json m = Json::object();
    m["type"] = stored.meta->type;
    m["demo"] = stored.meta->demo;
    j["meta"] = std::move(m);
  } else {
    j["meta"] = nullptr;
  }
  return dump(j, 2);
}

Status write_auth_data(const Config& config, TokenProtector& protector, const AuthData& data) {
  std::filesystem::path path = auth_file_path(config);
  // The key of the token protection lives in the same folder; when that folder is missing the
  // write cannot succeed, so report it as the write failure it is before asking for a key.
  std::error_code ec;
  auto folder = std::filesystem::status(path.parent_path(), ec);
  if (!std::filesystem::is_directory(folder)) {
    // When status gave no error code, the reason is chosen here: ENOTDIR if something other than a
    // folder has that name, ENOENT if nothing has.
    int err = ec ? ec.value() : (std::filesystem::exists(folder) ? ENOTDIR : ENOENT);
    return fail("auth dosyasi yazilamadi: " + os_error_text(err));
  }
  // The token is sealed in a copy, so the caller's record keeps the plain one. A record without a
  // token skips the sealing and is written with null.
  AuthData stored = data;
  if (data.access_token) {
    auto sealed = protector.protect(*data.access_token);
    if (!sealed) return fail("auth json hatasi: " + sealed.error());
    stored.access_token = std::move(*sealed);
  }
  auto st = write_file_atomic(path, auth_data_text(stored), 0600);
  if (!st) return fail("auth dosyasi yazilamadi: " + st.error());
  return {};
}

// The token is neither opened nor returned, so an account is still reported when its token could
// not be unsealed. Every kind of failure looks the same to the caller: no account.
std::optional<AccountInfo> load_account(const Config& config) {
  std::filesystem::path path = auth_file_path(config);
  if (!path_exists(path)) return std::nullopt;
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto data = parse_auth_data(*text);
  if (!data) return std::nullopt;
  return AccountInfo{data->name, data->uuid, data->meta ? data->meta->type : "offline"};
}

// More lenient than load_account: for {"name":"Alex"} that one gives none because uuid is missing,
// while this one returns Alex with the zero uuid, token "0" and type "mojang".
Result<LaunchAccount> read_launch_account(const Config& config, TokenProtector* protector) {
  static const char* const kNoAccount = "Войдите в аккаунт перед запуском игры";
  auto text = read_file(auth_file_path(config));
  if (!text || !is_valid_utf8(*text)) return fail(kNoAccount);
  auto json = parse_json(*text);
  if (!json) return fail("Ошибка чтения данных авторизации: " + json.error());

  LaunchAccount a;
  if (auto v = json_text(*json, "name")) a.name = *v;
  if (auto v = json_text(*json, "uuid")) a.uuid = *v;
  if (auto v = json_text(*json, "access_token")) {
    a.access_token = *v;
    // Without a protector the stored text is passed on as it is.
    if (protector) {
      // None: a plain token from an older file. A failure: protected for someone else.
      if (auto opened = protector->unprotect(*v)) {
        if (!opened->ok()) return fail(kNoAccount);
        a.access_token = std::move(opened->value());
      }
    }
  }
  if (const Json* meta = json_object(*json, "meta")) {
    if (auto v = json_text(*meta, "type")) a.user_type = *v;
  }
  return a;
}

std::array<unsigned char, 16> as_uuid_v3(std::array<unsigned char, 16> b) {
  // Only the high bits change: in byte 6 the upper four become 3, so 0xAB turns into 0x3B; in byte
  // 8 the upper two become binary 10, so 0xFF turns into 0xBF. The other 122 bits of the digest
  // are kept.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x30);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return b;
}

std::string community_account_uuid(std::string_view name) {
  // The length is given explicitly because the namespace contains a zero byte, at which a plain C
  // string would end. For "Alex" the hashed input is 16 + 14 + 4 = 34 bytes.
  std::string input(reinterpret_cast<const char*>(kDnsNamespace), sizeof kDnsNamespace);
  input += kNamePrefix;
  input += name;
  return uuid_text(as_uuid_v3(md5_bytes(input)));
}

// Leaves out the namespace bytes, so the same name gets a different UUID here than from
// community_account_uuid. The result depends on the name alone, case included, so a returning
// player keeps the same UUID.
std::string offline_player_uuid(std::string_view name) {
  std::string input(kNamePrefix);
  input += name;
  return uuid_text(as_uuid_v3(md5_bytes(input)));
}

// Stand-ins for the tokens a signed-in account would have; the same for every offline player.
std::string offline_access_token() { return std::string("offline") + "_" + "tok"; }
std::string offline_client_token() { return std::string("offline") + "_" + "clnt"; }

Result<Json> login_telvar(Core& core, const std::string& username, const std::optional<std::string>& uuid,
                          const std::optional<std::string>& access_token) {
  static const std::string kSaveFailed = "Не удалось сохранить данные сессии: ";
  std::string name = trim_unicode(username);
  if (name.empty()) return fail("Имя игрока не может быть пустым");
  // Trimming only decides whether a value counts as given; a uuid or token that is not blank is
  // used exactly as passed, outer spaces included. A blank uuid is derived from the trimmed name,
  // and a blank token becomes "0", the default the launch uses too.
  std::string id = (uuid && !trim_unicode(*uuid).empty()) ? *uuid : community_account_uuid(name);
  std::string token = (access_token && !trim_unicode(*access_token).empty()) ? *access_token : "0";

  std::filesystem::path path = auth_file_path(core.config);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows in the write

  if (!core.protector) return fail(kSaveFailed + "token protection is not available");
  auto sealed = core.protector->protect(token);
  if (!sealed) return fail(kSaveFailed + sealed.error());

  // The keys in byte order, as the file and the answer carry them.
  Json record = Json::object();
  record["access_token"] = *sealed;
  // Neither "demo", "client_token" nor "user_properties" is written; parse_auth_data accepts their
  // absence.
  record["meta"] = Json{{"type", "mojang"}};
  record["name"] = name;
  record["uuid"] = id;
  auto st = write_file_atomic(path, dump_sorted(record, 2), 0600);
  if (!st) return fail(kSaveFailed + st.error());

  // This swap must come after the write: the file gets the sealed token, the caller the plain one.
  // Done earlier, it would put the plain token on disk.
  record["access_token"] = token;
  return record;
}

// The name is trimmed before the UUID is derived, so " Alex " and "Alex" are the same player.
Result<AccountInfo> login_offline(Core& core, const std::string& username) {
  std::string name = trim_unicode(username);
  if (name.empty()) return fail("kullanici adi bos olamaz");
  AuthData d;
  d.access_token = offline_access_token();
  d.client_token = offline_client_token();
  d.uuid = offline_player_uuid(name);
  d.name = name;
  d.user_properties = "{}";
  d.meta = AuthMeta{"offline", false};
  if (!core.protector) return fail("auth json hatasi: token protection is not available");
  TRY_STATUS(write_auth_data(core.config, *core.protector, d));
  return AccountInfo{d.name, d.uuid, "offline"};
}

// Only auth.json goes; the token protector's key file is left in place for the next sign-in.
void logout(const Config& config) {
  std::filesystem::path path = auth_file_path(config);
  if (!path_exists(path)) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace telvar::auth
