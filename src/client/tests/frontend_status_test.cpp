// The status queries of the server list against a responder of the test's
// own on loopback, on a clock the test moves: probes, ids, matching, the
// ping, the send budget and the time limits; and the strict reply reader.
#include <gtest/gtest.h>

#include <thread>

#include "client/frontend/status_query.hpp"
#include "client/tests/status_responder.hpp"

namespace client::frontend::frontend_status_test {
namespace {

using std::chrono::milliseconds;

using testing::Responder;
using testing::reply_bytes;
using testing::status_of;

// Drives the server list's status queries through query_server_status, passing every instant in as
// t0 plus an offset, so probe times, pings and time limits follow the test's numbers and not the
// real clock. A test polls once to send, takes the datagrams from the responder, answers some,
// then polls again at a later instant to have the replies read. The short real sleeps only give
// loopback datagrams or lookup threads time to finish. The other tests cover the reply reader and
// query datagram on plain bytes, and host name lookup through a HostResolver. The helper here
// gives null while a row holds Asking or NoReply, so tests check it before the first dereference.
const Reply* reply_of(const StatusQuery& q, std::size_t row) { return std::get_if<Reply>(&q.rows[row].status); }

// Probes fall due at 0, 300 and 600 ms and their replies are read at 40, 325 and 660 ms, giving
// 40, 25 and 60 ms. The row keeps the smallest, so the ping drops to 25 and stays there.
TEST(StatusQuery, BestOfThreeProbesIsThePing) {
    Responder r;
    const ServerEntry servers[] = {r.entry("A")};
    StatusQuery q = from_servers(servers, 0xFFFFFFFEu);  // ids wrap past 2^32
    const engine::Instant t0{};
    query_server_status(q, nullptr, t0);
    auto sent = r.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0xFFFFFFFEu);
    r.answer(sent[0], status_of("Alpha"));
    // Real time for the datagram to arrive; it adds nothing to the ping, which comes from the
    // instants passed in.
    std::this_thread::sleep_for(milliseconds(5));
    query_server_status(q, nullptr, t0 + milliseconds(40));
    ASSERT_NE(reply_of(q, 0), nullptr);
    EXPECT_EQ(reply_of(q, 0)->ping_ms, 40u);
    EXPECT_EQ(reply_of(q, 0)->reply.name, "Alpha");

    query_server_status(q, nullptr, t0 + milliseconds(300));
    sent = r.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0xFFFFFFFFu);
    r.answer(sent[0], status_of("Alpha"));
    r.answer(sent[0], status_of("Alpha"));  // a second answer to the same probe counts once
    std::this_thread::sleep_for(milliseconds(5));
    query_server_status(q, nullptr, t0 + milliseconds(325));
    EXPECT_EQ(reply_of(q, 0)->ping_ms, 25u);

    query_server_status(q, nullptr, t0 + milliseconds(600));
    sent = r.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0u);
    r.answer(sent[0], status_of("Alpha"));
    std::this_thread::sleep_for(milliseconds(5));
    // Taken after the third send, so the comparison below covers only the poll that reads the
    // third reply.
    const std::uint64_t before = q.revision;
    query_server_status(q, nullptr, t0 + milliseconds(660));
    EXPECT_EQ(reply_of(q, 0)->ping_ms, 25u);
    EXPECT_EQ(q.revision, before);  // the same status changes nothing
    EXPECT_EQ(q.rows[0].phase, QueryPhase::Done);
}

// Both rows point at the same port, so only the id tells their probes apart: base 100 + 3 * row +
// probe gives 100 to 102 for row 0 and 103 to 105 for row 1.
TEST(StatusQuery, OnlyTheSecondProbeAnsweredAndAStrangerIsIgnored) {
    Responder r;
    Responder stranger;
    const ServerEntry servers[] = {r.entry("A"), r.entry("B")};
    StatusQuery q = from_servers(servers, 100);
    const engine::Instant t0{};
    query_server_status(q, nullptr, t0);
    auto first = r.take();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].id, 103u);  // row 1, probe 0
    // Row 1's answer comes from another port: not the target, dropped.
    ASSERT_TRUE(stranger.socket.send_to_ip(reply_bytes(103, status_of("B")), first[1].from));
    query_server_status(q, nullptr, t0 + milliseconds(300));
    auto second = r.take();
    ASSERT_EQ(second.size(), 2u);
    // Row 0's first probe stays unanswered. This answers id 101, sent at 300 ms and read at 370
    // ms, so the ping is 70 and not 370: it counts from the answered probe's own send.
    r.answer(second[0], status_of("A"));
    std::this_thread::sleep_for(milliseconds(5));
    query_server_status(q, nullptr, t0 + milliseconds(370));
    ASSERT_NE(reply_of(q, 0), nullptr);
    EXPECT_EQ(reply_of(q, 0)->ping_ms, 70u);
    EXPECT_TRUE(std::holds_alternative<Asking>(q.rows[1].status));
    // 2 s after probe 0 both rows end: one with its reply, one without any.
    query_server_status(q, nullptr, t0 + milliseconds(1999));
    // One millisecond before the limit the row is still open; the poll at exactly 2000 ms closes
    // it.
    EXPECT_NE(q.rows[1].phase, QueryPhase::Done);
    query_server_status(q, nullptr, t0 + milliseconds(2000));
    EXPECT_EQ(q.rows[0].phase, QueryPhase::Done);
    EXPECT_NE(reply_of(q, 0), nullptr);
    EXPECT_TRUE(std::holds_alternative<NoReply>(q.rows[1].status));
    // A late reply to a finished row is dropped.
    r.answer(second[1], status_of("B"));
    std::this_thread::sleep_for(milliseconds(5));
    query_server_status(q, nullptr, t0 + milliseconds(2100));
    EXPECT_TRUE(std::holds_alternative<NoReply>(q.rows[1].status));
}

TEST(StatusQuery, SixteenSendsAPollAndRowsThatNeverAsk) {
    Responder r;
    std::vector<ServerEntry> servers;
    for (int i = 0; i < 20; ++i) servers.push_back(r.entry(std::string("S").append(std::to_string(i))));
    // Status goes to the port above the listed one, and 65535 has none above it; port 0 is no
    // usable address either. Both rows hold NoReply straight from from_servers, before any poll.
    servers.push_back({"Top", "127.0.0.1:65535"});
    servers.push_back({"Bad", "127.0.0.1:0"});
    StatusQuery q = from_servers(servers, 0);
    EXPECT_EQ(q.rows[20].phase, QueryPhase::Done);
    EXPECT_TRUE(std::holds_alternative<NoReply>(q.rows[20].status));
    EXPECT_TRUE(std::holds_alternative<NoReply>(q.rows[21].status));
    const engine::Instant t0{};
    query_server_status(q, nullptr, t0);
    auto sent = r.take();
    EXPECT_EQ(sent.size(), 16u);
    // At 10 ms no second probe is due yet, so what goes out is just the first probes of rows 16 to
    // 19, left over from the budget of 16; row 16 starts at id 3 * 16 = 48.
    query_server_status(q, nullptr, t0 + milliseconds(10));
    sent = r.take();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].id, 48u);  // row 16, probe 0
}

TEST(StatusQuery, RepliesAreReadStrictly) {
    const auto good = reply_bytes(7, status_of("Alpha"));
    auto answer = read_status_reply(good);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->request_id, 7u);
    EXPECT_EQ(answer->reply, status_of("Alpha"));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // The copies below each change one thing in a reply just shown to be accepted, so a refusal
    // can be pinned on that change. This one turns the reply's magic TZAS into the query's TZAQ.
    auto bad_magic = good;
    bad_magic[3] = 'Q';
    auto bad_format = good;
    bad_format[4] = 2;
    auto extra = good;
    extra.push_back(0);
    auto cut = good;
    cut.pop_back();
    auto padded = good;
    padded.resize(257, 0);
    const Case cases[] = {
        {"bad magic", bad_magic},
        {"format 2", bad_format},
        {"a byte left over", extra},
        {"truncated", cut},
        {"257 bytes", padded},
        {"header only", {'T', 'Z', 'A', 'S', 1, 0, 0, 0}},
        {"a tab in the name", reply_bytes(7, status_of("a\tb"))},
        {"a name of 33 bytes", reply_bytes(7, status_of(std::string(33, 'n')))},
        {"invalid UTF-8", reply_bytes(7, status_of("\xff\xfe"))},
    };
    for (const Case& c : cases) EXPECT_FALSE(read_status_reply(c.bytes)) << c.what;

    // Four different bytes in the id make its order visible: it follows the magic and the format
    // byte, lowest byte first, and zeros fill the rest up to 256 bytes.
    const auto query = status_query_datagram(0x01020304u);
    EXPECT_EQ(query.size(), 256u);
    EXPECT_EQ(std::vector<std::uint8_t>(query.begin(), query.begin() + 9),
              (std::vector<std::uint8_t>{'T', 'Z', 'A', 'Q', 1, 4, 3, 2, 1}));
    EXPECT_TRUE(std::all_of(query.begin() + 9, query.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(StatusQuery, HostNamesAreLookedUpFourAtATimeOffTheFrame) {
    Responder r;
    HostResolver resolver;
    // The top-level domain .invalid is reserved and never resolves, so these five lookups must
    // fail.
    std::vector<ServerEntry> servers(5, ServerEntry{"Nowhere", "no-such-host.invalid:24650"});
    // The listed port is one below the responder's, since the query adds one. The mixed case
    // checks that the host name is matched without regard to case.
    servers.push_back({"Here", "LocalHost:" + std::to_string(r.port - 1)});
    StatusQuery q = from_servers(servers, 0);
    const engine::Instant t0{};
    query_server_status(q, &resolver, t0);
    EXPECT_LE(resolver.running(), MAX_LOOKUPS);
    // Lookups finish in real time, so each round moves the test's clock by 1 ms and also sleeps 1
    // ms. The loop ends once no row is Resolving, and the bound of 2100 keeps a stuck lookup from
    // hanging the test.
    for (int i = 1; i < 2100 && std::ranges::any_of(q.rows, [](const StatusRow& row) { return row.phase == QueryPhase::Resolving; });
         ++i) {
        query_server_status(q, &resolver, t0 + milliseconds(i));
        EXPECT_LE(resolver.running(), MAX_LOOKUPS);
        std::this_thread::sleep_for(milliseconds(1));
    }
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(q.rows[i].phase, QueryPhase::Done);
        EXPECT_TRUE(std::holds_alternative<NoReply>(q.rows[i].status));
    }
    // localhost is found (its first IPv4 address) and asked on the port above.
    EXPECT_EQ(q.rows[5].phase, QueryPhase::Querying);
    // Must hold before the next line reads the port through the optional.
    ASSERT_TRUE(q.rows[5].target);
    EXPECT_EQ(q.rows[5].target->port, r.port);
    EXPECT_EQ(r.take().size(), 1u);
}

}  // namespace
}  // namespace client::frontend::frontend_status_test
