// The mirror's lookups and writes, the edit ledger's settling, the object residency, the local
// hand-off and the movement sounds, on small hand-made worlds.
#include <gtest/gtest.h>

#include <thread>

#include "base/tests/waits.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/cow.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/local_hand_off.hpp"
#include "game/mirror/object_mirror.hpp"
#include "game/mirror/sound_cues.hpp"
#include "voxel_core/blocks.hpp"

namespace game_client_mirror_test {

namespace {

namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientNetStats;
using game::mirror::ClientWorld;
using game::mirror::EditPredictions;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using namespace std::chrono_literals;

// Every listed chunk is filled with one block, air by default, and all other positions stay
// unloaded. No event list is passed, so a test starts without events.
ClientWorld world_with(std::initializer_list<ChunkPos> chunks, voxel_core::BlockId fill = blocks::AIR) {
    ClientWorld w;
    for (ChunkPos c : chunks) w.insert_chunk(c, game::mirror::share_value<voxel_core::Chunk>(fill));
    return w;
}

TEST(ClientWorldLookups, LayersNegativeCoordinatesAndWater) {
    ClientWorld w = world_with({{-1, 0, 0}, {0, 5, 0}}, blocks::STONE);
    EXPECT_EQ(w.block_at({-1, 0, 0}), blocks::STONE);  // chunk -1, local 31
    // Column (0, 0) holds only chunk y 5, which spans y 160 to 191. At y 0 the answer is therefore
    // no value rather than air, while has_column is still true because one chunk is enough.
    EXPECT_EQ(w.block_at({0, 0, 0}), std::nullopt);
    EXPECT_EQ(w.block_at({0, -65, 0}), std::nullopt);
    EXPECT_EQ(w.fluid_level({0, 200, 0}), 0);
    EXPECT_TRUE(w.has_column(0, 0));
    EXPECT_FALSE(w.has_column(1, 0));
    // Without a chunk, light counts as blocked below the world and in an unloaded column, but not
    // at y 192, just above the top layer.
    EXPECT_TRUE(w.light_blocked_at({0, -65, 0}));
    EXPECT_FALSE(w.light_blocked_at({0, 192, 0}));
    EXPECT_TRUE(w.light_blocked_at({64, 0, 0}));

    // Generated sea in an air chunk; an all-zero level array says it is gone.
    ClientWorld sea = world_with({{0, 0, 0}});
    voxel_core::ChunkGenWater gw;
    gw.bottom.fill(10);
    gw.aux = std::make_shared<const voxel_core::WaterPlane>(voxel_core::WaterPlane{0x31});
    sea.gen_water[{0, 0, 0}] = game::mirror::share_value<voxel_core::ChunkGenWater>(gw);
    EXPECT_EQ(sea.fluid_level({0, 9, 0}), 0);
    EXPECT_EQ(sea.fluid_level({0, 10, 0}), 15);
    EXPECT_EQ(sea.fluid_current({0, 31, 0}), 0x31);
    EXPECT_EQ(sea.fluid_current({1, 31, 0}), 0);
    // A stored level array wins over generated water: the gen_water entry is still there when the
    // level reads 0.
    sea.levels[{0, 0, 0}] = game::mirror::share_value<game::mirror::LevelArray>();
    EXPECT_EQ(sea.fluid_level({0, 10, 0}), 0);
}

TEST(ClientWorldWrites, SetBlockFacesAndCopyOnWrite) {
    ClientWorld w = world_with({{0, 0, 0}});
    std::vector<ChunkEvent> events;
    // This second owner forces the next write to copy the chunk, so the job keeps reading the air
    // it started with.
    const auto held = w.chunks.at({0, 0, 0});  // a job's snapshot
    EXPECT_TRUE(w.set_block({0, 31, 5}, blocks::STONE, events));
    // x 0 and y 31 lie on the chunk's border and z 5 does not, hence two face bits, for the -x and
    // +y sides. The last field is the block that was replaced.
    EXPECT_EQ(events, (std::vector<ChunkEvent>{{ChunkEventKind::Changed, 2 | 4, {0, 0, 0}, 0, BlockPos{0, 31, 5}, blocks::AIR}}));
    EXPECT_EQ(held->block_at(voxel_core::LocalPos{0, 31, 5}), blocks::AIR);
    EXPECT_NE(held.get(), w.chunks.at({0, 0, 0}).get());
    // Held only by the mirror now: written in place.
    const auto* before = w.chunks.at({0, 0, 0}).get();
    EXPECT_TRUE(w.set_block({1, 1, 1}, blocks::STONE, events));
    EXPECT_EQ(before, w.chunks.at({0, 0, 0}).get());
    events.clear();
    // Both a write of the block already there and a write into an unloaded chunk (x 99 is in chunk
    // 3) return false and raise no event.
    EXPECT_FALSE(w.set_block({1, 1, 1}, blocks::STONE, events));
    EXPECT_FALSE(w.set_block({99, 1, 1}, blocks::STONE, events));
    EXPECT_TRUE(events.empty());
    // Levels and currents live in maps of their own, so remove_chunk must erase them too, or they
    // would apply to a chunk loaded later at the same position.
    w.levels[{0, 0, 0}] = game::mirror::share_value<game::mirror::LevelArray>();
    w.currents[{0, 0, 0}] = {};
    EXPECT_TRUE(w.remove_chunk({0, 0, 0}));
    EXPECT_TRUE(w.levels.empty() && w.currents.empty());
}

// Each test predicts edits at one position, may put in the server's word with server_reports,
// settles with ack, then reads the outcome from world and stats.
struct LedgerTest : ::testing::Test {
    ClientWorld world = world_with({{0, 0, 0}});
    EditPredictions ledger;
    ClientNetStats stats;
    std::vector<ChunkEvent> events;
    const BlockPos at{3, 3, 3};

    std::uint32_t predict(voxel_core::BlockId block, bool script = false) {
        const std::uint32_t seq = ledger.begin_request(at, false, 0ns, 0ns);
        ledger.predict_block(world, at, block, seq, script, events);
        return seq;
    }
    // Only records the server's block in the open prediction; the world changes at the next ack. A
    // prediction must exist, since at() throws otherwise. Of origin, only zero or non-zero
    // matters.
    void server_reports(voxel_core::BlockId block, std::uint32_t origin = 0) {
        auto& p = ledger.block_predictions.at(at);
        p.confirmed = block;
        p.actor_seen = origin != 0;
    }
    void ack(std::uint32_t seq, bool timed_out = false) { ledger.resolve(seq, timed_out, 5ms, world, stats, events); }
};

TEST_F(LedgerTest, RefusedEditRollsBack) {
    const auto seq = predict(blocks::STONE);
    EXPECT_EQ(world.block_at(at), blocks::STONE);
    // No server block arrived before the ack, so the ledger restores the block from before the
    // edit. The edit counts both as acked and as rejected.
    ack(seq);
    EXPECT_EQ(world.block_at(at), blocks::AIR);
    EXPECT_EQ(stats.edits_rejected, 1u);
    EXPECT_EQ(stats.edits_acked, 1u);
    ASSERT_EQ(stats.edit_rtt_ms.size(), 1u);
    EXPECT_FLOAT_EQ(stats.edit_rtt_ms[0], 5.0f);
}

TEST_F(LedgerTest, ConfirmedEditHolds) {
    const auto seq = predict(blocks::STONE, true);
    server_reports(blocks::STONE);
    ack(seq);
    EXPECT_EQ(world.block_at(at), blocks::STONE);
    EXPECT_EQ(stats.edits_rejected, 0u);
    EXPECT_EQ(stats.script_edits_held, 1u);
    EXPECT_TRUE(ledger.block_predictions.empty());
}

TEST_F(LedgerTest, NewerPredictionKeepsThePosition) {
    const auto a = predict(blocks::STONE);
    const auto b = predict(blocks::DIRT);
    // Settling a must leave the newer dirt of b in the world. prior stays air, the block before a,
    // so a rollback of b cannot bring back stone that was itself only predicted.
    ack(a);
    EXPECT_EQ(world.block_at(at), blocks::DIRT);
    ASSERT_TRUE(ledger.block_predictions.contains(at));
    EXPECT_EQ(ledger.block_predictions.at(at).prior, blocks::AIR);
    server_reports(blocks::STONE, 5);  // another actor's block won
    // The confirmed stone differs from the predicted dirt, so the world takes the server's block
    // and not prior. The ack of a added no rejection, which is why the count is 1.
    ack(b);
    EXPECT_EQ(world.block_at(at), blocks::STONE);
    EXPECT_EQ(stats.edits_rejected, 1u);
    EXPECT_EQ(stats.edits_fell, 1u);
    ack(b - 5);  // older than anything pending: nothing
    EXPECT_EQ(stats.edits_acked, 2u);
}

TEST_F(LedgerTest, TimeoutsSettleWithoutCounting) {
    const auto seq = predict(blocks::STONE);
    // A timeout rolls the block back as a refusal does, but only edit_timeouts goes up.
    ack(seq, true);
    EXPECT_EQ(world.block_at(at), blocks::AIR);
    EXPECT_EQ(stats.edit_timeouts, 1u);
    EXPECT_EQ(stats.edits_rejected + stats.edits_acked, 0u);
}

TEST_F(LedgerTest, PoursCountUnchangedServerEdits) {
    // The second argument marks a pour. Its watch counts server edits that left the cell
    // unchanged, and one such edit by the time of the ack makes the pour count as rejected.
    const auto seq = ledger.begin_request(at, true, 0ns, 0ns);
    ledger.watch_pour(at);
    ++ledger.pour_watches.at(at).unchanged;
    ack(seq);
    EXPECT_EQ(stats.pours_acked, 1u);
    EXPECT_EQ(stats.pours_rejected, 1u);
    EXPECT_TRUE(ledger.pour_watches.empty());
}

namespace wm = game::protocol::world_msg;

TEST(ObjectResidency, SnapshotsUnloadsAndUpserts) {
    game::mirror::ObjectResidency r;
    game::objects::WorldObjects objects;
    // A walk-under table (3 x 3 x 2) across the chunk border x = 32.
    const wm::PlacedObject table{5, 1, {31, 4, 4}, 0, 0};
    EXPECT_TRUE(game::mirror::apply_object_snapshot(r, {0, 0, 0}, std::vector{table}, objects));
    // The table covers x 31 to 33, so both chunks list object 5, and the second snapshot must
    // accept an id that is already stored.
    EXPECT_TRUE(game::mirror::apply_object_snapshot(r, {1, 0, 0}, std::vector{table}, objects));

    const std::vector<std::vector<wm::PlacedObject>> invalid = {
        {{6, 4, {1, 1, 1}, 0, 0}},  {{6, 0, {1, 1, 1}, 4, 0}}, {{6, 0, {1, 1, 1}, 0, 2}},
        {{0, 0, {1, 1, 1}, 0, 0}},  {{6, 0, {1, 1, 1}, 0, 0}, {6, 0, {2, 1, 1}, 0, 0}},
        {{6, 0, {40, 1, 1}, 0, 0}},  // outside the chunk
        {{6, 3, {1, 191, 1}, 0, 0}},  // a door reaching y 193
    };
    for (const auto& snapshot : invalid) {
        EXPECT_FALSE(game::mirror::apply_object_snapshot(r, {0, 5, 0}, snapshot, objects));
    }
    EXPECT_TRUE(game::mirror::apply_object_snapshot(r, {0, 5, 0}, std::vector<wm::PlacedObject>{{6, 3, {1, 190, 1}, 0, 0}}, objects));

    // The object goes only with its last chunk: chunk 1 still holds it after this unload.
    r.unload_chunk({0, 0, 0}, objects);
    EXPECT_TRUE(objects.by_id.contains(5));
    r.unload_chunk({1, 0, 0}, objects);
    EXPECT_FALSE(objects.by_id.contains(5));

    // An upsert nowhere mirrored stores nothing; one that moves an object leaves the old chunk's set.
    r.upsert_object({7, 0, {500, 4, 4}, 0, 0}, objects);
    EXPECT_FALSE(objects.by_id.contains(7));
    EXPECT_TRUE(game::mirror::apply_object_snapshot(r, {0, 0, 0}, std::vector<wm::PlacedObject>{{8, 0, {1, 4, 4}, 0, 0}}, objects));
    // An empty snapshot still marks chunk 1 as mirrored. Without it the upsert to x 33 would land
    // where nothing is mirrored.
    EXPECT_TRUE(game::mirror::apply_object_snapshot(r, {1, 0, 0}, std::vector<wm::PlacedObject>{}, objects));
    r.upsert_object({8, 0, {33, 4, 4}, 0, 0}, objects);
    r.unload_chunk({0, 0, 0}, objects);
    EXPECT_TRUE(objects.by_id.contains(8));
    r.remove_object(8, objects);
    EXPECT_FALSE(objects.by_id.contains(8));
    EXPECT_FALSE(r.counts.contains(8));
}

}  // namespace


namespace {

TEST(MovementSounds, GroundWaterAndGains) {
    using game::mirror::MovementCues;
    ClientWorld w = world_with({{0, 0, 0}});
    std::vector<ChunkEvent> ev;
    w.set_block({5, 0, 5}, blocks::SAND, ev);
    w.set_block({8, 0, 8}, blocks::TORCH, ev);
    w.set_block({10, 0, 10}, blocks::STONE, ev);
    const auto first = [&](MovementCues c, game::protocol::Vec3 player = {}) {
        const auto picks = game::mirror::movement_sound_picks(&w, c, player);
        return picks.empty() ? std::string_view{} : picks.front().id;
    };
    EXPECT_EQ(first({.step = true, .foot = {5.5f, 1.0f, 5.5f}}), "step.granular");
    EXPECT_EQ(first({.step = true, .foot = {8.5f, 1.0f, 8.5f}}), "");
    // On the edge: the centre probe finds air, a corner probe the block.
    EXPECT_EQ(game::mirror::ground_block_under(w, {11.2f, 1.0f, 11.2f}), blocks::STONE);
    EXPECT_EQ(game::mirror::ground_block_under(w, {11.4f, 1.0f, 11.4f}), std::nullopt);

    // The landing cue carries no foot, so the ground is looked up under the player's position,
    // here the stone at (10, 0, 10).
    const auto landing = [&](float speed) {
        return game::mirror::movement_sound_picks(&w, {.landing = speed}, {10.5f, 1.0f, 10.5f}).at(0);
    };
    EXPECT_EQ(landing(4.0f).id, "land.hard");
    EXPECT_NEAR(landing(4.0f).gain_db, 0.0f, 1e-5);
    // The gain follows the ratio to speed 4 in decibels: 20 * log10(1 / 4) = -12.04.
    EXPECT_NEAR(landing(1.0f).gain_db, -12.04f, 0.01);
    const auto hull = game::mirror::movement_sound_picks(nullptr, {.hull = 0.1f}, {});
    ASSERT_EQ(hull.size(), 1u);
    EXPECT_EQ(hull[0].gain_db, -30.0f);
    EXPECT_TRUE(hull[0].continuous);

    auto levels = game::mirror::share_value<game::mirror::LevelArray>();
    // A foot at y 1.0 is in cell y 1, just above the sand. Water in that cell wins over the ground
    // block, so the same step now sounds shallow.
    game::mirror::cow_mut(levels)[voxel_core::cell_index(5, 1, 5)] = 1;
    w.levels[{0, 0, 0}] = levels;
    EXPECT_EQ(first({.step = true, .foot = {5.5f, 1.0f, 5.5f}}), "step.shallow");
}

}  // namespace


namespace {

TEST(LocalHandOff, StoresWithinTheRadiusOnly) {
    engine::TaskPool pool("hand-off", 1);
    ClientWorld w;
    game::mirror::ColumnTops tops;
    std::vector<ChunkEvent> events;
    // Centre (0, 0), radius 2. The limit is one chunk past the radius, compared as squares: (2 +
    // 1)^2 = 9, so column (3, 0) is kept and (3, 1) is dropped.
    const game::mirror::LocalLoaderView loader{0, 0, 2};
    const auto make = [&](ChunkPos pos) {
        // pos is captured by value because the task may run on the pool's thread after make has
        // returned.
        return pool.spawn([pos] {
            game::mirror::LocalChunk c;
            c.pos = pos;
            c.chunk = game::mirror::share_value<voxel_core::Chunk>(blocks::STONE);
            c.tops = voxel_core::tops::ColumnHeights{};
            c.levels = game::mirror::share_value<game::mirror::LevelArray>();
            return c;
        });
    };
    auto near = make({3, 0, 0});  // radius + 1
    auto far = make({3, 0, 1});   // 10 > 9
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up && !(near.is_finished() && far.is_finished())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(near.is_finished() && far.is_finished());
    // The result is false for this dropped chunk and for the stored one below, so it does not tell
    // whether a chunk was stored. The maps and events do.
    EXPECT_FALSE(game::mirror::hand_off_local_chunk(far, loader, w, tops, events));
    EXPECT_TRUE(w.chunks.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(game::mirror::hand_off_local_chunk(near, loader, w, tops, events));
    EXPECT_EQ(w.block_at({96, 0, 0}), blocks::STONE);
    EXPECT_TRUE(w.levels.contains({3, 0, 0}));
    EXPECT_TRUE(tops.tops.contains(game::protocol::ColumnXZ{3, 0}));
    // A loaded chunk sets all six face bits, 1 + 2 + 4 + 8 + 16 + 32 = 63.
    EXPECT_EQ(events, (std::vector<ChunkEvent>{{ChunkEventKind::Loaded, 63, {3, 0, 0}, 0}}));
}

}  // namespace

}  // namespace game_client_mirror_test
