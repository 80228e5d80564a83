// The news feed against a loopback stand-in of the news search service.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "news/news.h"
#include "support/fixture_server.h"
#include "support/test_core.h"

namespace telvar::news {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;
using test::TestCore;

constexpr const char* kPath = "/api/v1.0/en-us/search";

// Every test gets its own core whose news search base is the loopback host, so each request the
// command makes ends up in the host's record and can be counted there.
struct NewsFeed : ::testing::Test {
  TestCore tc;
  FixtureServer host{"127.0.0.1"};
  NewsFeed() { tc.core->config.news.search = host.base(); }
  void answer(std::string body, std::string type = "application/json", int status = 200) {
    host.serve(kPath, std::move(body), std::move(type), status);
  }
  commands::Answer call(Json args = Json::object()) { return tc.call("get_news", std::move(args)); }
};

TEST_F(NewsFeed, OneRequestPerCallWithThePagesQuery) {
  // The keys are out of order at two levels and also inside an array element (b before a, d before
  // c, z before y), so the check below fails if any level is relayed as received.
  answer(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":2}})");
  commands::Answer none = call();
  ASSERT_TRUE(none.ok);
  // Keys of every object come out in byte order.
  EXPECT_EQ(dump(none.value), R"({"a":{"c":2,"d":[{"y":2,"z":1}]},"b":1})");
  // Page 0 is sent as it stands and is not taken for a missing page. A null page, as in the last
  // call, counts as missing and gives page 1.
  ASSERT_TRUE(call({{"page", 0}}).ok);
  ASSERT_TRUE(call({{"page", 3}}).ok);
  ASSERT_TRUE(call({{"page", nullptr}}).ok);
  // The calls run one after another, so the record has their order. Four requests for four calls
  // also show that no answer is kept for the next call.
  auto reqs = host.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const std::string rest = "&pageSize=24&sortType=Recent&category=News&newsOnly=true&geography=TR";
  EXPECT_EQ(reqs[0].target, std::string(kPath) + "?page=1" + rest);
  EXPECT_EQ(reqs[1].target, std::string(kPath) + "?page=0" + rest);
  EXPECT_EQ(reqs[2].target, std::string(kPath) + "?page=3" + rest);
  EXPECT_EQ(reqs[3].target, std::string(kPath) + "?page=1" + rest);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_FALSE(reqs[0].headers.count("User-Agent"));
}

TEST_F(NewsFeed, AnswersTheServicesJsonWhateverTheStatus) {
  struct Case {
    std::string body, type;
    int status;
    std::string answer;
  };
  for (const Case& c :
       std::vector<Case>{{R"({"error":"x"})", "application/json", 500, R"({"error":"x"})"},
                         {"[]", "application/json", 200, "[]"},
                         {"null", "application/json", 200, "null"},
                         {"<html>down</html>", "text/html", 503, "null"},
                         {"<html>ok</html>", "text/html", 200, "null"},
                         {"", "application/json", 200, "null"},
                         // Deeper than any reader of outside JSON goes.
                         {std::string(128, '[') + std::string(128, ']'), "application/json", 200, "null"},
                         {std::string(200000, '[') + std::string(200000, ']'), "application/json", 200, "null"}}) {
    // Serving the same path again replaces the previous reply. The call stays ok in every row:
    // JSON is relayed even with status 500, and a body that cannot be read as JSON becomes null.
    answer(c.body, c.type, c.status);
    commands::Answer a = call();
    ASSERT_TRUE(a.ok) << c.body.substr(0, 60);
    EXPECT_EQ(dump(a.value), c.answer) << c.body.substr(0, 60);
  }
}

TEST_F(NewsFeed, NullWhenTheServiceIsSlowOrAway) {
  tc.core->config.limits.news_total = 300ms;
  // The held request may reach its handler only after the call has given up: the gate's state
  // outlives the test.
  test::RequestGate gate;
  host.on(kPath, gate.hold("[]", "application/json"));
  commands::Answer slow = call();
  // The gate opens only after the call has returned, so a reply can never be the reason the call
  // ended; only the 300 ms limit can.
  gate.open();
  ASSERT_TRUE(slow.ok);
  EXPECT_TRUE(slow.value.is_null());

  std::string gone;
  {
    // This host ends with the block, which leaves its address without a listener. The second call
    // therefore fails to connect instead of running into the time limit.
    FixtureServer away("127.0.0.1");
    gone = away.base();
  }
  tc.core->config.news.search = gone;
  commands::Answer unreachable = call();
  ASSERT_TRUE(unreachable.ok);
  EXPECT_TRUE(unreachable.value.is_null());
}

TEST_F(NewsFeed, ArgumentsThatAreNoPageAreRefused) {
  for (Json page : {Json(-1), Json(2.5), Json("1")}) {
    commands::Answer a = call({{"page", page}});
    ASSERT_FALSE(a.ok) << page;
    // With start position 0, rfind answers 0 only when the text begins with the prefix. The reason
    // after the prefix is left open.
    EXPECT_EQ(a.value.get<std::string>().rfind("invalid args `page` for command `get_news`: ", 0), 0u);
  }
  EXPECT_EQ(host.request_count(), 0u);
}

}  // namespace
}  // namespace telvar::news
