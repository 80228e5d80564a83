// Modrinth queries against a loopback stand-in of the Modrinth API.
#include <gtest/gtest.h>

#include "modpack/modrinth_api.h"
#include "support/fixture_server.h"
#include "support/test_core.h"
#include "support/tree.h"

namespace telvar {
namespace {

using commands::Answer;
using test::FixtureServer;
using test::TestCore;

// Points the core's Modrinth address at a loopback server, so that a test runs a command and then
// reads back the exact request it caused. A path without a handler of its own gets the fallback
// body, whose keys are out of order on purpose: only an answer that was parsed and written again
// comes out sorted.
struct ModrinthQueries : ::testing::Test {
  TestCore tc;
  FixtureServer api{"127.0.0.2"};
  ModrinthQueries() {
    tc.core->config.modpack.modrinth_api = api.base() + "/v2";
    tc.core->config.modpack.source_repository = "https://example.test/repo";
    api.fallback([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"b":1,"a":{"y":2,"x":1}})", "application/json");
    });
  }
  // The last request's path and query as sent.
  std::string last_target() {
    // The placeholder makes a missing request show up as a readable mismatch; back() on an empty
    // list would be undefined behaviour.
    auto r = api.requests();
    return r.empty() ? std::string("<none>") : r.back().target;
  }
};

TEST_F(ModrinthQueries, SearchQueryForms) {
  struct Case {
    Json args;
    std::string query;
  };
  // Decoded, this is [["project_type:modpack"]], the facet group that stands first in every
  // search.
  const std::string builtin = "%5B%5B%22project_type%3Amodpack%22%5D%5D";
  // The query is form-encoded: a blank becomes "+", "*-._" stay as they are, "~" becomes %7E and
  // each UTF-8 byte is escaped alone. A null limit gives the default 20, while 0 is sent as 0.
  // Facets count only as an array of string arrays and go behind the builtin group. One wrong
  // element drops them as a whole: [["x"],[1]] leaves just the builtin, yet [[]] adds an empty
  // group.
  const std::vector<Case> cases = {
      {{{"query", "sky block"}}, "query=sky+block&limit=20&offset=0&facets=" + builtin},
      {{{"query", ""}}, "query=&limit=20&offset=0&facets=" + builtin},
      {{{"query", "a*-._~!&=+/\xC3\xA7"}, {"limit", nullptr}, {"offset", 7}},
       "query=a*-._%7E%21%26%3D%2B%2F%C3%A7&limit=20&offset=7&facets=" + builtin},
      {{{"query", "q"}, {"limit", 0}}, "query=q&limit=0&offset=0&facets=" + builtin},
      {{{"query", "q"}, {"facets", Json::parse(R"([["categories:magic"],["versions:1.20.1"]])")}},
       "query=q&limit=20&offset=0&facets=%5B%5B%22project_type%3Amodpack%22%5D%2C%5B%22categories%3Amagic%22%5D%2C%5B%"
       "22versions%3A1.20.1%22%5D%5D"},
      {{{"query", "q"}, {"facets", Json::parse(R"(["flat"])")}}, "query=q&limit=20&offset=0&facets=" + builtin},
      {{{"query", "q"}, {"facets", Json::parse(R"({"a":1})")}}, "query=q&limit=20&offset=0&facets=" + builtin},
      {{{"query", "q"}, {"facets", Json::parse(R"([["x"],[1]])")}}, "query=q&limit=20&offset=0&facets=" + builtin},
      {{{"query", "q"}, {"facets", Json::array()}}, "query=q&limit=20&offset=0&facets=" + builtin},
      {{{"query", "q"}, {"facets", Json::parse("[[]]")}},
       "query=q&limit=20&offset=0&facets=%5B%5B%22project_type%3Amodpack%22%5D%2C%5B%5D%5D"},
  };
  for (const auto& c : cases) {
    Answer a = tc.call("search_modrinth", c.args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    // Comparing the whole target also pins the order of the parameters.
    EXPECT_EQ(last_target(), "/v2/search?" + c.query) << c.args.dump();
  }
  // The part in brackets comes from source_repository, which the fixture sets.
  EXPECT_EQ(api.requests().back().header("User-Agent"), "LumoLauncher/2.0 (https://example.test/repo)");
}

TEST_F(ModrinthQueries, PathIdsAndVersionQueries) {
  struct Case {
    std::string command;
    Json args;
    std::string target;
  };
  // Ids in the path are escaped differently from the search text: a blank is %20, "~" stays, and
  // "/", "?" and "#" are escaped so that the id remains one path segment. Lists travel as escaped
  // JSON text. An empty list is still sent as %5B%5D, while a null or absent one drops its
  // parameter, and with both dropped there is no "?".
  const std::vector<Case> cases = {
      {"get_modrinth_project", {{"idOrSlug", "a b"}}, "/v2/project/a%20b"},
      {"get_modrinth_project", {{"idOrSlug", "x/y?z#"}}, "/v2/project/x%2Fy%3Fz%23"},
      {"get_modrinth_project", {{"idOrSlug", "Az09-._~"}}, "/v2/project/Az09-._~"},
      {"get_modrinth_project", {{"idOrSlug", "\xC3\xA7"}}, "/v2/project/%C3%A7"},
      {"get_modrinth_project", {{"idOrSlug", ""}}, "/v2/project/"},
      {"get_modrinth_versions",
       {{"projectId", "abc"}, {"loaders", {"fabric"}}, {"gameVersions", {"1.20.1"}}},
       "/v2/project/abc/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D"},
      {"get_modrinth_versions",
       {{"projectId", "abc"}, {"loaders", Json::array()}},
       "/v2/project/abc/version?loaders=%5B%5D"},
      {"get_modrinth_versions", {{"projectId", "abc"}, {"gameVersions", nullptr}}, "/v2/project/abc/version"},
      {"get_modrinth_versions", {{"projectId", "a b"}}, "/v2/project/a%20b/version"},
  };
  for (const auto& c : cases) {
    Answer a = tc.call(c.command, c.args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(last_target(), c.target) << c.args.dump();
  }
}

TEST_F(ModrinthQueries, BadArgumentsMakeNoRequest) {
  struct Case {
    std::string command;
    Json args;
    std::string key;
  };
  // Covers a negative number, a fraction, a number given as text, an explicit null, a missing key
  // and a list element of the wrong type. Null is refused for the required query, unlike the null
  // limit that SearchQueryForms accepts.
  const std::vector<Case> cases = {
      {"search_modrinth", {{"query", "q"}, {"limit", -1}}, "limit"},
      {"search_modrinth", {{"query", "q"}, {"limit", 2.5}}, "limit"},
      {"search_modrinth", {{"query", "q"}, {"offset", "1"}}, "offset"},
      {"search_modrinth", {{"query", nullptr}}, "query"},
      {"get_modrinth_project", Json::object(), "idOrSlug"},
      {"get_modrinth_versions", {{"projectId", "p"}, {"loaders", {1}}}, "loaders"},
  };
  for (const auto& c : cases) {
    Answer a = tc.call(c.command, c.args);
    ASSERT_FALSE(a.ok);
    // rfind with position 0 is a starts-with check. It pins the key and command named in the text
    // and leaves the reason behind the colon open.
    EXPECT_EQ(a.value.get<std::string>().rfind("invalid args `" + c.key + "` for command `" + c.command + "`: ", 0), 0u)
        << a.value.dump();
  }
  // Counted once after the loop, so zero covers all the cases: arguments are checked before
  // anything is sent.
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(ModrinthQueries, AnswersAreRelayedWithSortedKeysWhateverTheStatus) {
  Answer a = tc.call("get_modrinth_project", {{"idOrSlug", "p"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(dump(a.value), R"({"a":{"x":1,"y":2},"b":1})");

  // Success depends on the body being JSON and not on the status, so the error object of a 404
  // reaches the caller as an ok answer.
  api.on("/v2/project/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":"not_found"})", "application/json");
  });
  a = tc.call("get_modrinth_project", {{"idOrSlug", "gone"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(dump(a.value), R"({"error":"not_found"})");

  // Three bodies that must count as bad JSON: markup, nothing at all, and valid JSON behind a
  // UTF-8 byte order mark.
  api.serve("/v2/project/html", "<html>oops</html>", "text/html");
  api.serve("/v2/project/html/version", "", "application/json");
  api.serve("/v2/search", "\xEF\xBB\xBF{}", "application/json");
  struct Case {
    std::string command;
    Json args;
    std::string prefix;
  };
  // Each command has its own prefix, so a caller can tell from the text which query failed.
  for (const auto& c : std::vector<Case>{
           {"get_modrinth_project", {{"idOrSlug", "html"}}, "modrinth proje json hatasi: "},
           {"get_modrinth_versions", {{"projectId", "html"}}, "modrinth surumler json hatasi: "},
           {"search_modrinth", {{"query", ""}}, "modrinth json hatasi: "},
       }) {
    Answer f = tc.call(c.command, c.args);
    ASSERT_FALSE(f.ok) << c.command;
    EXPECT_TRUE(test::has_prefix_and_cause(f.value.get<std::string>(), c.prefix)) << f.value.dump();
  }
}

TEST_F(ModrinthQueries, NoAnswerGivesTheRequestFailureTexts) {
  // Nothing is expected to listen on this port, so the connection fails and no answer arrives. The
  // texts differ from the "json hatasi" ones, which are for answers that came but could not be
  // parsed.
  tc.core->config.modpack.modrinth_api = "http://127.0.0.1:1/v2";
  struct Case {
    std::string command;
    Json args;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{
           {"search_modrinth", {{"query", ""}}, "modrinth arama hatasi: "},
           {"get_modrinth_project", {{"idOrSlug", "p"}}, "modrinth proje hatasi: "},
           {"get_modrinth_versions", {{"projectId", "p"}}, "modrinth surumler hatasi: "},
       }) {
    Answer f = tc.call(c.command, c.args);
    ASSERT_FALSE(f.ok);
    EXPECT_TRUE(test::has_prefix_and_cause(f.value.get<std::string>(), c.prefix)) << f.value.dump();
  }
}

TEST_F(ModrinthQueries, OversizedAnswersAreCapped) {
  tc.core->config.limits.modpack_json_max_bytes = 1024;
  // The body is valid JSON of 4098 bytes against a cap of 1024, so only its size can make the call
  // fail. The failure is reported as a JSON error and not as a request error.
  api.serve("/v2/project/big", "[" + std::string(4096, ' ') + "]", "application/json");
  Answer f = tc.call("get_modrinth_project", {{"idOrSlug", "big"}});
  ASSERT_FALSE(f.ok);
  EXPECT_EQ(f.value.get<std::string>().rfind("modrinth proje json hatasi: ", 0), 0u) << f.value.dump();
}

}  // namespace
}  // namespace telvar
