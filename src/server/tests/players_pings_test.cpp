/*
 * Checks the periodic round in which each authorised session is sent one list of the players'
 * pings. The system is called directly, once for each tick, and sends on the last of
 * PING_ROUND_TICKS runs. Round trip times are placed in ClientStats by hand, rounded to whole
 * milliseconds by ping_ms, and the rounds and bytes sent add up in PingStats, which a metrics
 * section reports.
 */
#include "server/players/pings.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "game/protocol/players.hpp"
#include "players_fixture.hpp"

namespace server::players::players_pings_test {
namespace {

using game::protocol::players::PlayerPing;
using game::protocol::players::PlayerPings;

// The result must fit 16 bits. Casting NaN, an infinity or a value out of range to an integer is
// undefined in C++, so such input needs a defined answer: 0 for NaN and negatives, 65535 at the
// top.
TEST(PlayerPings, MillisecondsRoundHalfAwayAndClamp) {
    const std::pair<double, std::uint16_t> cases[] = {
        {0.4, 0},
        {0.5, 1},
        {1.49, 1},
        {70'000.0, 65535},
        {65535.4, 65535},
        {-3.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 65535},
    };
    for (const auto& [rtt_ms, ping] : cases) EXPECT_EQ(ping_ms(rtt_ms), ping) << rtt_ms;
}

struct PingsFixture : players_test::PlayersFixture {
    // One system object serves all runs of a test, so whatever it keeps between runs carries over.
    SendPlayerPings system;
    PingsFixture() { world().insert_resource(PingStats{}); }
    engine::Entity join_with_rtt(std::uint32_t id, double rtt_ms) {
        const engine::Entity c = join(id);
        game::replication::ClientStats stats;
        stats.transport.rtt_ms = rtt_ms;
        world().insert(c, stats);
        return c;
    }
    void run(std::uint32_t times) {
        for (std::uint32_t i = 0; i < times; ++i) system(world());
    }
    // Hides the base fixture's stats(), which returns ServerStats.
    const PingStats& stats() { return world().resource<PingStats>(); }
};

TEST(PlayerPings, WithoutClientsTheCounterRunsButNoRoundIsCounted) {
    PingsFixture f;
    f.run(3 * PING_ROUND_TICKS);
    EXPECT_EQ(f.stats().rounds, 0u);
    // The counter reset on each 128th run: a client joining now waits a whole round.
    f.join_with_rtt(1, 10.0);
    // One run short of a round sends nothing, which shows that the three rounds without clients
    // left no credit behind.
    f.run(PING_ROUND_TICKS - 1);
    EXPECT_TRUE(f.sent<PlayerPings>().empty());
    f.run(1);
    EXPECT_EQ(f.sent<PlayerPings>().size(), 1u);
}

TEST(PlayerPings, OneSortedListToEveryAuthorisedSession) {
    PingsFixture f;
    const engine::Entity c9 = f.join_with_rtt(9, 0.4), c2 = f.join_with_rtt(2, 31.5), c5 = f.join_with_rtt(5, 120.0);
    const engine::Entity no_id = f.join_with(f.world().spawn());
    // Has a session and a player with id 4 but no AuthorizedClient, so it must neither receive the
    // list nor appear in it.
    const engine::Entity unauthorised =
        f.world().spawn(ClientSession{f.world().spawn(game::protocol::PlayerId{4})});

    f.run(PING_ROUND_TICKS - 1);
    EXPECT_TRUE(f.sent<PlayerPings>().empty());
    f.run(1);
    const auto sent = f.sent<PlayerPings>();
    ASSERT_EQ(sent.size(), 4u);
    // Sorted by id, with 31.5 rounded up to 32 and 0.4 down to 0. The player without an id is
    // missing here but still receives the list, so there are three entries and four messages.
    const PlayerPings expected{{PlayerPing{2, 32}, PlayerPing{5, 120}, PlayerPing{9, 0}}};
    for (const auto& m : sent) EXPECT_EQ(m.message, expected);
    for (const engine::Entity c : {c9, c2, c5, no_id}) {
        EXPECT_EQ(std::ranges::count_if(sent, [&](const auto& m) { return m.mode.includes(c); }), 1)
            << engine::to_string(c);
    }
    EXPECT_EQ(std::ranges::count_if(sent, [&](const auto& m) { return m.mode.includes(unauthorised); }), 0);
    EXPECT_EQ(f.stats().rounds, 1u);
    // Bytes count the encoded list once for each recipient, not once for each round.
    EXPECT_EQ(f.stats().bytes, 4 * game::protocol::encode(expected).size());

    f.run(PING_ROUND_TICKS);
    EXPECT_EQ(f.stats().rounds, 2u);
}

TEST(PlayerPings, MetricsSection) {
    PingsFixture f;
    f.world().insert_resource(PingStats{3, 120});
    const base::json::Value section = pings_metrics_section(f.world());
    base::json::Value expected = base::json::Value::object();
    expected.set("rounds", std::uint64_t{3});
    expected.set("bytes", std::uint64_t{120});
    EXPECT_EQ(section, expected);
}

}  // namespace
}  // namespace server::players::players_pings_test
