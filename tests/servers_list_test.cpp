// The server list: the strict read of servers.json, the five-minute cache, search and paging,
// and the two list commands against a loopback list host.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "servers/manager.h"
#include "servers/server_list.h"
#include "servers/status_sweep.h"
#include "support/fixture_server.h"
#include "support/status_server.h"
#include "support/test_core.h"

namespace telvar::servers {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;
using test::TestCore;

TEST(ServersListRead, StrictTable) {
  // Each row is one whole file text and the exact error it must give. An error of "?" stands for a
  // refusal whose wording is not fixed, used where the text is not JSON at all or goes on after
  // the list.
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: accepted
  };
  // The rows separate keys the reader knows from keys it does not. A known key written twice is an
  // error, while an unknown one may repeat and null is fine for every known key tried except ip.
  // One bad element refuses the whole list, as with the second entry that lacks an ip. The row
  // with 200000 brackets must end in an error and not exhaust the stack.
  for (const Case& c : std::vector<Case>{
           {"empty list", " [ ] \n", ""},
           {"full entry",
            R"([{"name":"A","ip":"a","description":"d","banner":"b","version":"v","players":"1/2",)"
            R"("online":true,"live":false,"discord":null}])",
            ""},
           {"nulls read as none", R"([{"ip":"a","name":null,"online":null}])", ""},
           {"unknown key twice keeps the last", R"([{"ip":"a","x":1,"x":2}])", ""},
           {"object at the top", R"({"ip":"a"})", "invalid type: map, expected a sequence"},
           {"element not an object", R"([{"ip":"a"},"b"])", "invalid type: string \"b\", expected struct ServerItem"},
           {"missing ip", R"([{"ip":"a"},{"name":"b"}])", "missing field `ip`"},
           {"null ip", R"([{"ip":null}])", "invalid type: null, expected a string"},
           {"number for players", R"([{"ip":"a","players":5}])", "invalid type: integer `5`, expected a string"},
           {"text for online", R"([{"ip":"a","online":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
           {"known key twice", R"([{"ip":"a","name":"x","name":"y"}])", "duplicate field `name`"},
           {"ip twice", R"([{"ip":"a","ip":"b"}])", "duplicate field `ip`"},
           {"trailing data", R"([] [])", "?"},
           {"html page", "<html>404</html>", "?"},
           {"nested too deep", R"([{"ip":"a","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}]",
            "recursion limit exceeded"},
       }) {
    auto r = parse_server_list(c.text);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // good result.
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      if (c.error != "?") {
        EXPECT_EQ(r.error(), c.error) << c.what;
      }
    }
  }
  // A repeated key deeper inside an unknown value is not the entry's own.
  EXPECT_TRUE(parse_server_list(R"([{"ip":"a","meta":{"name":1,"name":2}}])").ok());
  // As deep as outside JSON may go.
  EXPECT_TRUE(parse_server_list(R"([{"ip":"a","x":)" + std::string(125, '[') + std::string(125, ']') + "}]").ok());
}

TEST(ServersListRead, UnknownKeysWrittenAfterKnownOnes) {
  // The input puts discord first and leaves out description, banner, version, players and live.
  // The output has the known keys in a fixed order with null for the absent ones, then the other
  // keys. Reading and writing keep online as true; it is the paging that clears it.
  auto r = parse_server_list(
      R"([{"discord":"d","ip":"a","name":"A","zeta":[{"b":1,"a":{"d":2,"c":3}}],"online":true}])");
  ASSERT_TRUE(r.ok()) << r.error();
  // Values of other keys are relayed with the keys of their objects in byte order.
  EXPECT_EQ(server_item_to_json(r->at(0)).dump(),
            R"({"name":"A","ip":"a","description":null,"banner":null,"version":null,"players":null,)"
            R"("online":true,"live":null,"discord":"d","zeta":[{"a":{"c":3,"d":2},"b":1}]})");
}

// Builds entries from pairs of name and description, in the given order. The ip is the same for
// all, so only those two texts tell the entries apart.
std::vector<ServerItem> named(const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>& v) {
  std::vector<ServerItem> out;
  for (const auto& [name, description] : v) {
    ServerItem it;
    it.ip = "x";
    it.name = name;
    it.description = description;
    out.push_back(it);
  }
  return out;
}

// An entry without a name shows up as "-", which lets a table row express a match that came from
// the description alone.
std::vector<std::string> names_of(const std::vector<ServerItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.name.value_or("-"));
  return out;
}

TEST(ServersListSearch, UnicodeLowerCaseAndBlanks) {
  // The names cover plain case differences, the dotted capital I, both forms of sharp s and its
  // spelling as SS. The last two entries have no name, and the very last has no text to match at
  // all.
  auto items = named({{"Skyblock", std::nullopt},
                      {"blue sky", std::nullopt},
                      {"İzmir", std::nullopt},
                      {"Straße", std::nullopt},
                      {"GROẞ", std::nullopt},
                      {"STRASSE", std::nullopt},
                      {std::nullopt, "a sky full"},
                      {std::nullopt, std::nullopt}});
  struct Case {
    std::optional<std::string> query;
    std::vector<std::string> found;
  };
  // A query of blanks only means no filter, but blanks around other text are part of the search: "
  // sky" misses "Skyblock", and "sky " finds only the description "a sky full". The dotted capital
  // becomes "i" plus U+0307, so a plain "izmir" is not contained in the lowered "İzmir". Sharp s
  // is lowered but never expanded, which is why "SS" finds "STRASSE" and not "Straße".
  for (const Case& c : std::vector<Case>{
           {std::nullopt, names_of(items)},
           {"   ", names_of(items)},
           {"", names_of(items)},
           {"SKY", {"Skyblock", "blue sky", "-"}},
           {" sky", {"blue sky", "-"}},
           {"sky ", {"-"}},
           {"izmir", {}},
           {"İZMİR", {}},  // both dotted capitals become "i" and a combining dot
           {"İZMIR", {"İzmir"}},
           {"i\u0307zmir", {"İzmir"}},
           {"ß", {"Straße", "GROẞ"}},
           {"ẞ", {"Straße", "GROẞ"}},
           {"SS", {"STRASSE"}},
       }) {
    EXPECT_EQ(names_of(filter_servers(items, c.query)), c.found) << c.query.value_or("(none)");
  }
}

TEST(ServersListPaging, PagesOfThirty) {
  std::vector<ServerItem> items;
  // The ip is the entry's number counted from 1, so the first ip on a page shows where the cut was
  // made. Both status fields start as true to make their reset visible below.
  for (int i = 1; i <= 65; ++i) {
    ServerItem it;
    it.ip = std::to_string(i);
    it.online = true;
    it.live = true;
    items.push_back(it);
  }
  struct Case {
    std::optional<uint64_t> asked;
    uint64_t page;
    size_t count;
    std::string first;
  };
  // 65 entries make pages of 30, 30 and 5. Page 2 starts at index 30, which is the entry "31", and
  // page 3 at "61". No page and page 0 both give page 1, and numbers past the end give the last
  // page. The largest 64-bit number is there because multiplying it by the page size before
  // limiting it would overflow.
  for (const Case& c : std::vector<Case>{{std::nullopt, 1, 30, "1"},
                                         {0, 1, 30, "1"},
                                         {1, 1, 30, "1"},
                                         {2, 2, 30, "31"},
                                         {3, 3, 5, "61"},
                                         {9, 3, 5, "61"},
                                         {UINT64_MAX, 3, 5, "61"}}) {
    ServersPage p = page_of(items, c.asked);
    EXPECT_EQ(p.page, c.page);
    EXPECT_EQ(p.total_pages, 3u);
    EXPECT_EQ(p.total_servers, 65u);
    EXPECT_EQ(p.page_size, 30u);
    ASSERT_EQ(p.servers.size(), c.count);
    EXPECT_EQ(p.servers[0].ip, c.first);
    for (const auto& it : p.servers) {
      // The list's own claims about status do not reach a page: online is emptied and live set to
      // false until the status sweep reports.
      EXPECT_FALSE(it.online.has_value());
      EXPECT_EQ(it.live, false);
    }
  }
  // Exactly 60 entries must give two full pages and no empty third one.
  items.resize(60);
  EXPECT_EQ(page_of(items, 5).total_pages, 2u);
  EXPECT_EQ(page_of(items, 2).servers.back().ip, "60");
  // An empty list still has one page, so the page number stays within 1 and the total even when
  // page 4 was asked for.
  ServersPage empty = page_of({}, 4);
  EXPECT_EQ(servers_page_json(empty).dump(),
            R"({"servers":[],"page":1,"totalPages":1,"totalServers":0,"pageSize":30})");
}

// A list host, a controllable monotonic clock and the list fetch.
struct ServersCache : ::testing::Test {
  TestCore tc;
  FixtureServer host{"127.0.0.1"};
  // Atomic because the fetch reads this clock, and one test runs fetches on other threads. Tests
  // move it by hand, so five minutes pass without waiting.
  std::atomic<int64_t> now_ms{1'000'000};

  ServersCache() {
    tc.core->monotonic = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load()));
    };
    // The default list address has exactly the text that url("/servers.json") builds. Tests use
    // this to show that a call without an address and a call with the explicit address share one
    // cache entry.
    tc.core->config.community.server_list_file = host.base() + "/servers.json";
    // Each path serves a different name, so the name in a result tells which address it was
    // downloaded from.
    host.serve("/servers.json", R"([{"name":"A","ip":"127.0.0.1:1"}])", "application/json");
    host.serve("/servers.json/", R"([{"name":"A/","ip":"127.0.0.1:1"}])", "application/json");
    host.serve("/other.json", R"([{"name":"B","ip":"127.0.0.1:1"}])", "application/json");
  }
  // Calls the fetch directly, below the commands, with the core's own manager as the holder of the
  // cache. No value for the address means the configured default, which is not the same as an
  // empty address.
  Result<std::vector<ServerItem>> fetch(const std::optional<std::string>& url) {
    return fetch_server_list(*tc.core, *tc.core->server_manager, url);
  }
  std::string url(const std::string& path) { return host.base() + path; }
};

TEST_F(ServersCache, ServedFor300Seconds) {
  ASSERT_TRUE(fetch(url("/servers.json")).ok());
  // The entry was stored at 1,000,000 ms and the clock now reads 1,299,900 ms, so it is 299.9 s
  // old and still served. Another 100 ms makes it exactly 300 s old, and that age already counts
  // as expired.
  now_ms += 299'900;
  ASSERT_TRUE(fetch(url("/servers.json")).ok());
  EXPECT_EQ(host.count("/servers.json"), 1u);
  now_ms += 100;  // 300 s old
  ASSERT_TRUE(fetch(url("/servers.json")).ok());
  EXPECT_EQ(host.count("/servers.json"), 2u);
  // The fresh entry counts from its own download.
  now_ms += 299'000;
  // The second download was stored at 1,300,000 ms and is now 299 s old. If the time of the first
  // download were still in use, this call would download a third time.
  ASSERT_TRUE(fetch(url("/servers.json")).ok());
  EXPECT_EQ(host.count("/servers.json"), 2u);
  auto reqs = host.requests();
  EXPECT_EQ(reqs[0].header("User-Agent"), "Lumo-Launcher/2.0");
  EXPECT_EQ(reqs[0].method, "GET");
}

TEST_F(ServersCache, AddressesAreComparedExactly) {
  ASSERT_TRUE(fetch(std::nullopt).ok());
  ASSERT_TRUE(fetch(url("/servers.json")).ok());  // the default address's exact text
  EXPECT_EQ(host.count("/servers.json"), 1u);
  ASSERT_TRUE(fetch(url("/servers.json/")).ok());  // another address: downloads, replaces the entry
  // The cache holds a single entry. The address with the trailing slash pushed this one out, so it
  // has to be downloaded again and its count rises to two.
  ASSERT_TRUE(fetch(url("/servers.json")).ok());
  EXPECT_EQ(host.count("/servers.json"), 2u);
  auto other = fetch(url("/other.json"));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->at(0).name, "B");
  // The caller's copy is its own.
  other->at(0).name = "changed";
  // The name is still B after the caller changed its own result, and the count below stays at one,
  // so the answer came from an unchanged cache entry.
  EXPECT_EQ(fetch(url("/other.json"))->at(0).name, "B");
  EXPECT_EQ(host.count("/other.json"), 1u);
}

// Without an address the list file is fetched, not the settings' default base address.
TEST_F(ServersCache, NoAddressFetchesTheListFile) {
  // The base address now leads to an HTML page that could not be read as a list. A successful
  // fetch that gives the name A can only have come from the list file's address.
  tc.core->config.community.default_server_list = host.base();
  host.serve("/", "<html>home</html>", "text/html");
  auto r = fetch(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at(0).name, "A");
  // The defaults are compared with each other as well, because the fixture has overwritten the
  // file address in the core's own settings.
  const CommunityEndpoints shipped;
  EXPECT_EQ(shipped.server_list_file, shipped.default_server_list + "/servers.json");
}

TEST_F(ServersCache, FailuresLeaveTheCacheAsItWas) {
  host.serve("/404", "<html>not here</html>", "text/html", 404);
  host.serve("/500", R"([{"ip":"a"}])", "application/json", 500);
  host.serve("/noip", R"([{"ip":"a"},{"name":"b"}])", "application/json");
  ASSERT_TRUE(fetch(url("/servers.json")).ok());

  // An empty address is not replaced by the default. It fails as a download, with a different
  // message prefix from a body that cannot be read.
  auto empty = fetch(std::string());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().rfind("sunucu listesi alinamadi: ", 0), 0u) << empty.error();
  // The 404 page is reported as unreadable JSON and not as a failed download, since the status is
  // ignored and only the body is judged.
  auto html = fetch(url("/404"));
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().rfind("sunucu json parse hatasi: ", 0), 0u) << html.error();
  auto noip = fetch(url("/noip"));
  ASSERT_FALSE(noip.ok());
  EXPECT_EQ(noip.error(), "sunucu json parse hatasi: missing field `ip`");
  // The entry for the other address is still served.
  ASSERT_TRUE(fetch(url("/servers.json")).ok());
  // Three failed fetches for other addresses came in between, and the count of one shows that none
  // of them removed the entry.
  EXPECT_EQ(host.count("/servers.json"), 1u);
  // An error status with a valid list is a list, and is cached.
  ASSERT_TRUE(fetch(url("/500")).ok());
  ASSERT_TRUE(fetch(url("/500")).ok());
  EXPECT_EQ(host.count("/500"), 1u);
  // An expired entry whose refresh fails is not served.
  now_ms += 300'000;
  host.serve("/500", "oops", "text/plain", 500);
  EXPECT_FALSE(fetch(url("/500")).ok());
  EXPECT_FALSE(fetch(url("/500")).ok());
  // One download filled the entry and each of the two failing calls made one more. A failure is
  // not remembered, so the next caller tries again.
  EXPECT_EQ(host.count("/500"), 3u);
}

// The lock is held across the download, so every limit of the download bounds every caller.
TEST_F(ServersCache, DownloadIsBoundedInTimeAndSize) {
  tc.core->config.limits.server_list_total = 500ms;
  tc.core->config.limits.server_list_max_bytes = 1000;
  // The held request may reach its handler only after the client has given up, even after the
  // test has ended: the gate's state outlives both.
  test::RequestGate gate;
  // The handler would answer a valid empty list if it were let go, so an error here can only come
  // from the time limit.
  host.on("/hang", gate.hold("[]", "application/json"));
  host.serve("/big", "[" + std::string(5000, ' ') + "]", "application/json");
  auto hung = fetch(url("/hang"));
  gate.open();
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().rfind("sunucu listesi alinamadi: ", 0), 0u) << hung.error();
  // The time limit is raised again so that only the size limit can end the next fetch.
  tc.core->config.limits.server_list_total = 120s;
  // The body is 5002 bytes of valid JSON against a limit of 1000 bytes. Read in full it would be
  // an accepted empty list; the size limit shows as a parse error, not as a failed download.
  auto big = fetch(url("/big"));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().rfind("sunucu json parse hatasi: ", 0), 0u) << big.error();
}

// Calls that meet at the lock: a success serves the waiting call; a failure lets it try itself.
TEST_F(ServersCache, SimultaneousCallsShareOneDownload) {
  for (bool first_fails : {false, true}) {
    SCOPED_TRACE(first_fails);
    // Each round has its own path. With a shared one, the entry cached by the first round would
    // answer the second without any request.
    const std::string path = first_fails ? "/flaky" : "/slow";
    std::mutex mu;
    std::condition_variable cv;
    bool arrived = false, released = false;
    std::atomic<int> seen{0};
    // The handler uses this round's locals by reference. That holds because both calls are joined
    // by get() below, and because the futures are declared after the locals, so even an early
    // return waits for the calls before the locals go.
    host.on(path, [&](const httplib::Request&, httplib::Response& res) {
      // Only the first request is held. A second one, made when the first has failed, is answered
      // at once with a good list.
      if (seen++ == 0) {
        std::unique_lock lk(mu);
        arrived = true;
        cv.notify_all();
        cv.wait_for(lk, 60s, [&] { return released; });
        if (first_fails) return res.set_content("<html>", "text/html");
      }
      res.set_content(R"([{"ip":"a"}])", "application/json");
    });
    auto a = std::async(std::launch::async, [&] { return fetch(url(path)); });
    {
      // The first call holds the lock inside its download.
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return arrived; }));
    }
    // Whether this call reaches the lock before or after the release makes no difference. It finds
    // either a fresh entry from the first call or no entry, and in the second case downloads by
    // itself.
    auto b = std::async(std::launch::async, [&] { return fetch(url(path)); });
    {
      std::lock_guard lk(mu);
      // The flag is set under the handler's lock, so the change cannot fall between the handler's
      // check and its wait and be missed.
      released = true;
    }
    cv.notify_all();
    auto ra = a.get();
    auto rb = b.get();
    EXPECT_EQ(ra.ok(), !first_fails);
    EXPECT_TRUE(rb.ok());
    // One request when the first call succeeds, since the waiting call takes its entry. Two when
    // it fails, since the waiting call tries for itself.
    EXPECT_EQ(host.count(path), first_fails ? 2u : 1u);
  }
}

// The commands, with every listed server answering on a loopback stand-in.
struct ServersCommands : ::testing::Test {
  TestCore tc;
  FixtureServer host{"127.0.0.1"};
  test::StatusServer status;

  // Publishes n entries that all point to the one status server. They claim to be online and live,
  // so a test can see those claims being dropped from the answers.
  void serve(int n) {
    Json list = Json::array();
    for (int i = 1; i <= n; ++i) {
      list.push_back(Json{{"name", "S" + std::to_string(i)},
                          {"ip", status.address()},
                          {"players", "12/100"},
                          {"online", true},
                          {"live", true},
                          {"discord", "d" + std::to_string(i)}});
    }
    host.serve("/servers.json", list.dump(), "application/json");
  }
  // Adds the loopback list address to the test's own arguments, so these commands never fall back
  // to the default address.
  Json args(Json extra = Json::object()) {
    extra["serverListUrl"] = host.base() + "/servers.json";
    return extra;
  }
  uint64_t generation() { return tc.core->server_manager->current_generation(); }
  // Waits until no sweep is running. The assertion leaves only this function when it fails, so the
  // calling test goes on.
  void settle() { ASSERT_TRUE(tc.core->server_manager->wait_for_sweeps(60s)); }
};

TEST_F(ServersCommands, ThirtyOneServersGiveTwoPages) {
  serve(31);
  commands::Answer p1 = tc.call("get_servers_page", args());
  ASSERT_TRUE(p1.ok) << p1.value;
  EXPECT_EQ(p1.value["servers"].size(), 30u);
  EXPECT_EQ(p1.value["totalPages"], 2);
  EXPECT_EQ(p1.value["totalServers"], 31);
  EXPECT_EQ(p1.value["pageSize"], 30);
  EXPECT_EQ(generation(), 1u);
  // Page 7 of a two-page list gives page 2. The counter still rises, because it counts answered
  // page requests and not different pages.
  commands::Answer p2 = tc.call("get_servers_page", args({{"page", 7}}));
  ASSERT_TRUE(p2.ok) << p2.value;
  EXPECT_EQ(generation(), 2u);
  EXPECT_EQ(p2.value["page"], 2);
  ASSERT_EQ(p2.value["servers"].size(), 1u);
  EXPECT_EQ(
      dump(p2.value["servers"][0]),
      R"({"name":"S31","ip":")" + status.address() +
          R"(","description":null,"banner":null,"version":null,"players":"12/100","online":null,"live":false,"discord":"d31"})");
  // The sweep of the last page reports for its one server.
  settle();
  // Only page 2 is waited for. The sweep of page 1 may have been overtaken by the newer request
  // and need not have reported.
  ASSERT_TRUE(tc.app->wait_for_event([](const test::EmittedEvent& e) { return e.payload.value("page", 0) == 2; }, 60s));
  EXPECT_EQ(host.count("/servers.json"), 1u);
}

TEST_F(ServersCommands, SearchThroughTheCommand) {
  serve(12);
  commands::Answer a = tc.call("get_servers_page", args({{"query", "s1"}}));
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["totalServers"], 4);  // S1, S10, S11, S12
  commands::Answer none = tc.call("get_servers_page", args({{"query", "nothing"}}));
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(dump(none.value), R"({"servers":[],"page":1,"totalPages":1,"totalServers":0,"pageSize":30})");
  // A search without results is still an answered page request, so two calls give two.
  EXPECT_EQ(generation(), 2u);
  settle();
}

TEST_F(ServersCommands, WholeListRaisesNoCounter) {
  serve(65);
  commands::Answer all = tc.call("get_all_servers", args());
  ASSERT_TRUE(all.ok) << all.value;
  // The whole list comes in one piece beyond the page size, with online and live reset as on a
  // page. The counter at 0 and the absence of events show that no sweep was started.
  ASSERT_EQ(all.value.size(), 65u);
  EXPECT_TRUE(all.value[64]["online"].is_null());
  EXPECT_EQ(all.value[64]["live"], false);
  EXPECT_EQ(all.value[64]["players"], "12/100");
  EXPECT_EQ(generation(), 0u);
  EXPECT_TRUE(tc.app->events_named(kPlayersUpdateEvent).empty());
}

// An address without a scheme is refused before any request instead of being guessed as http.
TEST_F(ServersCommands, AddressWithoutSchemeIsRefused) {
  host.serve("/servers.json", "[]", "application/json");
  const size_t before = host.request_count();
  commands::Answer a = tc.call("get_all_servers", Json{{"serverListUrl", host.base().substr(7) + "/servers.json"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>().rfind("sunucu listesi alinamadi: ", 0), 0u) << a.value;
  EXPECT_EQ(host.request_count(), before);
}

TEST_F(ServersCommands, FailuresAndArguments) {
  commands::Answer empty = tc.call("get_servers_page", Json{{"serverListUrl", ""}});
  ASSERT_FALSE(empty.ok);
  EXPECT_EQ(empty.value.get<std::string>().rfind("sunucu listesi alinamadi: ", 0), 0u);
  host.serve("/bad.json", "{}", "application/json");
  commands::Answer bad = tc.call("get_all_servers", Json{{"serverListUrl", host.base() + "/bad.json"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "sunucu json parse hatasi: invalid type: map, expected a sequence");
  // The first call was a page request that failed on its download, so the counter rises only once
  // a list has been obtained.
  EXPECT_EQ(generation(), 0u);
  commands::Answer neg = tc.call("get_servers_page", Json{{"page", -1}});
  ASSERT_FALSE(neg.ok);
  EXPECT_EQ(neg.value.get<std::string>().rfind("invalid args `page` for command `get_servers_page`: ", 0), 0u);
  // The list address "x" could not be fetched either. The message names the query, which shows
  // that arguments are checked before any download is tried.
  commands::Answer num = tc.call("get_servers_page", Json{{"query", 5}, {"serverListUrl", "x"}});
  ASSERT_FALSE(num.ok);
  EXPECT_EQ(num.value.get<std::string>().rfind("invalid args `query` for command `get_servers_page`: ", 0), 0u);
}

}  // namespace
}  // namespace telvar::servers
