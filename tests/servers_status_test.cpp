// The status protocol's encoding and reading, and the status sweeps against loopback stand-ins.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "runtime/runtime.h"
#include "servers/manager.h"
#include "servers/server_list.h"
#include "servers/status_protocol.h"
#include "servers/status_sweep.h"
#include "support/fixture_server.h"
#include "support/status_server.h"
#include "support/test_core.h"

namespace telvar::servers {
namespace {

using namespace std::chrono_literals;
using test::StatusBehaviour;
using test::StatusServer;
using test::TestCore;

// Takes ints so that values above 7F can be listed without casts, and appends them one by one so
// that zero bytes are kept.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned because a byte such as FD would be negative as a signed char and
  // its shifted value would index before the table. FD gives index 15 and then 13.
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(ServersProtocol, HandshakeForLoopbackIsByteExact) {
  StatusAddress a = status_address("127.0.0.1");
  EXPECT_EQ(a.text(), "127.0.0.1:25565");
  // The first byte is the length 16 of all that follows: the id 00, the varint 765 in two bytes,
  // the host's length 09, its nine characters, the port in two bytes and a closing 01. The port is
  // written high byte first, 63 DD for 25565, unlike the varints. The length does not count
  // itself.
  EXPECT_EQ(hex(handshake_packet(a)), "10 00 FD 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD 01");
  EXPECT_EQ(hex(status_request_packet()), "01 00");
  // The length 3 covers the id byte and the two bytes of the body.
  EXPECT_EQ(hex(build_packet(0x10, "ab")), "03 10 61 62");
}

TEST(ServersProtocol, VarIntEncodingAndDecoding) {
  struct Case {
    int32_t value;
    std::string hex;
  };
  // Each byte carries seven bits, lowest first, and its top bit says that another follows. 25565
  // becomes DD C7 01, since 93 + 71 * 128 + 1 * 16384 = 25565. Negative numbers are written as
  // their 32 bits and so take all five bytes. The last value is spelled as a subtraction because
  // 2147483648 does not fit an int.
  for (const Case& c : std::vector<Case>{{0, "00"},
                                         {1, "01"},
                                         {127, "7F"},
                                         {128, "80 01"},
                                         {255, "FF 01"},
                                         {765, "FD 05"},
                                         {25565, "DD C7 01"},
                                         {2147483647, "FF FF FF FF 07"},
                                         {-1, "FF FF FF FF 0F"},
                                         {-2147483647 - 1, "80 80 80 80 08"}}) {
    std::string enc = write_varint(c.value);
    EXPECT_EQ(hex(enc), c.hex) << c.value;
    size_t pos = 0;
    // The extra "z" shows that the reader stops at the end of the number by itself and leaves the
    // position on the next byte.
    auto back = read_varint(enc + "z", pos);
    ASSERT_TRUE(back.ok()) << c.value;
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(pos, enc.size());
  }
  struct Bad {
    std::string data;
    std::string error;
  };
  // Running out of bytes and being too long are separate errors. Five bytes that all announce
  // another are still only incomplete; a sixth byte makes the number too long.
  for (const Bad& b : std::vector<Bad>{{"", "eksik varint verisi"},
                                       {bytes({0x80}), "eksik varint verisi"},
                                       {bytes({0xFF, 0xFF, 0xFF, 0xFF}), "eksik varint verisi"},
                                       {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "eksik varint verisi"},
                                       {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "varint boyutu cok buyuk"}}) {
    size_t pos = 0;
    auto r = read_varint(b.data, pos);
    ASSERT_FALSE(r.ok()) << hex(b.data);
    EXPECT_EQ(r.error(), b.error) << hex(b.data);
  }
  // Only the low four bits of a fifth byte count.
  size_t pos = 0;
  // The fifth byte supplies bits 28 to 31, so 7F counts as 0F. With the 28 bits before it, all 32
  // bits are set, which is -1.
  EXPECT_EQ(*read_varint(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), pos), -1);
}

TEST(ServersProtocol, VarIntStrings) {
  size_t pos = 0;
  auto ok = read_varint_string(bytes({0x02, 'h', 'i', 'x'}), pos);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "hi");
  EXPECT_EQ(pos, 3u);
  pos = 0;
  // The length counts the bytes received, three here, while the result has five, because the
  // invalid byte FF is replaced by the three bytes of U+FFFD. The literal is split because the b
  // would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(*read_varint_string(bytes({0x03, 'a', 0xFF, 'b'}), pos),
            "a\xEF\xBF\xBD"
            "b");
  // A length of -1 gives the same error as a text that is cut short. It must not be turned into a
  // huge unsigned size.
  for (const std::string& bad : {bytes({0x05, 'a'}), write_varint(-1) + "abc"}) {
    pos = 0;
    auto r = read_varint_string(bad, pos);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "eksik string verisi");
  }
  pos = 0;
  EXPECT_EQ(read_varint_string(bytes({0x80}), pos).error(), "eksik varint verisi");
}

TEST(ServersProtocol, AddressFromListEntry) {
  struct Case {
    std::string ip, host;
    int port;
  };
  // The text is cut at the colons: the first part is the host, the second the port, and the rest
  // is ignored. Blanks around the whole text go, including U+3000 and U+00A0, but a blank before
  // the port digits spoils the port. A port that is missing, unreadable or outside 0 to 65535
  // becomes 25565, while 0 is kept. A bracketed IPv6 address is cut as well and leaves "[" as its
  // host.
  for (const Case& c : std::vector<Case>{{"127.0.0.1", "127.0.0.1", 25565},
                                         {"  play:25566  ", "play", 25566},
                                         {"play: 25566", "play", 25565},
                                         {"play:70000", "play", 25565},
                                         {"play:65535", "play", 65535},
                                         {"play:-1", "play", 25565},
                                         {"play:", "play", 25565},
                                         {"play:abc", "play", 25565},
                                         {"play:+25566", "play", 25566},
                                         {"play:++25566", "play", 25565},
                                         {"play:0", "play", 0},
                                         {"play:00080", "play", 80},
                                         {"[::1]:25565", "[", 25565},
                                         {"a:b:c", "a", 25565},
                                         {"a:25570:c", "a", 25570},
                                         {"\u3000play\u00A0", "play", 25565}}) {
    StatusAddress a = status_address(c.ip);
    EXPECT_EQ(a.host, c.host) << c.ip;
    EXPECT_EQ(a.port, c.port) << c.ip;
  }
}

TEST(ServersProtocol, ReplyReadAsItArrivesWithinBounds) {
  const uint32_t cap = 1u << 20;
  std::string text = R"({"players":{"online":1,"max":2}})";
  // Builds a full reply from the inside out: the text with its length in front, wrapped in a
  // packet with id 0.
  std::string reply = build_packet(0, write_varint(static_cast<int32_t>(text.size())) + text);
  // Every proper prefix asks for more; the whole reply gives the text.
  for (size_t n = 0; n < reply.size(); ++n) {
    // The cuts include no bytes at all and a stop between any two fields. None of them may be
    // refused, since a slow server delivers its reply in just such pieces.
    EXPECT_EQ(parse_status_reply(reply.substr(0, n), cap).state, ReplyState::NeedMore) << n;
  }
  ReplyParse done = parse_status_reply(reply + "trailing", cap);
  ASSERT_EQ(done.state, ReplyState::Complete);
  EXPECT_EQ(done.text, text);
  // The declared packet length is not trusted for the end: the text counts once it is in.
  std::string short_length = write_varint(2) + write_varint(0) + write_varint(static_cast<int32_t>(text.size())) + text;
  // The packet claims 2 bytes but carries far more, and is still complete once the text's own
  // length has been met.
  EXPECT_EQ(parse_status_reply(short_length, cap).state, ReplyState::Complete);
  // Another packet id: read on.
  EXPECT_EQ(parse_status_reply(build_packet(1, write_varint(2) + "{}"), cap).state, ReplyState::NeedMore);

  struct Refused {
    const char* what;
    std::string data;
  };
  // Each input is shorter than the reply it announces, yet is refused at once. Answering NeedMore
  // would keep the connection waiting for data that could never make the reply acceptable.
  for (const Refused& r : std::vector<Refused>{
           {"six-byte packet length", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
           {"negative packet length", write_varint(-5) + bytes({0x00})},
           {"packet length over the cap", write_varint(static_cast<int32_t>(cap + 1))},
           {"six-byte packet id", write_varint(10) + bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
           {"negative text length", write_varint(10) + write_varint(0) + write_varint(-1)},
           {"text length over the cap",
            write_varint(10) + write_varint(0) + write_varint(static_cast<int32_t>(cap + 1))},
       }) {
    EXPECT_EQ(parse_status_reply(r.data, cap).state, ReplyState::Refused) << r.what;
  }
  // The cap itself is allowed; only a length above it is refused.
  EXPECT_EQ(parse_status_reply(write_varint(static_cast<int32_t>(cap)), cap).state, ReplyState::NeedMore);
}

TEST(ServersProtocol, StatusTextReading) {
  struct Case {
    std::string text;
    bool valid;
    std::string players;
    std::optional<std::string> version;
  };
  // Only whole numbers that fit a signed 64-bit integer count as players. 12.5, the text "12", 1e2
  // and 9223372036854775808 (one above the largest) each become 0, while -3 passes unchanged.
  // Every complete JSON text is valid whatever its shape, even an array, and gives 0/0 when there
  // are no counts. Text after the JSON makes it invalid.
  for (const Case& c : std::vector<Case>{
           {R"({"players":{"online":12,"max":100},"version":{"name":"1.20.1"}})", true, "12/100", "1.20.1"},
           {R"({"players":{"online":12.5,"max":100}})", true, "0/100", std::nullopt},
           {R"({"players":{"online":"12","max":1e2}})", true, "0/0", std::nullopt},
           {R"({"players":12})", true, "0/0", std::nullopt},
           {R"({"description":"x"})", true, "0/0", std::nullopt},
           {R"({"players":{"online":-3,"max":20}})", true, "-3/20", std::nullopt},
           {R"({"players":{"online":9223372036854775807,"max":9223372036854775808}})", true, "9223372036854775807/0",
            std::nullopt},
           {R"({"version":{"name":5}})", true, "0/0", std::nullopt},
           {R"({"version":"1.20"})", true, "0/0", std::nullopt},
           {R"([1,2])", true, "0/0", std::nullopt},
           {"not json", false, "", std::nullopt},
           {R"({"players":{}} x)", false, "", std::nullopt},
       }) {
    StatusReading r = read_status_text(c.text);
    EXPECT_EQ(r.valid_json, c.valid) << c.text;
    // The player text is compared for valid JSON only. The version is compared in every row and
    // has to be empty when the text is not JSON.
    if (c.valid) {
      EXPECT_EQ(r.players, c.players) << c.text;
    }
    EXPECT_EQ(r.version, c.version) << c.text;
  }
}

TEST(ServersProtocol, UpdatePayloadPerOutcome) {
  ServerItem item;
  // The blanks are there to show that the payload repeats the ip exactly as listed, although the
  // address used for connecting is trimmed.
  item.ip = " 127.0.0.1 ";
  item.players = "5/50";
  item.version = "1.19";
  auto answered = players_update(item, 2,
                                 std::string(R"({"players":{"online":1,"max":9},"version":{"name":"1.20.1"}})"));
  EXPECT_EQ(players_update_json(answered).dump(),
            R"({"page":2,"ip":" 127.0.0.1 ","players":"1/9","online":true,"live":true,"version":"1.20.1"})");
  // A reply without a version name leaves the version from the list in place.
  auto no_name = players_update(item, 2, std::string(R"({"players":{"online":1,"max":9}})"));
  EXPECT_EQ(no_name.version, "1.19");
  // A reply that is not JSON still proves that the server is up, so online is true. The players
  // become null and do not fall back to the listed "5/50".
  auto not_json = players_update(item, 2, std::string("<html>"));
  EXPECT_EQ(players_update_json(not_json).dump(),
            R"({"page":2,"ip":" 127.0.0.1 ","players":null,"online":true,"live":true,"version":"1.19"})");
  // With no reply at all, the listed players and version stay and only online turns false. The
  // live flag is true here too: it marks the update as the result of a query, not the server as
  // reachable.
  auto failed = players_update(item, 2, Result<std::string>(fail("yanit alinamadi")));
  EXPECT_EQ(players_update_json(failed).dump(),
            R"({"page":2,"ip":" 127.0.0.1 ","players":"5/50","online":false,"live":true,"version":"1.19"})");
  ServerItem bare;
  bare.ip = "x";
  EXPECT_EQ(players_update_json(players_update(bare, 1, Result<std::string>(fail("x")))).dump(),
            R"({"page":1,"ip":"x","players":null,"online":false,"live":true,"version":null})");
}

// One query against each kind of server. The read limit is far longer than any test waits, so a
// reply that is not cut off at once by its bounds would show as a query that does not end.
TEST(ServersQuery, EachServerKindEndsAsItShould) {
  struct Case {
    StatusBehaviour behaviour;
    bool answered;
    std::chrono::milliseconds read_limit;
  };
  // Kinds that answer, close or break a rule get a read limit of 600 s, which they must not need.
  // The silent, wrong-id and trickling ones can only end through the limit, so theirs is short.
  const std::vector<Case> cases = {
      {StatusBehaviour::Answer, true, 600s},
      {StatusBehaviour::Slow, true, 600s},
      {StatusBehaviour::Pieces, true, 600s},
      {StatusBehaviour::Oversized, false, 600s},
      {StatusBehaviour::BrokenVarInt, false, 600s},
      {StatusBehaviour::NegativeLength, false, 600s},
      {StatusBehaviour::ClosesEarly, false, 600s},
      {StatusBehaviour::Silent, false, 300ms},
      {StatusBehaviour::WrongId, false, 300ms},
      // A server that trickles bytes forever is cut off by the one deadline of all reads.
      {StatusBehaviour::Trickle, false, 1s},
  };
  // The servers are declared before the results, so they are destroyed after them. A future from
  // std::async waits for its query when destroyed, and the query's server is then still there.
  std::vector<std::unique_ptr<StatusServer>> servers;
  std::vector<std::future<Result<std::string>>> results;
  for (const Case& c : cases) {
    servers.push_back(std::make_unique<StatusServer>(c.behaviour));
    servers.back()->set_delay(50ms);
    Limits limits;
    limits.status_connect = 60s;
    limits.status_send = 60s;
    limits.status_read = c.read_limit;
    StatusAddress a{"127.0.0.1", static_cast<uint16_t>(servers.back()->port())};
    // All queries start together, so the test takes about as long as the slowest one. Address and
    // limits are captured by value because both end with this pass of the loop.
    results.push_back(std::async(std::launch::async, [a, limits] { return query_status(a, limits); }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(cases[i].behaviour));
    // The wait of 60 s is a tenth of the long read limit, so a query that sits out its limit fails
    // here.
    ASSERT_EQ(results[i].wait_for(60s), std::future_status::ready);
    Result<std::string> r = results[i].get();
    EXPECT_EQ(r.ok(), cases[i].answered) << (r.ok() ? *r : r.error());
    if (r.ok()) {
      EXPECT_EQ(*r, test::status_json(3, 20, "1.20.1"));
    }
    StatusAddress a{"127.0.0.1", static_cast<uint16_t>(servers[i]->port())};
    ASSERT_EQ(servers[i]->received().size(), 1u);
    // Handshake and request arrive complete and in this order for every kind, including those
    // whose query fails.
    EXPECT_EQ(hex(servers[i]->received()[0]), hex(handshake_packet(a) + status_request_packet()));
  }
}

TEST(ServersQuery, ConnectsByNameAndFailsOnRefusal) {
  Limits limits;
  limits.status_connect = limits.status_send = limits.status_read = 60s;
  StatusServer up;
  // A name is looked up first; each of its addresses is tried in turn.
  auto by_name = query_status({"localhost", static_cast<uint16_t>(up.port())}, limits);
  EXPECT_TRUE(by_name.ok()) << by_name.error();
  int port;
  {
    // Takes a port that was just in use and gives it up at the end of the block, so that
    // connecting to it is refused.
    StatusServer gone;
    port = gone.port();
  }
  EXPECT_FALSE(query_status({"127.0.0.1", static_cast<uint16_t>(port)}, limits).ok());
  // This is the host that status_address makes of a bracketed IPv6 address. The lookup fails, and
  // the result is an error like any other.
  EXPECT_FALSE(query_status({"[", 25565}, limits).ok());
}

// A list host and status servers for the page commands.
struct Sweeps : ::testing::Test {
  TestCore tc;
  test::FixtureServer host{"127.0.0.1"};

  // Held queries must outlast any pause of a loaded machine.
  Sweeps() {
    Limits& l = tc.core->config.limits;
    l.status_connect = l.status_send = l.status_read = 120s;
  }

  void serve_list(const std::vector<std::string>& ips) {
    Json list = Json::array();
    for (size_t i = 0; i < ips.size(); ++i) {
      // The listed values "0/1" and "old" differ from what the test servers report, so an update
      // shows whether a field came from the list or from a reply.
      list.push_back(Json{{"name", "S" + std::to_string(i)}, {"ip", ips[i]}, {"players", "0/1"}, {"version", "old"}});
    }
    host.serve("/servers.json", list.dump(), "application/json");
  }
  commands::Answer page(uint64_t n) {
    return tc.call("get_servers_page", Json{{"page", n}, {"serverListUrl", host.base() + "/servers.json"}});
  }
  std::vector<test::EmittedEvent> updates() { return tc.app->events_named(kPlayersUpdateEvent); }
  bool sweeps_done() { return tc.core->server_manager->wait_for_sweeps(60s); }
};

TEST_F(Sweeps, PageServersReportLiveStatus) {
  StatusServer up(StatusBehaviour::Answer);
  up.set_status_json(R"({"players":{"online":12,"max":100},"version":{"name":"1.20.1"}})");
  StatusServer garbled(StatusBehaviour::Answer);
  garbled.set_status_json("<b>not json</b>");
  int closed_port;
  {
    StatusServer gone;
    closed_port = gone.port();
  }
  const std::string down = "127.0.0.1:" + std::to_string(closed_port);
  // The three entries cover a good reply, a reply that is not JSON and a refused connection. The
  // first has blanks around its address: it must be reached without them and reported with them.
  serve_list({" " + up.address() + " ", garbled.address(), down});
  commands::Answer a = page(1);
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_TRUE(tc.app->wait_for_count(kPlayersUpdateEvent, 3, 60s));
  // Waiting for three updates does not rule out a fourth. Once the sweeps are done no more can
  // follow, which makes the exact count at the end meaningful.
  ASSERT_TRUE(sweeps_done());
  // The queries run side by side and may report in any order, so the updates are looked up by ip
  // and not by position.
  std::map<std::string, std::string> by_ip;
  for (const auto& e : updates()) by_ip[e.payload["ip"].get<std::string>()] = e.payload.dump();
  ASSERT_EQ(by_ip.size(), 3u);
  EXPECT_EQ(by_ip[" " + up.address() + " "],
            R"({"page":1,"ip":" )" + up.address() +
                R"( ","players":"12/100","online":true,"live":true,"version":"1.20.1"})");
  EXPECT_EQ(by_ip[garbled.address()], R"({"page":1,"ip":")" + garbled.address() +
                                          R"(","players":null,"online":true,"live":true,"version":"old"})");
  EXPECT_EQ(by_ip[down],
            R"({"page":1,"ip":")" + down + R"(","players":"0/1","online":false,"live":true,"version":"old"})");
  EXPECT_EQ(updates().size(), 3u);
}

TEST_F(Sweeps, EmptyPageSendsNothing) {
  serve_list({});
  uint64_t before = tc.core->server_manager->current_generation();
  commands::Answer a = page(1);
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_TRUE(sweeps_done());
  // The counter rises for an empty page too, so such a request also stops an older sweep.
  EXPECT_EQ(tc.core->server_manager->current_generation(), before + 1);
  EXPECT_TRUE(updates().empty());
}

// 30 servers on one held stand-in: the server never sees more than six connections at once.
TEST_F(Sweeps, SixQueriesAtATime) {
  StatusServer held(StatusBehaviour::Held);
  std::vector<std::string> ips;
  // The address already has a port, so the number becomes a third part, which status_address
  // ignores. The entries differ as text but all lead to the same server, where the connections can
  // be counted together.
  for (int i = 0; i < 30; ++i) ips.push_back(held.address() + ":" + std::to_string(i));  // distinct texts
  serve_list(ips);
  ASSERT_TRUE(page(1).ok);
  // None of the held queries can finish before the release, so six open connections mean that the
  // sweep has reached its limit while 24 entries still wait.
  ASSERT_TRUE(held.wait_until([&] { return held.open_now() >= 6; }));
  held.release();
  ASSERT_TRUE(tc.app->wait_for_count(kPlayersUpdateEvent, 30, 60s));
  ASSERT_TRUE(sweeps_done());
  EXPECT_EQ(held.connections(), 30);
  // Equality checks both sides: the limit was reached and never passed, although all 30
  // connections were made in the end.
  EXPECT_EQ(held.max_open(), 6);
  for (const auto& e : updates()) EXPECT_TRUE(e.payload["online"].get<bool>());
}

// The socket waits run on the pool for blocking work: one worker is enough for six held queries
// and stays free for other tasks meanwhile.
TEST(SweepThreads, QueriesHoldNoWorker) {
  StatusServer held(StatusBehaviour::Held);
  auto app = std::make_shared<test::FakeApp>();
  auto manager = std::make_shared<ServerManager>();
  {
    runtime::Runtime runtime(1);
    // Eight entries are more than the six queries allowed at once, so two of them wait while the
    // others are held.
    std::vector<ServerItem> items(8);
    for (size_t i = 0; i < items.size(); ++i) items[i].ip = held.address() + ":" + std::to_string(i);
    Limits limits;
    limits.status_connect = limits.status_send = limits.status_read = 120s;
    // The sweep gets the number just drawn from the counter, which makes it the newest one. With
    // an older number it would stop without sending updates.
    ping_all_servers(runtime, limits, SweepInput{app, items, manager, manager->next_generation(), 1});
    ASSERT_TRUE(held.wait_until([&] { return held.open_now() >= 6; }));
    std::promise<void> ran;
    // The only worker must run this task while all six queries are still held. If a query occupied
    // the worker, the wait below would time out.
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
    held.release();
    ASSERT_TRUE(manager->wait_for_sweeps(60s));
    // The sweep has ended, but the runtime may still be finishing tasks. The runtime then goes at
    // the end of the block, before the updates are counted.
    runtime.wait_idle();
  }
  EXPECT_EQ(app->events_named(kPlayersUpdateEvent).size(), 8u);
}

// Threads of this process now.
size_t thread_count() {
  size_t n = 0;
  // Linux keeps one entry in this directory for each thread of the process, so counting the
  // entries counts the threads.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A listener that never accepts, its queue filled: a further connect gets no answer at all.
struct UnansweredListener {
  int fd = -1;
  std::vector<int> fillers;
  uint16_t port = 0;
  UnansweredListener() {
    // The port is left at 0 for the bind, so the system picks a free one, which getsockname then
    // reads back.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    // With a backlog of 0, Linux still queues one finished connection. Nothing ever accepts it, so
    // the queue stays full.
    EXPECT_EQ(::listen(fd, 0), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // The first connection takes the one place in the queue and the second is there as a reserve.
    // Both are non-blocking, since a connect that gets no answer would hold up the constructor.
    // They stay open until the destructor, which keeps the place taken.
    for (int i = 0; i < 2; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&a), len);
      fillers.push_back(c);
    }
  }
  ~UnansweredListener() {
    for (int c : fillers) ::close(c);
    ::close(fd);
  }
};

// Connects that run into their time limit (by address and by name) leave no thread behind.
TEST(SweepThreads, TimedOutConnectsLeaveNoThread) {
  UnansweredListener silent;
  auto app = std::make_shared<test::FakeApp>();
  auto manager = std::make_shared<ServerManager>();
  runtime::Runtime runtime(1);
  // Twelve entries exceed the six allowed at once, so later connects start only after earlier ones
  // have timed out. Entries with odd numbers go by name and the others by address.
  std::vector<ServerItem> items(12);
  for (size_t i = 0; i < items.size(); ++i)
    items[i].ip = std::string(i % 2 ? "localhost:" : "127.0.0.1:") + std::to_string(silent.port);
  Limits limits;
  limits.status_connect = 200ms;  // the limit that must end each connect
  limits.status_send = limits.status_read = 120s;
  // Runs one empty task first, so that threads the runtime starts for its first work are already
  // part of the count taken below.
  runtime.spawn([] {});
  runtime.wait_idle();
  const size_t before = thread_count();
  ping_all_servers(runtime, limits, SweepInput{app, items, manager, manager->next_generation(), 1});
  ASSERT_TRUE(manager->wait_for_sweeps(60s));
  runtime.wait_idle();
  for (const auto& e : app->events_named(kPlayersUpdateEvent)) EXPECT_FALSE(e.payload["online"].get<bool>());
  // The loop above would also pass with no updates at all. This count makes sure that every entry
  // reported its failure.
  EXPECT_EQ(app->events_named(kPlayersUpdateEvent).size(), items.size());
  // The pool for blocking work may still be winding its extra threads down.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (thread_count() > before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // Fewer threads than before is fine, because a thread counted at the start may have ended since.
  // Only a surplus means that something was left behind.
  EXPECT_LE(thread_count(), before);
}

// A second page request while the first sweep waits: its waiting tasks never connect, and its
// queries under way finish but send nothing.
TEST_F(Sweeps, NewerPageStopsTheOlderSweep) {
  StatusServer first(StatusBehaviour::Held);
  StatusServer second(StatusBehaviour::Answer);
  std::vector<std::string> ips;
  // The first 30 entries fill page 1 and the three after them make up page 2, so each page has a
  // server of its own and connections can be told apart by page.
  for (int i = 0; i < 30; ++i) ips.push_back(first.address() + ":" + std::to_string(i));
  for (int i = 0; i < 3; ++i) ips.push_back(second.address() + ":" + std::to_string(i));
  serve_list(ips);
  ASSERT_TRUE(page(1).ok);
  // The second request must come only when six queries are under way and the other 24 are waiting,
  // because the test covers both groups.
  ASSERT_TRUE(first.wait_until([&] { return first.open_now() >= 6; }));
  commands::Answer p2 = page(2);
  ASSERT_TRUE(p2.ok) << p2.value;
  EXPECT_EQ(p2.value["page"], 2);
  // The new page's three updates arrive while the older queries are still held, so the limit of
  // six does not make a new sweep wait for an old one.
  ASSERT_TRUE(tc.app->wait_for_count(kPlayersUpdateEvent, 3, 60s));
  first.release();
  ASSERT_TRUE(sweeps_done());
  // Still six after the release: the 24 waiting entries noticed the newer page and never
  // connected.
  EXPECT_EQ(first.connections(), 6);
  auto ev = updates();
  // The six older queries did get their replies, but the count of three shows that none of them
  // sent an update.
  ASSERT_EQ(ev.size(), 3u);
  for (const auto& e : ev) {
    EXPECT_EQ(e.payload["page"], 2);
    EXPECT_TRUE(e.payload["online"].get<bool>());
  }
}

}  // namespace
}  // namespace telvar::servers
