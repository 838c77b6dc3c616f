/*
 * Checks the UDP status service from the bytes of a single query up to replies over a real
 * loopback socket. The parser, the source check, the encoder and the limiter are first tested
 * alone; the fixture then joins them by sending from a probe socket, calling serve as a server
 * tick would and collecting what comes back. That order matters, because serve handles what is
 * already queued. The current time is passed in as a value, so rate limits and refreshes are
 * tested to the nanosecond without waiting for them.
 */
#include "server/status/status_port.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/json/writer.hpp"
#include "base/tests/waits.hpp"
#include "game/cli.hpp"
#include "game/protocol/wire.hpp"

namespace server::status::status_port_test {
namespace {

using game::status::ServerStatus;

using Nanos = std::uint64_t;
constexpr Nanos SEC = 1'000'000'000;

BucketTime at(Nanos ns) { return BucketTime::from_nanos(ns); }

// Builds a complete 256-byte query: four magic bytes, version 1, the nonce in bytes 5 to 8 and
// zeros to the end. The zeros count, since the parser refuses padding that holds anything else.
std::vector<std::uint8_t> query(std::array<std::uint8_t, 4> nonce) {
    std::vector<std::uint8_t> q(STATUS_QUERY_SIZE, 0);
    q[0] = 'T', q[1] = 'Z', q[2] = 'A', q[3] = 'Q', q[4] = 1;
    std::copy(nonce.begin(), nonce.end(), q.begin() + 5);
    return q;
}

// Spreads n over the last three octets, so different numbers below 2^24 give different addresses:
// 1024 is 0x000400 and becomes 10.0.4.0.
StatusAddress addr(std::uint32_t n) {
    return status_address({{10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                            static_cast<std::uint8_t>(n)},
                           1234});
}

ServerStatus sample_info() {
    game::status::StatusSettings s;
    s.name = "Test server";
    s.motd = "hello";
    s.worldgen = game::cli::WorldgenKind::TerrainV3;
    // Larger than 16 bits can hold, so building the record has to clamp it. The encoding test
    // expects 65535 and not the 4464 that truncation would give.
    s.max_clients = 70000;
    return game::status::build_server_status(s, 0);
}

TEST(StatusQuery, OnlyTheExactQueryIsAccepted) {
    const auto good = query({0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(parse_status_query(good), (std::array<std::uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Apart from the empty one, each entry changes a single property of the accepted query, so its
    // refusal can only come from the check for that property.
    std::vector<Case> bad;
    bad.push_back({"255 bytes", std::vector<std::uint8_t>(good.begin(), good.end() - 1)});
    auto longer = good;
    longer.push_back(0);
    bad.push_back({"257 bytes", longer});
    auto v2 = good;
    v2[4] = 2;
    bad.push_back({"version 2", v2});
    auto tail = good;
    tail[200] = 1;
    bad.push_back({"non-zero padding", tail});
    auto last = good;
    last[255] = 1;
    bad.push_back({"non-zero last byte", last});
    auto magic = good;
    // This turns the magic into TZAS, the one replies carry, so a reply that reaches a status port
    // is not taken for a query and answered in turn.
    magic[3] = 'S';
    bad.push_back({"wrong magic", magic});
    bad.push_back({"empty", {}});
    for (const auto& c : bad) EXPECT_FALSE(parse_status_query(c.bytes)) << c.what;
}

TEST(StatusQuery, SourcesNoClientCanHaveGetNoAnswer) {
    const struct {
        platform::Ipv4Endpoint from;
        bool answered;
    } cases[] = {
        {{{127, 0, 0, 1}, 40000}, true},
        {{{192, 168, 1, 255}, 40000}, true},  // a subnet's broadcast is not known here; the kernel refuses it
        {{{223, 255, 255, 254}, 1}, true},
        {{{127, 0, 0, 1}, 0}, false},
        {{{0, 0, 0, 0}, 40000}, false},
        {{{0, 1, 2, 3}, 40000}, false},
        {{{224, 0, 0, 1}, 40000}, false},
        {{{239, 255, 255, 250}, 40000}, false},
        {{{240, 0, 0, 1}, 40000}, false},
        {{{255, 255, 255, 255}, 40000}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_source_answerable(c.from), c.answered) << c.from.to_string();
    }
}

TEST(StatusReplyEncoding, LayoutAndLargestRecord) {
    ServerStatus info = sample_info();
    info.players = 300;
    auto reply = encode_status_info(info);
    ASSERT_TRUE(reply);
    const auto v = reply->view();
    EXPECT_EQ(std::string(v.begin(), v.begin() + 4), "TZAS");
    EXPECT_EQ(v[4], 1);
    // The encoder leaves the nonce zero. Replies from serve carry the nonce of their query in
    // these same bytes.
    EXPECT_EQ((std::array<std::uint8_t, 4>{v[5], v[6], v[7], v[8]}), (std::array<std::uint8_t, 4>{}));
    game::protocol::Cursor in(v.subspan(STATUS_HEADER_SIZE));
    const ServerStatus back = game::protocol::Codec<ServerStatus>::get(in);
    EXPECT_FALSE(in.failed());
    // Nothing may be left over after decoding, so the record's size and its layout agree.
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(back, info);
    EXPECT_EQ(back.max_players, 65535);

    // All texts at their limits and the largest counts: 157 bytes.
    ServerStatus big = info;
    big.version = std::string(24, 'v');
    big.name = std::string(32, 'n');
    big.motd = std::string(64, 'm');
    big.worldgen = std::string(16, 'w');
    big.players = big.max_players = 65535;
    auto largest = encode_status_info(big);
    ASSERT_TRUE(largest);
    // The four texts alone take 24 + 32 + 64 + 16 = 136 bytes. Even this largest reply stays below
    // the 256 bytes of the query that asks for it.
    EXPECT_EQ(largest->size, 157u);

    // A line break in a text, or a name one byte over its limit of 32, makes the encoder fail; it
    // does not shorten or alter the text.
    ServerStatus bad = info;
    bad.motd = "line\nbreak";
    EXPECT_FALSE(encode_status_info(bad));
    bad = info;
    bad.name = std::string(33, 'n');
    EXPECT_FALSE(encode_status_info(bad));
}

TEST(StatusLimiter, PerAddressBurstThenOneEveryQuarterSecond) {
    server::status::StatusLimiter lim(at(0));
    int passed = 0;
    // Each bool adds 0 or 1. An address starts with a full bucket of six, so 6 of 10 queries at
    // the same instant pass. One more is allowed after 250,000,000 ns, and the check one
    // nanosecond earlier must still fail.
    for (int i = 0; i < 10; ++i) passed += lim.allows(addr(1), at(5 * SEC));
    EXPECT_EQ(passed, 6);
    EXPECT_FALSE(lim.allows(addr(1), at(5 * SEC + SEC / 4 - 1)));
    EXPECT_TRUE(lim.allows(addr(1), at(5 * SEC + SEC / 4)));
    EXPECT_FALSE(lim.allows(addr(1), at(5 * SEC + SEC / 4)));
    // Another address has its own bucket.
    EXPECT_TRUE(lim.allows(addr(2), at(5 * SEC)));
}

TEST(StatusLimiter, GlobalBucketAndRefusalsThatDoNotDrainIt) {
    server::status::StatusLimiter lim(at(0));
    // One address exhausting itself must not use up the global budget.
    for (int i = 0; i < 200; ++i) lim.allows(addr(0), at(0));
    int passed = 0;
    for (std::uint32_t a = 1; a <= 300; ++a) passed += lim.allows(addr(a), at(0));
    EXPECT_EQ(passed, 128 - 6);
    passed = 0;
    // These addresses are new and have full buckets of their own, so only the global limit can
    // refuse them. After one second it is full again, but holds no more than 128.
    for (std::uint32_t a = 301; a <= 600; ++a) passed += lim.allows(addr(a), at(SEC));
    EXPECT_EQ(passed, 128);
}

TEST(StatusLimiter, TableIsARingOf1024) {
    server::status::StatusLimiter lim(at(0));
    Nanos t = 0;
    // Spread over time so the global bucket never refuses.
    for (std::uint32_t a = 0; a < 1024; ++a) ASSERT_TRUE(lim.allows(addr(a), at(t += SEC / 64)));
    EXPECT_EQ(lim.entries(), 1024u);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(lim.allows(addr(0), at(t)));  // refilled to full by now
    EXPECT_FALSE(lim.allows(addr(0), at(t)));
    // The 1025th address takes slot 0, so address 0 comes back with a full bucket.
    EXPECT_TRUE(lim.allows(addr(1024), at(t)));
    EXPECT_EQ(lim.entries(), 1024u);
    // Address 0 was refused at this same instant, so passing now shows that its old bucket is
    // gone. It was also the most recently used entry, so slots are reused in the order they were
    // filled and not by last use.
    EXPECT_TRUE(lim.allows(addr(0), at(t)));
    EXPECT_EQ(lim.entries(), 1024u);
}

// Both sockets bind to port 0, so the system picks free ports and tests do not collide. They are
// optionals because the fixture is constructed before SetUp can open them.
class StatusPortUdp : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = StatusPort::open(platform::Ipv4Endpoint::loopback(0), sample_info(), at(0));
        ASSERT_TRUE(p);
        port.emplace(std::move(*p));
        auto s = platform::UdpSocket::bind(platform::Ipv4Endpoint::loopback(0));
        ASSERT_TRUE(s);
        probe.emplace(std::move(*s));
    }
    // On loopback the datagram is queued at the port before send_to returns, so the next serve sees it.
    void send(const std::vector<std::uint8_t>& bytes) { ASSERT_TRUE(probe->send_to(bytes, port->local())); }
    // The replies that came back: waits up to a deadline until `expected` have, then takes
    // whatever else is already there, so a surplus shows too.
    std::vector<std::vector<std::uint8_t>> replies(std::size_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        std::vector<std::vector<std::uint8_t>> out;
        std::array<std::uint8_t, 512> buf{};
        for (;;) {
            auto r = probe->recv_from(buf);
            if (r && r->outcome == platform::UdpReceive::Outcome::Datagram) {
                out.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r->size));
                continue;
            }
            // Reached only when a read brought no datagram, so the count is checked after the
            // queue has been emptied. With `expected` 0 the first empty read ends the wait.
            if (out.size() >= expected || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return out;
    }
    std::optional<server::status::StatusPort> port;
    std::optional<platform::UdpSocket> probe;
};

TEST_F(StatusPortUdp, ValidQueryGetsReplyWithItsNonceAndMalformedOnesNone) {
    auto bad = query({1, 2, 3, 4});
    bad[200] = 9;
    // The three bad datagrams go first, so the reply to the fourth also shows that they do not
    // stop serve from reading on. They count as malformed and not as limited.
    send(bad);
    send(std::vector<std::uint8_t>(255, 0));
    send(std::vector<std::uint8_t>(257, 0));
    send(query({0x01, 0x80, 0xFF, 0x00}));
    port->serve(at(SEC), 3);

    const auto got = replies(1);
    ASSERT_EQ(got.size(), 1u);
    const auto& r = got[0];
    ASSERT_GE(r.size(), STATUS_HEADER_SIZE);
    EXPECT_LE(r.size(), STATUS_QUERY_SIZE);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "TZAS");
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ((std::vector<std::uint8_t>(r.begin() + 5, r.begin() + 9)), (std::vector<std::uint8_t>{1, 0x80, 0xFF, 0}));
    game::protocol::Cursor in{std::span<const std::uint8_t>(r).subspan(STATUS_HEADER_SIZE)};
    const ServerStatus info = game::protocol::Codec<ServerStatus>::get(in);
    EXPECT_FALSE(in.failed());
    // The protocol number and version are written out here, so this test has to change together
    // with either of them.
    EXPECT_EQ(info.protocol, 53u);
    EXPECT_EQ(info.version, "0.1.21");
    EXPECT_EQ(info.name, "Test server");
    EXPECT_EQ(info.motd, "hello");
    EXPECT_EQ(info.worldgen, "terrain-v3");
    EXPECT_EQ(info.players, 3);

    EXPECT_EQ(port->counters().replies, 1u);
    EXPECT_EQ(port->counters().malformed, 3u);
    EXPECT_EQ(port->counters().limited, 0u);
    EXPECT_EQ(base::json::to_json_text(server::status::status_counters_json(port->counters()), base::json::Style::compact()), R"({"replies":1,"malformed":3,"limited":0})");
}

TEST_F(StatusPortUdp, FloodIsLimitedAndReadSixteenATick) {
    // All twenty come from one address. The first serve reads 16, answers the burst of six and
    // limits 10; four stay queued in the socket.
    for (std::uint8_t i = 0; i < 20; ++i) send(query({i, 0, 0, 0}));
    port->serve(at(SEC), 0);
    EXPECT_EQ(replies(6).size(), 6u);
    EXPECT_EQ(port->counters().limited, 10u);  // only 16 read this tick

    // One nanosecond refills nothing, so the four left over are all refused and the count goes
    // from 10 to 14.
    port->serve(at(SEC + 1), 0);
    EXPECT_EQ(replies(0).size(), 0u);
    EXPECT_EQ(port->counters().limited, 14u);

    // A quarter second later one more query passes.
    send(query({99, 0, 0, 0}));
    port->serve(at(SEC + SEC / 4), 0);
    const auto got = replies(1);
    ASSERT_EQ(got.size(), 1u);
    // Byte 5 is the first byte of the nonce, so the reply belongs to the new query and not to one
    // from the flood.
    EXPECT_EQ(got[0][5], 99);
    EXPECT_EQ(port->counters().replies, 7u);
}

TEST_F(StatusPortUdp, PlayerCountRefreshesAtMostOnceASecond) {
    // The ASSERT macros return without a value and cannot be used in a lambda returning int, so a
    // missing reply is reported as -1. The four calls below stay within the burst of six, so the
    // limiter does not interfere.
    auto players_seen = [&](Nanos now, std::uint16_t players) {
        send(query({7, 7, 7, 7}));
        port->serve(at(now), players);
        const auto got = replies(1);
        EXPECT_EQ(got.size(), 1u);
        if (got.empty()) return -1;
        game::protocol::Cursor in{std::span<const std::uint8_t>(got[0]).subspan(STATUS_HEADER_SIZE)};
        return int{game::protocol::Codec<ServerStatus>::get(in).players};
    };
    // The count taken at 10 s is served until a full second has passed. The 2 and 3 given in
    // between never show, and at exactly 11 s the current 4 does.
    EXPECT_EQ(players_seen(10 * SEC, 1), 1);
    EXPECT_EQ(players_seen(10 * SEC + SEC / 2, 2), 1);
    EXPECT_EQ(players_seen(11 * SEC - 1, 3), 1);
    EXPECT_EQ(players_seen(11 * SEC, 4), 4);
}

TEST(StatusPortOpen, PortChoiceAndBindFailure) {
    EXPECT_EQ(server::status::default_status_port(24650), 24651);
    // No port lies above 65535, so there is no default, and the number does not wrap round to 0.
    EXPECT_EQ(server::status::default_status_port(65535), std::nullopt);

    auto first = StatusPort::open(platform::Ipv4Endpoint::loopback(0), sample_info(), at(0));
    ASSERT_TRUE(first);
    // `first` is still open and holds its port, so a second bind to the same address has to fail.
    EXPECT_FALSE(server::status::StatusPort::open(first->local(), sample_info(), at(0)));
}

}  // namespace
}  // namespace server::status::status_port_test
