// The stored account: `auth.json` in the data folder, its records, and the local sign-ins.
//
// Nothing of the account is held in memory: every reader and writer goes to the file anew, and
// a sign-in replaces the whole file (through a temporary file and a rename, created 0600).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/token_protector.h"
#include "config.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar {
struct Core;
}

namespace telvar::auth {

// The kind of account: "offline", "mojang" (the community-site account) or "msa".
struct AuthMeta {
  std::string type;
  bool demo = false;
};

// The typed record of `auth.json`. `access_token` holds the plain token here; only the file
// carries it protected.
struct AuthData {
  std::optional<std::string> access_token;
  std::optional<std::string> client_token;
  std::string uuid;
  std::string name;
  std::optional<std::string> user_properties;
  std::optional<AuthMeta> meta;
};

// What `get_account` and the sign-ins answer.
struct AccountInfo {
  std::string username;
  std::string uuid;
  std::string type;
};
// {"username","uuid","type"} in this order.
Json account_info_json(const AccountInfo& info);

// data_dir / "auth.json" (data_dir creates the roaming data folder when needed).
std::filesystem::path auth_file_path(const Config& config);

// The strict typed read: one JSON object; unknown keys ignored; a missing required key, a value
// of another type or a key given twice fails. The stored `access_token` is returned as stored.
Result<AuthData> parse_auth_data(std::string_view text);

// The typed shape: the six keys in order, `meta` as `type`, `demo`, pretty, with
// `access_token` already in its stored form.
std::string auth_data_text(const AuthData& stored);

// Writes `data` in the typed shape with its token protected. Failures: "auth json hatasi: {}",
// "auth dosyasi yazilamadi: {}". The folder is not created here.
Status write_auth_data(const Config& config, TokenProtector& protector, const AuthData& data);

// The stored account, or none when there is no file or it cannot be read.
std::optional<AccountInfo> load_account(const Config& config);

// What the game is started with. The launch reads `auth.json` as free JSON: each value only
// when it is a text, else its default; the typed record rules do not apply.
struct LaunchAccount {
  std::string name = "Player";
  std::string uuid = "00000000-0000-0000-0000-000000000000";
  std::string access_token = "0";
  std::string user_type = "mojang";
};
// Failures: "Войдите в аккаунт перед запуском игры" (no readable UTF-8 file, or a protected token
// this user cannot open), "Ошибка чтения данных авторизации: {}" (not JSON).
Result<LaunchAccount> read_launch_account(const Config& config, TokenProtector* protector);

// UUID rules. Both take the trimmed name.
// The community-account rule: name-based version 3 in the DNS namespace of "OfflinePlayer:{name}".
std::string community_account_uuid(std::string_view name);
// The offline rule: MD5 of "OfflinePlayer:{name}" with the version 3 and variant bits set.
std::string offline_player_uuid(std::string_view name);
// Sets the version 3 and RFC 4122 variant bits.
std::array<unsigned char, 16> as_uuid_v3(std::array<unsigned char, 16> digest);

// The fixed placeholder tokens of offline accounts (11 and 12 characters).
std::string offline_access_token();
std::string offline_client_token();

// Command bodies.
// Records the community-site account; answers the free record written, with the plain token.
Result<Json> login_telvar(Core& core, const std::string& username, const std::optional<std::string>& uuid,
                          const std::optional<std::string>& access_token);
Result<AccountInfo> login_offline(Core& core, const std::string& username);
// Removes `auth.json` when it exists; a failure is ignored.
void logout(const Config& config);

}  // namespace telvar::auth
