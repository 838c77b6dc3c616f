// Far-terrain sessions: costs of a message, credit, the unacknowledged window, cache misses,
// replanning, acknowledgements and unloads; the shared tile cache and its task limits.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/tasks.hpp"
#include "server/lod/cache.hpp"
#include "server/lod/session.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::lod::lod_sessions_test {
namespace {

using game::protocol::lod::Key;
using game::protocol::lod::LodMsg;
using game::protocol::lod::Tile;

TileBytes bytes_of(std::size_t n) { return std::make_shared<const std::vector<std::uint8_t>>(n, std::uint8_t{7}); }

struct Sender {
    streaming::StreamSession stream;
    std::int64_t global = 1'000'000'000;
    LodStats stats;
    std::vector<LodMsg> out;
    LodCache cache;
    LodSession s;

    Sender() {
        stream.send_budget = 1'000'000'000;
        s.horizon_m = 1000;
    }
    std::vector<LodMsg> step() {
        out.clear();
        LodSendTarget to{stream, global, stats, out};
        send_lod_tiles(s, cache, to);
        return out;
    }
    void plan(std::vector<LodTileKey> keys) {
        s.wanted = std::move(keys);
        s.wanted_set = LodKeySet(s.wanted.begin(), s.wanted.end());
        s.has_center = true;
    }
};

TEST(LodSessionCost, MessageCostsFollowTheFragments) {
    struct Case {
        std::size_t tile_bytes;
        std::int64_t cost;
    };
    for (const Case c : {Case{1000, 67648}, Case{1182, 79296}, Case{1183, 81856}}) {
        const LodMsg m{Tile{1, 0, 0, 0, std::vector<std::uint8_t>(c.tile_bytes)}};
        EXPECT_EQ(lod_message_cost(lod_wire_size(m)), c.cost) << c.tile_bytes;
    }
    EXPECT_EQ(lod_message_cost(lod_wire_size(LodMsg{Key{1, 0, 0}})), 3648);

    // Every budget is charged and the stats follow.
    Sender f;
    f.cache.insert({0, 0, 1}, bytes_of(1000));
    f.plan({{0, 0, 1}});
    const auto before_client = f.stream.send_budget;
    ASSERT_EQ(f.step().size(), 1u);
    EXPECT_EQ(f.s.credit, 125'000 - 67'648);
    EXPECT_EQ(f.stream.send_budget, before_client - 67'648);
    EXPECT_EQ(f.global, 1'000'000'000 - 67'648);
    EXPECT_EQ(f.stream.bytes_sent, 1018u);
    EXPECT_EQ(f.s.unacked_bytes, 1018u);
    EXPECT_EQ(f.stats.unacked_max, 1018u);
    EXPECT_EQ(f.stats.tiles_sent, 1u);
    EXPECT_EQ(f.s.cursor, 1u);
}

TEST(LodSessionCost, CreditRefillsToItsCap) {
    Sender f;
    f.step();
    EXPECT_EQ(f.s.credit, 125'000);
    for (int i = 2; i <= 33; ++i) f.step();
    EXPECT_LT(f.s.credit, SESSION_CAP);
    f.step();
    EXPECT_EQ(f.s.credit, SESSION_CAP);  // the 34th refill
    f.step();
    EXPECT_EQ(f.s.credit, SESSION_CAP);
}

TEST(LodSessionSend, WindowMissesAndBudgets) {
    // A full window holds a tile back until acknowledgements free room.
    Sender f;
    f.cache.insert({0, 0, 1}, bytes_of(2000));
    f.plan({{0, 0, 1}});
    f.s.unacked_bytes = 261'000;
    f.s.unacked_sizes = {261'000};
    f.s.msgs_sent = 1;
    EXPECT_TRUE(f.step().empty());
    EXPECT_TRUE(apply_lod_ack(f.s, 1));
    EXPECT_EQ(f.s.unacked_bytes, 0u);
    EXPECT_EQ(f.step().size(), 1u);

    // The four nearest unsent tiles missing: four requests, nothing further sent this tick.
    Sender m;
    m.plan({{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}});
    m.cache.insert({4, 0, 1}, bytes_of(100));
    EXPECT_TRUE(m.step().empty());
    EXPECT_EQ(m.cache.requests, (std::vector<LodTileKey>{{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}}));
    // Asked again next tick: the request list stays free of duplicates.
    m.step();
    EXPECT_EQ(m.cache.requests.size(), 4u);

    // A client out of send credit sends nothing.
    Sender b;
    b.cache.insert({0, 0, 1}, bytes_of(10));
    b.plan({{0, 0, 1}});
    b.stream.send_budget = 0;
    EXPECT_TRUE(b.step().empty());
    b.stream.send_budget = 1;
    b.global = 0;
    EXPECT_TRUE(b.step().empty());
}

TEST(LodSessionPlan, ReplanDistanceAndStaleTiles) {
    LodSession s;
    s.horizon_m = 640;
    s.view_radius = 4;
    EXPECT_TRUE(lod_replan_due(s, 0, 0));
    replan_lod_session(s, 0, 0);
    EXPECT_FALSE(s.wanted.empty());
    EXPECT_FALSE(lod_replan_due(s, 63, 0));
    EXPECT_TRUE(lod_replan_due(s, 64, 0));
    EXPECT_TRUE(lod_replan_due(s, 0, -64));
    // Held tiles the new plan drops turn stale.
    s.sent.insert(s.wanted.front());
    s.sent.insert({1000, 1000, 1});
    replan_lod_session(s, 10, 10);
    EXPECT_EQ(s.stale, (std::vector<LodTileKey>{{1000, 1000, 1}}));
    EXPECT_TRUE(s.recheck);
    EXPECT_EQ(s.cursor, 0u);
}

TEST(LodSessionAck, CountsAboveSentAreClampedAndLowerOnesChangeNothing) {
    LodSession s;
    s.msgs_sent = 5;
    s.unacked_sizes = {10, 20, 30, 40, 50};
    s.unacked_bytes = 150;
    EXPECT_TRUE(apply_lod_ack(s, 2));
    EXPECT_EQ(s.unacked_bytes, 120u);
    EXPECT_TRUE(apply_lod_ack(s, 1));  // below the acknowledged count: nothing
    EXPECT_EQ(s.msgs_acked, 2u);
    EXPECT_FALSE(apply_lod_ack(s, 7));
    EXPECT_EQ(s.msgs_acked, 5u);
    EXPECT_EQ(s.unacked_bytes, 0u);
    EXPECT_TRUE(s.unacked_sizes.empty());
}

TEST(LodSessionSend, AStaleChildGoesInThePassThatSendsItsParent) {
    Sender f;
    const LodTileKey child{4, 6, 1};
    const LodTileKey parent{2, 3, 2};
    f.s.sent.insert(child);
    f.plan({parent});
    f.s.stale = {child};
    f.s.recheck = true;
    auto first = f.step();  // the parent is not cached: requested, the child stays
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(f.s.sent.contains(child));
    f.cache.insert(parent, bytes_of(50));
    auto second = f.step();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Tile>(second[0].msg));
    EXPECT_EQ(std::get<Key>(second[1].msg), (Key{1, 4, 6}));
    EXPECT_FALSE(f.s.sent.contains(child));
    EXPECT_TRUE(f.s.stale.empty());
    EXPECT_EQ(f.stats.unloads, 1u);
}

TEST(LodTileCache, EvictsTheLeastRecentlyUsed) {
    LodCache c;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(CACHE_CAPACITY); ++i) c.insert({i, 0, 1}, bytes_of(1));
    ASSERT_NE(c.get({0, 0, 1}), nullptr);  // fetched just before: kept
    c.insert({-1, -1, 1}, bytes_of(1));    // the 16385th
    EXPECT_EQ(c.tiles.size(), CACHE_CAPACITY);
    EXPECT_NE(c.get({0, 0, 1}), nullptr);
    EXPECT_EQ(c.get({1, 0, 1}), nullptr);
    EXPECT_EQ(c.cache_hits, 2u);
    EXPECT_EQ(c.recency.size(), c.tiles.size());
    // A reference handed out stays valid after eviction.
    LodCache small;
    small.insert({0, 0, 1}, bytes_of(3));
    const TileBytes held = small.get({0, 0, 1});
    small.insert({1, 0, 1}, bytes_of(1), 1);
    EXPECT_EQ(held->size(), 3u);
}

TEST(LodTileCache, TaskLimitsAndDuplicates) {
    engine::TaskPool pool("lod-test", 2);
    LodCache c;
    c.requests = {{0, 0, 1}, {0, 0, 1}, {1, 0, 1}};
    c.insert({1, 0, 1}, bytes_of(1));
    // None running: one starts even with 100 chunk loads in flight, then the walk stops.
    spawn_lod_tile_tasks(c, pool, 3, 7, 100);
    ASSERT_EQ(c.running.size(), 1u);
    EXPECT_TRUE(c.requests.empty());
    // One running and 32 chunk loads: none starts. The same key while it runs: not again.
    c.requests = {{2, 0, 1}};
    spawn_lod_tile_tasks(c, pool, 3, 7, 32);
    EXPECT_EQ(c.running.size(), 1u);
    c.requests = {{0, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {5, 0, 1}};
    spawn_lod_tile_tasks(c, pool, 3, 7, 31);
    EXPECT_EQ(c.running.size(), 4u);  // a key cached or running is passed over; 4 at most
    EXPECT_EQ(c.tasks_max, 4u);
    for (RunningTile& r : c.running) {
        while (!r.task.is_finished()) std::this_thread::yield();
    }
    collect_lod_tiles(c);
    EXPECT_TRUE(c.running.empty());
    EXPECT_EQ(c.computed, 4u);
    const TileBytes t = c.get({0, 0, 1});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*t, voxel_core::lod::build_packed_lod_tile(3, 7, {0, 0, 1}));
}

}  // namespace
}  // namespace server::lod::lod_sessions_test
