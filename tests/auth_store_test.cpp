// The stored account and the local sign-ins, through the real command layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "auth/store.h"
#include "auth/token_protector.h"
#include "support/test_core.h"
#include "util/fs.h"

namespace telvar::test {
namespace {

// A failed read becomes the text "<unreadable>", so a missing file shows up as a plain mismatch in
// a comparison and an empty result is not dereferenced.
std::string slurp(const fs::path& p) {
  auto t = read_file(p);
  return t ? *t : std::string("<unreadable>");
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// command reads it. Binary mode keeps bytes such as a byte-order mark or ill-formed UTF-8 as
// given.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file-type bits but keeps setuid, setgid and sticky, so a match with 0600
  // also means that none of those three is set.
  return st.st_mode & 07777;
}

// The file with its stored token replaced by "<sealed>", and the token it opens to.
struct StoredFile {
  std::string text;
  std::string token;
};

// Opens the token with the core's own protector, then masks it in the text, because sealing uses a
// fresh nonce and the raw file could not be compared with a fixed string. The checks are EXPECT
// because the fatal ASSERT forms cannot be used in a function that returns a value.
StoredFile stored_file(TestCore& tc) {
  std::string text = slurp(tc.data_dir() / "auth.json");
  auto j = parse_json(text);
  EXPECT_TRUE(j.ok()) << text;
  if (!j) return {text, ""};
  std::string sealed = (*j)["access_token"].get<std::string>();
  EXPECT_TRUE(sealed.rfind(std::string(auth::kProtectedTokenPrefix), 0) == 0) << sealed;
  // Two layers: the optional is empty when the value has no protection prefix, and the result
  // inside it holds the token or an error. That is why the token is read with a double
  // dereference.
  auto opened = tc.core->protector->unprotect(sealed);
  EXPECT_TRUE(opened.has_value() && opened->ok());
  std::string token = opened && opened->ok() ? **opened : "";
  // Searches the raw text, not the parsed value, so it relies on the sealed token being written
  // without JSON escapes. If it were not found, replace would throw std::out_of_range.
  size_t at = text.find(sealed);
  text.replace(at, sealed.size(), "<sealed>");
  return {text, token};
}

Json args(std::initializer_list<std::pair<const char*, Json>> kv) {
  // Starting from an object makes an empty list give {} and not null. Keys keep the order given.
  Json j = Json::object();
  for (const auto& [k, v] : kv) j[k] = v;
  return j;
}

TEST(AuthUuid, BothRulesGiveTheKnownValues) {
  EXPECT_EQ(auth::community_account_uuid("Steve"), "0550532a-7bdf-3ae6-902f-d9f724b94386");
  EXPECT_EQ(auth::offline_player_uuid("Steve"), "5627dd98-e6be-3c21-b8a8-e92344183641");
  EXPECT_EQ(auth::offline_player_uuid("Alex"), "36532b5e-c442-3dbb-a24c-c7e55d0f979a");
  // The same name must give different ids under the two rules, so a community account and an
  // offline player called Alex do not share one.
  EXPECT_NE(auth::community_account_uuid("Alex"), auth::offline_player_uuid("Alex"));
  // The fixed 3 is the version digit and [89ab] the variant digit of a name-based UUID, as in
  // 0550532a-7bdf-3ae6-902f-d9f724b94386.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-3[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // An empty name still gives a well-formed id: refusing empty names is left to the sign-in
  // commands, as FailuresLeaveTheStoredAccount shows.
  for (const char* name : {"Игрок", "a b", ""}) {
    EXPECT_TRUE(std::regex_match(auth::community_account_uuid(name), form)) << name;
    EXPECT_TRUE(std::regex_match(auth::offline_player_uuid(name), form)) << name;
  }
}

TEST(AuthLoginTelvar, NameUuidAndTokenRules) {
  const std::string steve = "0550532a-7bdf-3ae6-902f-d9f724b94386";
  struct Case {
    Json args;
    std::string name, uuid, token;
  };
  // The name is trimmed at its ends, Unicode spaces included, and keeps inner spaces: " Big Steve
  // " becomes "Big Steve". An id or token that is absent, null, empty or blank falls back to the
  // derived id or to "0". Any other id or token is kept as typed, so " id-1 " keeps its spaces.
  const Case cases[] = {
      {args({{"username", "  Steve  "}}), "Steve", steve, "0"},
      {args({{"username", "Steve"}, {"uuid", nullptr}, {"accessToken", nullptr}}), "Steve", steve, "0"},
      {args({{"username", "Steve"}, {"uuid", ""}, {"accessToken", ""}}), "Steve", steve, "0"},
      {args({{"username", "Steve"}, {"uuid", " \t "}, {"accessToken", "\u3000"}}), "Steve", steve, "0"},
      {args({{"username", "\u00a0Steve\u3000"}, {"uuid", " id-1 "}, {"accessToken", " tok "}}), "Steve", " id-1 ",
       " tok "},
      {args({{"username", " Big Steve "}, {"uuid", "id-2"}, {"accessToken", "site-token"}}), "Big Steve", "id-2",
       "site-token"},
  };
  for (const auto& c : cases) {
    // A new core for each row, so a file left by the row before cannot satisfy the checks.
    TestCore tc;
    commands::Answer a = tc.call("login_telvar", c.args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    Json expected = Json::object();
    expected["access_token"] = c.token;
    expected["meta"] = Json{{"type", "mojang"}};
    expected["name"] = c.name;
    expected["uuid"] = c.uuid;
    // Comparing dumped text checks the key order as well as the values. The answer carries the
    // token in plain form, while the file below holds it sealed.
    EXPECT_EQ(dump(a.value), dump(expected)) << c.args.dump();

    StoredFile f = stored_file(tc);
    EXPECT_EQ(f.token, c.token);
    // Dumping the name and id through Json gives them their quotes and escapes, so the expected
    // text can be joined as plain strings.
    Json name(c.name), uuid(c.uuid);
    EXPECT_EQ(f.text,
              "{\n  \"access_token\": \"<sealed>\",\n  \"meta\": {\n    \"type\": \"mojang\"\n  },\n  \"name\": " +
                  name.dump() + ",\n  \"uuid\": " + uuid.dump() + "\n}");

    // get_account reads the file back under other keys: name becomes username, meta.type becomes
    // type, and the token is left out.
    commands::Answer acc = tc.call("get_account");
    EXPECT_EQ(dump(acc.value), dump(Json{{"username", c.name}, {"uuid", c.uuid}, {"type", "mojang"}}));
  }
}

TEST(AuthLoginOffline, StoresTheTypedRecord) {
  TestCore tc;
  commands::Answer a = tc.call("login_offline", args({{"username", " Steve "}}));
  ASSERT_TRUE(a.ok) << a.value.dump();
  // Unlike login_telvar, this answer contains no token.
  EXPECT_EQ(dump(a.value), R"({"username":"Steve","uuid":"5627dd98-e6be-3c21-b8a8-e92344183641","type":"offline"})");

  StoredFile f = stored_file(tc);
  // The test does not know the two tokens in advance, so it checks their shape: 11 characters for
  // the access token and 12 for the client token, from lower-case letters and underscores.
  EXPECT_TRUE(std::regex_match(f.token, std::regex("[a-z_]{11}"))) << f.token;
  // stored_file returns just the access token, so the client token, which is stored unsealed,
  // comes from the real parser and is then put into the expected text.
  auto parsed = auth::parse_auth_data(slurp(tc.data_dir() / "auth.json"));
  ASSERT_TRUE(parsed.ok());
  ASSERT_TRUE(parsed->client_token.has_value());
  EXPECT_TRUE(std::regex_match(*parsed->client_token, std::regex("[a-z_]{12}"))) << *parsed->client_token;
  // The key order differs from the login_telvar record, with meta last, and user_properties is the
  // text "{}", not an object. The reader refuses an object there.
  EXPECT_EQ(
      f.text,
      "{\n  \"access_token\": \"<sealed>\",\n  \"client_token\": \"" + *parsed->client_token +
          "\",\n  \"uuid\": \"5627dd98-e6be-3c21-b8a8-e92344183641\",\n  \"name\": \"Steve\",\n"
          "  \"user_properties\": \"{}\",\n  \"meta\": {\n    \"type\": \"offline\",\n    \"demo\": false\n  }\n}");
  EXPECT_EQ(mode_of(tc.data_dir() / "auth.json"), 0600u);

  // A second sign-in replaces the first, whatever its kind.
  ASSERT_TRUE(tc.call("login_offline", args({{"username", "Alex"}})).ok);
  EXPECT_EQ(dump(tc.call("get_account").value),
            R"({"username":"Alex","uuid":"36532b5e-c442-3dbb-a24c-c7e55d0f979a","type":"offline"})");
  ASSERT_TRUE(tc.call("login_telvar", args({{"username", "Alex"}})).ok);
  EXPECT_EQ(tc.call("get_account").value["type"], "mojang");
}

TEST(AuthLogin, CyrillicNamesAreWrittenAsUtf8) {
  TestCore tc;
  ASSERT_TRUE(tc.call("login_telvar", args({{"username", "Игрок"}})).ok);
  std::string text = slurp(tc.data_dir() / "auth.json");
  EXPECT_NE(text.find("\"name\": \"Игрок\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  ASSERT_TRUE(tc.call("login_offline", args({{"username", "Игрок"}})).ok);
  text = slurp(tc.data_dir() / "auth.json");
  EXPECT_NE(text.find("\"name\": \"Игрок\""), std::string::npos) << text;
}

TEST(AuthLogin, FailuresLeaveTheStoredAccount) {
  TestCore tc;
  ASSERT_TRUE(tc.call("login_offline", args({{"username", "Steve"}})).ok);
  // Comparing the whole text also catches a needless rewrite: saving the same account again would
  // seal its token with a new nonce and change the file.
  const std::string before = slurp(tc.data_dir() / "auth.json");
  struct Case {
    const char* command;
    Json args;
    std::string rejection;  // a prefix
  };
  // The two commands refuse an empty name with different texts, and callers get each as it stands.
  // A name of blanks and U+3000 counts as empty because trimming comes first.
  const Case cases[] = {
      {"login_telvar", args({{"username", " \t\u3000"}}), "Имя игрока не может быть пустым"},
      {"login_telvar", args({{"username", ""}}), "Имя игрока не может быть пустым"},
      {"login_offline", args({{"username", "  "}}), "kullanici adi bos olamaz"},
      {"login_telvar", args({{"username", "Steve"}, {"uuid", 5}}),
       "invalid args `uuid` for command `login_telvar`: invalid type: integer `5`, expected a string"},
      {"login_telvar", args({}), "invalid args `username` for command `login_telvar`"},
      {"login_offline", args({{"username", nullptr}}), "invalid args `username` for command `login_offline`"},
  };
  for (const auto& c : cases) {
    commands::Answer a = tc.call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.value.get<std::string>().substr(0, c.rejection.size()), c.rejection) << a.value.dump();
    // Rows for bad arguments may give just the start of the message, as the missing username does.
    // The commands' own texts must match to the last character.
    if (c.rejection.find("invalid args") != 0) {
      EXPECT_EQ(a.value.get<std::string>(), c.rejection);
    }
    EXPECT_EQ(slurp(tc.data_dir() / "auth.json"), before);
  }
}

TEST(AuthLogin, WriteFailuresAreReported) {
  TestCore tc;
  // A folder with something in it where the file should be: the final rename cannot replace it.
  fs::create_directories(tc.data_dir() / "auth.json" / "x");
  commands::Answer t = tc.call("login_telvar", args({{"username", "Steve"}}));
  ASSERT_FALSE(t.ok);
  // The start of the message is fixed and the system's reason follows it, so the test looks for
  // "(os error " without tying itself to one error number.
  EXPECT_EQ(t.value.get<std::string>().rfind("Не удалось сохранить данные сессии: ", 0), 0u) << t.value.dump();
  EXPECT_NE(t.value.get<std::string>().find("(os error "), std::string::npos);
  commands::Answer o = tc.call("login_offline", args({{"username", "Steve"}}));
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.value.get<std::string>().rfind("auth dosyasi yazilamadi: ", 0), 0u) << o.value.dump();
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(tc.data_dir())) {
    // token.key may be present because the token is sealed before the record is written, so a
    // failed write can still leave a new key.
    std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "auth.json" || n == "token.key") << n;
  }
}

// The data folder falls back to "./data" when there is no roaming folder; it is created by
// login_telvar only.
TEST(AuthLogin, FallbackDataFolder) {
  TestCore tc;
  fs::path work = tc.dir / "cwd";
  fs::create_directories(work);
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // since a failing ASSERT returns at once and would leave later tests in this folder.
  fs::path old = fs::current_path();
  fs::current_path(work);
  tc.core->config.folders.roaming.reset();
  // The protector is rebuilt from the changed config so that the key goes to ./data beside
  // auth.json, as the last check expects.
  tc.core->protector = auth::make_user_token_protector(tc.core->config);

  // The order matters: login_offline must meet a missing folder first, then login_telvar creates
  // it, and the second login_offline shows that the folder was all it lacked.
  commands::Answer o = tc.call("login_offline", args({{"username", "Steve"}}));
  // Looked up before login_telvar runs, because that call creates the folder and would hide the
  // difference.
  bool data_made_by_offline = fs::exists(work / "data");
  commands::Answer t = tc.call("login_telvar", args({{"username", "Steve"}}));
  commands::Answer after = tc.call("login_offline", args({{"username", "Alex"}}));
  fs::current_path(old);

  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.value.get<std::string>(), "auth dosyasi yazilamadi: No such file or directory (os error 2)");
  EXPECT_FALSE(data_made_by_offline);
  EXPECT_TRUE(t.ok) << t.value.dump();
  EXPECT_TRUE(after.ok) << after.value.dump();
  EXPECT_TRUE(fs::exists(work / "data" / "auth.json"));
  EXPECT_TRUE(fs::exists(work / "data" / "token.key"));
}

TEST(AuthAccount, ReadsOnlyWellFormedFiles) {
  const std::string offline = R"({"username":"Steve","uuid":"u","type":"offline"})";
  const std::string msa = R"({"username":"Steve","uuid":"u","type":"msa"})";
  const std::string none = "null";
  struct Case {
    const char* what;
    std::string file;
    std::string answer;
  };
  // The name and uuid must be texts, though the uuid's form is not checked: "u" passes. An absent
  // or null meta means offline, but a meta object needs a type. Unknown keys are skipped, while a
  // known key given twice or with the wrong type spoils the file. A spoiled file gives a
  // successful null answer, not a rejection.
  const Case cases[] = {
      {"typed",
       R"({"access_token":"t","client_token":"c","uuid":"u","name":"Steve","user_properties":"{}","meta":{"type":"msa","demo":false}})",
       msa},
      {"only the required keys", R"({"uuid":"u","name":"Steve"})", offline},
      {"meta null, tokens null", R"({"access_token":null,"client_token":null,"uuid":"u","name":"Steve","meta":null})",
       offline},
      {"meta without demo", R"({"uuid":"u","name":"Steve","meta":{"type":"msa"}})", msa},
      {"unknown keys", R"({"uuid":"u","name":"Steve","skin":{"a":[1,2]},"meta":{"type":"msa","x":1}})", msa},
      {"plain token of an older file",
       R"({"access_token":"plain-old-token","meta":{"type":"msa"},"name":"Steve","uuid":"u"})", msa},
      {"white space around", " \n{\"uuid\":\"u\",\"name\":\"Steve\"}\n ", offline},
      {"no name", R"({"uuid":"u"})", none},
      {"no uuid", R"({"name":"Steve"})", none},
      {"uuid a number", R"({"uuid":5,"name":"Steve"})", none},
      {"token a number", R"({"access_token":1,"uuid":"u","name":"Steve"})", none},
      {"user properties an object", R"({"uuid":"u","name":"Steve","user_properties":{}})", none},
      {"meta a text", R"({"uuid":"u","name":"Steve","meta":"msa"})", none},
      {"meta without type", R"({"uuid":"u","name":"Steve","meta":{"demo":true}})", none},
      {"demo a text", R"({"uuid":"u","name":"Steve","meta":{"type":"msa","demo":"no"}})", none},
      {"name given twice", R"({"uuid":"u","name":"Steve","name":"Alex"})", none},
      {"type given twice", R"({"uuid":"u","name":"Steve","meta":{"type":"msa","type":"offline"}})", none},
      {"not JSON", "uuid=u", none},
      {"empty", "", none},
      {"an array", R"(["t",null,"u","Steve","{}",null])", none},
      {"trailing data", R"({"uuid":"u","name":"Steve"} x)", none},
      {"byte-order mark", "\xEF\xBB\xBF{\"uuid\":\"u\",\"name\":\"Steve\"}", none},
      {"ill-formed UTF-8", "{\"uuid\":\"u\",\"name\":\"St\xFF\"}", none},
  };
  TestCore tc;
  // Before any sign-in there is no file, which also reads as no account.
  EXPECT_EQ(tc.call("get_account").value.dump(), none);
  for (const auto& c : cases) {
    put(tc.data_dir() / "auth.json", c.file);
    commands::Answer a = tc.call("get_account");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(dump(a.value), c.answer) << c.what;
  }
  // A folder in the file's place cannot be read: no account.
  fs::remove(tc.data_dir() / "auth.json");
  fs::create_directories(tc.data_dir() / "auth.json");
  EXPECT_EQ(tc.call("get_account").value.dump(), none);
}

TEST(AuthLogout, RemovesTheFileAndNeverFails) {
  TestCore tc;
  // Signing out with nothing stored is a success, so callers need not check for an account first.
  commands::Answer first = tc.call("logout");
  EXPECT_TRUE(first.ok);
  EXPECT_TRUE(first.value.is_null());
  ASSERT_TRUE(tc.call("login_offline", args({{"username", "Steve"}})).ok);
  ASSERT_TRUE(fs::exists(tc.data_dir() / "auth.json"));
  commands::Answer out = tc.call("logout");
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.value.is_null());
  EXPECT_FALSE(fs::exists(tc.data_dir() / "auth.json"));
  EXPECT_TRUE(tc.call("get_account").value.is_null());
  // A folder that cannot be removed is left, and logout still answers null.
  fs::create_directories(tc.data_dir() / "auth.json" / "x");
  commands::Answer stuck = tc.call("logout");
  EXPECT_TRUE(stuck.ok);
  EXPECT_TRUE(stuck.value.is_null());
}

}  // namespace
}  // namespace telvar::test
