// Structural collapse through the whole server in the process: what removing a supporting block
// does to a tower, a sand stack and a platform over a pit, tick by tick, how the break queue
// works off queued changes within the tick's bytes, how two simulation regions share the
// admission of the pieces, and that the scenes go the same way across the border at x = 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "server/debris/admit.hpp"
#include "server/debris/debris.hpp"
#include "server/destruction/blasts.hpp"
#include "server/destruction/breaks.hpp"
#include "server/destruction/queued.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/edits/checked_writes.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_destruction_in_app_test {

namespace {

namespace blocks = voxel_core::blocks;
using server::destruction::BreakQueue;
using server::destruction::StructuralState;
using voxel_core::BlockId;
using voxel_core::BlockPos;

class DestructionInApp : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = server::testing::ServerHarness::start();
        ASSERT_TRUE(started) << started.error().message;
        h.emplace(std::move(*started));
        for (std::int32_t cx = 0; cx < 9; ++cx) load_column(cx, 0);
        ground = 120;
        while (ground > -64 && !voxel_core::block_is_solid(at({16, ground, 16}))) --ground;
        ASSERT_GT(ground, -64);
        h->step();
    }

    void load_column(std::int32_t cx, std::int32_t cz) {
        auto& w = h->resource<server::world::World>();
        for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
            const voxel_core::ChunkPos p{cx, cy, cz};
            if (w.chunk_at(p) != nullptr) continue;
            server::world::ChunkLoad load;
            load.chunk =
                std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(w.seed, w.generator_kind, p));
            load.generated = 1;
            w.insert_chunk(p, std::move(load), 1);
        }
    }

    // Written at the start of the next tick, through the edit path.
    void put(BlockPos p, BlockId b) { h->resource<server::edits::DevEdits>().dev_queue.push_back({p, true, b}); }
    void fill(BlockPos lo, BlockPos hi, BlockId b) {
        for (std::int32_t x = lo.x; x <= hi.x; ++x)
            for (std::int32_t y = lo.y; y <= hi.y; ++y)
                for (std::int32_t z = lo.z; z <= hi.z; ++z) put({x, y, z}, b);
    }
    BlockId at(BlockPos p) { return h->resource<server::world::World>().block_at(p).value_or(0xFFFF); }
    // A stone wall three high around a 15 by 15 floor on the ground at (x, z); poured, the pool
    // holds two layers of water.
    void walled_pool(std::int32_t x, std::int32_t z, bool poured) {
        fill({x - 8, ground + 1, z - 8}, {x + 8, ground + 3, z + 8}, blocks::STONE);
        fill({x - 7, ground + 1, z - 7}, {x + 7, ground + 3, z + 7}, blocks::AIR);
        h->step();
        if (!poured) return;
        for (std::int32_t px = x - 7; px <= x + 7; ++px)
            for (std::int32_t pz = z - 7; pz <= z + 7; ++pz)
                for (std::int32_t y = ground + 1; y <= ground + 2; ++y)
                    h->resource<server::edits::DevEdits>().dev_queue.push_back({{px, y, pz}, false, 0});
        for (int t = 0; t < 600 && server::fluids::fluid_water_level(h->world(), {x, ground + 1, z}) == 0; ++t) h->step();
        ASSERT_NE(server::fluids::fluid_water_level(h->world(), {x, ground + 1, z}), 0) << "the pool's water";
    }
    StructuralState& state() { return h->resource<StructuralState>(); }

    std::optional<server::testing::ServerHarness> h;
    std::int32_t ground = 0;
};

TEST_F(DestructionInApp, RemovingATowersBaseDropsTheRestOneCellAsAGroup) {
    const std::int32_t x = 16, z = 16, base = ground + 1;
    fill({x, base, z}, {x, base + 19, z}, blocks::STONE);
    h->step();
    EXPECT_TRUE(state().core.landing.groups.empty()) << "a tower on the ground stands";
    put({x, base, z}, blocks::AIR);
    h->step();  // the removal's tick: the group is cut and starts to fall
    ASSERT_EQ(state().core.landing.groups.size(), 1u);
    EXPECT_EQ(state().core.landing.groups[0].cells.size(), 19u);
    EXPECT_EQ(state().checks, 1u);
    h->step(27);
    EXPECT_EQ(at({x, base, z}), blocks::AIR) << "still resting on its fall curve";
    h->step();  // the 29th tick of its fall
    EXPECT_EQ(at({x, base, z}), blocks::STONE);
    EXPECT_EQ(at({x, base + 19, z}), blocks::AIR);
    h->step(2);
    EXPECT_TRUE(state().core.landing.groups.empty()) << "landed";
    EXPECT_EQ(state().landed_group_cells, 19u);
    for (std::int32_t y = base; y < base + 19; ++y) EXPECT_EQ(at({x, y, z}), blocks::STONE) << y;
}

TEST_F(DestructionInApp, SandWhoseSupportGoesFallsFromTheTwentyNinthTickAndLands) {
    const std::int32_t x = 20, z = 12, base = ground + 1;
    put({x, base, z}, blocks::STONE);
    fill({x, base + 1, z}, {x, base + 5, z}, blocks::SAND);
    h->step();
    put({x, base, z}, blocks::AIR);
    h->step(28);
    EXPECT_EQ(at({x, base + 5, z}), blocks::SAND) << "not moved in the first 28 ticks";
    EXPECT_EQ(state().core.loose.size(), 5u);
    h->step();
    EXPECT_EQ(at({x, base, z}), blocks::SAND) << "moving on the 29th tick";
    h->step(5);
    EXPECT_TRUE(state().core.loose.empty());
    EXPECT_EQ(state().core.loose_moved, 5u);
    EXPECT_EQ(state().core.loose_landed, 5u);
    for (std::int32_t y = base; y < base + 5; ++y) EXPECT_EQ(at({x, y, z}), blocks::SAND) << y;
}

TEST_F(DestructionInApp, APlatformOverADeepPitBecomesAQueuedDebrisPiece) {
    const std::int32_t y = ground + 2;
    fill({24, ground - 5, 8}, {28, ground, 9}, blocks::AIR);  // the pit, six deep
    put({23, ground + 1, 8}, blocks::STONE);                   // the pillar beside it
    put({23, y, 8}, blocks::STONE);
    fill({24, y, 8}, {28, y, 9}, blocks::PLANKS);  // ten planks resting on the pillar's top
    h->step(2);
    ASSERT_TRUE(state().core.debris_groups.empty());
    put({23, y, 8}, blocks::AIR);
    const auto& admit_ms = h->resource<server::runtime::SimTimings>().phase_ms[server::runtime::span_index(
        server::runtime::Span::Admit)];
    const std::size_t runs = admit_ms.size();
    h->step();
    // The admission's run, the one that spawned the body too, is timed.
    ASSERT_EQ(admit_ms.size(), runs + 1);
    EXPECT_GE(admit_ms.back(), 0.0f);
    // Cut into one piece and admitted in the same tick: its blocks left the world with its body.
    EXPECT_TRUE(state().core.debris_groups.empty());
    EXPECT_TRUE(state().core.landing.groups.empty());
    const auto& stats = h->resource<server::debris::DebrisStats>();
    EXPECT_EQ(stats.admitted, 1u);
    EXPECT_EQ(stats.blocks_to_bodies, 10u);
    std::vector<const server::debris::Debris*> bodies;
    h->world().each<const server::debris::Debris>(
        [&](engine::Entity, const server::debris::Debris& d) { bodies.push_back(&d); });
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]->cells.size(), 10u);
    EXPECT_EQ(bodies[0]->origin, (BlockPos{24, y, 8}));
    EXPECT_EQ(at({26, y, 9}), blocks::AIR);
}

// Slabs on posts, the posts cut at the slabs or the slabs at the post, in one tick or two, inside
// a chunk and across a chunk's side or top: a few ticks on, whatever no longer reaches the floor
// through solid blocks is falling (a group) or a body, and nothing that still reaches it is.
TEST_F(DestructionInApp, WhateverTheCutsLeaveWithoutTheFloorComesDownAndNothingElse) {
    using Box = std::pair<BlockPos, BlockPos>;
    const auto slab = [](std::int32_t y, std::int32_t side) {
        return Box{{side > 0 ? 1 : -4, y, -1}, {side > 0 ? 4 : -1, y, 1}};
    };
    struct Case {
        const char* what;
        std::vector<Box> stone;                    // from (x0, ground, z0)
        std::vector<std::vector<BlockPos>> cuts;  // a tick each
    };
    const std::vector<Box> two{{{0, 1, 0}, {0, 12, 0}}, slab(4, 1), slab(8, -1)};
    const std::vector<Box> three{{{0, 1, 0}, {0, 14, 0}}, slab(4, 1), slab(8, -1), slab(12, 1)};
    const std::vector<Box> posts{{{0, 1, 0}, {0, 12, 0}}, {{6, 1, 0}, {6, 12, 0}}, {{1, 5, 0}, {5, 5, 0}}, {{1, 9, 0}, {5, 9, 0}}};
    // The tall post's cuts at t and t + 2 fall on both sides of a chunk's top: t is the top layer.
    const std::int32_t t = voxel_core::chunk_coord_of(ground + 20) * 32 + 31 - ground;
    const std::vector<Box> tall{{{0, 1, 0}, {0, t + 5, 0}}, slab(t, 1), slab(t + 2, -1)};
    const Case cases[] = {
        {"two slabs, the post cut at both", two, {{{0, 4, 0}, {0, 8, 0}}}},
        {"two slabs, the post cut at one then the other", two, {{{0, 4, 0}}, {{0, 8, 0}}}},
        {"two slabs, both cut from the post", two, {{{1, 4, 0}, {-1, 8, 0}}}},
        {"three slabs, the post cut at each", three, {{{0, 4, 0}, {0, 12, 0}}, {{0, 8, 0}}}},
        {"two slabs on two posts, one post cut", posts, {{{6, 5, 0}, {6, 9, 0}}}},
        {"two slabs on two posts, both cut", posts, {{{6, 5, 0}, {6, 9, 0}}, {{0, 5, 0}, {0, 9, 0}}}},
        {"two slabs, the post cut at both across a chunk's top", tall, {{{0, t, 0}, {0, t + 1, 0}, {0, t + 2, 0}}}},
    };
    auto& w = h->resource<server::world::World>();
    std::int32_t m = 1;
    for (const Case& c : cases) {
        // Inside a chunk, and with the post on the side of the next one.
        for (const std::int32_t x0 : {32 * m + 12, 32 * (m + 1)}) {
            SCOPED_TRACE(testing::Message() << c.what << " at x " << x0);
            const std::int32_t z0 = 16;
            for (std::int32_t x = x0 - 5; x <= x0 + 7; ++x)
                for (std::int32_t z = z0 - 2; z <= z0 + 2; ++z)
                    for (std::int32_t y = w.cached_column_info(x, z) + 1; y <= ground; ++y) w.set_block({x, y, z}, blocks::STONE);
            std::set<BlockPos> standing;
            for (const auto& [lo, hi] : c.stone)
                for (std::int32_t x = lo.x; x <= hi.x; ++x)
                    for (std::int32_t y = lo.y; y <= hi.y; ++y)
                        for (std::int32_t z = lo.z; z <= hi.z; ++z) {
                            const BlockPos p{x0 + x, ground + y, z0 + z};
                            w.set_block(p, blocks::STONE);
                            standing.insert(p);
                        }
            h->step();
            for (const auto& tick : c.cuts) {
                for (const BlockPos& d : tick) {
                    const BlockPos p{x0 + d.x, ground + d.y, z0 + d.z};
                    put(p, blocks::AIR);
                    standing.erase(p);
                }
                h->step();
            }
            h->step(4);  // well before anything falls its first cell
            // What still reaches the floor, flooded from the blocks on it.
            std::set<BlockPos> held;
            std::vector<BlockPos> open;
            for (const BlockPos& p : standing)
                if (p.y == ground + 1) held.insert(p), open.push_back(p);
            while (!open.empty()) {
                const BlockPos p = open.back();
                open.pop_back();
                for (const BlockPos& d : voxel_core::structure::NEIGHBOURS) {
                    const BlockPos n = voxel_core::structure::offset(p, d);
                    if (standing.contains(n) && held.insert(n).second) open.push_back(n);
                }
            }
            for (const BlockPos& p : standing) {
                const bool falling = state().core.landing.occupied.contains(p);
                const bool body = at(p) == blocks::AIR;  // its block left with a body
                if (held.contains(p)) {
                    EXPECT_TRUE(at(p) == blocks::STONE && !falling) << "stands: " << p.x - x0 << " " << p.y - ground << " " << p.z - z0;
                } else {
                    EXPECT_TRUE(falling || body) << "comes down: " << p.x - x0 << " " << p.y - ground << " " << p.z - z0;
                }
            }
            EXPECT_TRUE(state().core.debris_groups.empty());
            EXPECT_TRUE(state().jobs.searches.empty());
        }
        ++m;
    }
}

TEST_F(DestructionInApp, AStructureLargerThanOneSearchGoesOnAsAPendingSearch) {
    // 17,160 blocks floating nine cells up, held at one corner by a column beside it.
    const std::int32_t y = ground + 10;
    auto& w = h->resource<server::world::World>();
    for (std::int32_t x = 1; x <= 286; ++x)
        for (std::int32_t z = 1; z <= 30; ++z)
            for (std::int32_t dy = 0; dy < 2; ++dy) w.set_block({x, y + dy, z}, blocks::STONE);
    for (std::int32_t dy = 1; dy <= 10; ++dy) w.set_block({0, ground + dy, 1}, blocks::STONE);
    put({0, y, 1}, blocks::AIR);
    h->step();
    // Undecided within the loop's 16384 marks, handed to the jobs, which go on with it in the
    // same tick and finish it.
    EXPECT_EQ(state().deferred, 1u);
    EXPECT_EQ(state().jobs.started, 1u);
    EXPECT_GE(state().tick_used, 16384u);
    EXPECT_TRUE(state().jobs.searches.empty());
    EXPECT_EQ(state().jobs.committed, 1u);
    EXPECT_GE(state().jobs.peak_visited, 17160u) << "the slab and the top of the column under it";
    // One group cut into pieces: the admission made the first a body and keeps the rest, no
    // more than 128 cells a tick after the first.
    const auto& admission = h->resource<server::debris::Admission>();
    ASSERT_EQ(admission.groups.size(), 1u);
    EXPECT_TRUE(admission.groups[0].started);
    const auto& stats = h->resource<server::debris::DebrisStats>();
    EXPECT_EQ(stats.admitted, 1u);
    std::size_t cells = stats.blocks_to_bodies;
    for (const auto& piece : admission.groups[0].pieces) cells += piece.cells.size();
    EXPECT_EQ(cells, 17160u);
    EXPECT_GT(admission.groups[0].pieces.size(), 1u);
}

// A search still running when a chunk it reached goes away is handed back: its removed cell is
// waiting again when the tick ends, and the tick counts in the backlog.
TEST_F(DestructionInApp, ASearchHandedBackForAnUnloadedChunkLeavesItsTickInTheBacklog) {
    // 42,900 blocks floating nine cells up, held at one corner: more than the loop and the jobs
    // mark in one tick.
    const std::int32_t y = ground + 10;
    auto& w = h->resource<server::world::World>();
    for (std::int32_t x = 1; x <= 286; ++x)
        for (std::int32_t z = 1; z <= 30; ++z)
            for (std::int32_t dy = 0; dy < 5; ++dy) w.set_block({x, y + dy, z}, blocks::STONE);
    for (std::int32_t dy = 1; dy <= 10; ++dy) w.set_block({0, ground + dy, 1}, blocks::STONE);
    put({0, y, 1}, blocks::AIR);
    h->step();
    ASSERT_EQ(state().jobs.searches.size(), 1u) << "still running";
    const std::uint64_t overflow = state().overflow_ticks;
    EXPECT_EQ(state().backlog_ticks, 0u);
    // The far end of the slab goes away with its chunks.
    for (std::int32_t cy = voxel_core::chunk_coord_of(y); cy <= voxel_core::chunk_coord_of(y + 4); ++cy)
        w.chunks.erase({8, cy, 0});
    h->step();
    EXPECT_EQ(state().jobs.unloaded, 1u);
    EXPECT_TRUE(state().jobs.searches.empty());
    ASSERT_FALSE(h->resource<server::world::ChunkChanges>().support_cells.cells.empty()) << "the removal waits again";
    EXPECT_EQ(state().overflow_ticks, overflow + 1);
    EXPECT_EQ(state().backlog_ticks, 1u);
}

TEST_F(DestructionInApp, PiecesStillWaitingForTheirBodiesAreSavedAsCellsToCheck) {
    // A 48 by 16 slab nine cells up, held by a column at one corner: cut into three pieces of
    // about 256 cells, of which one tick admits the first.
    const std::int32_t y = ground + 10;
    auto& w = h->resource<server::world::World>();
    for (std::int32_t x = 1; x <= 48; ++x)
        for (std::int32_t z = 1; z <= 16; ++z) w.set_block({x, y, z}, blocks::STONE);
    for (std::int32_t dy = 1; dy <= 10; ++dy) w.set_block({0, ground + dy, 1}, blocks::STONE);
    put({0, y, 1}, blocks::AIR);
    h->step();
    const auto& admission = h->resource<server::debris::Admission>();
    ASSERT_EQ(admission.groups.size(), 1u);
    std::vector<BlockPos> waiting;
    for (const auto& piece : admission.groups[0].pieces)
        for (const auto& c : piece.cells) waiting.push_back(c.pos);
    ASSERT_GT(waiting.size(), 256u) << "two pieces wait";

    server::persistence::QueuedWorkList saved;
    server::persistence::collect_kept_work(h->world(), h->resource<server::runtime::SimTick>().value, saved);
    for (const BlockPos& p : waiting) {
        const auto it = saved.find(voxel_core::chunk_pos_of(p));
        ASSERT_NE(it, saved.end()) << p.x << " " << p.z;
        const voxel_core::fluid::QueuedMark mark{static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(p))),
                                                 server::destruction::MARK_RECHECK};
        EXPECT_TRUE(std::binary_search(it->second.marks.begin(), it->second.marks.end(), mark,
                                       [](const auto& a, const auto& b) { return std::tie(a.cell, a.kind) < std::tie(b.cell, b.kind); }))
            << "a waiting cell to check again after a restart: " << p.x << " " << p.z;
    }
}

// A removed block whose support check still waited when its chunk was saved is checked when the
// chunk comes back: the platform it held comes down.
TEST_F(DestructionInApp, ARemovalStillWaitingForItsCheckIsCheckedAfterItsChunkComesBack) {
    const std::int32_t y = ground + 2;
    auto& w = h->resource<server::world::World>();
    for (std::int32_t x = 24; x <= 28; ++x)
        for (std::int32_t z = 8; z <= 9; ++z) {
            for (std::int32_t d = ground - 5; d <= ground; ++d) w.set_block({x, d, z}, blocks::AIR);
            w.set_block({x, y, z}, blocks::PLANKS);
        }
    w.set_block({23, ground + 1, 8}, blocks::STONE);
    // The pillar's top is gone, and its cell waits behind a backlog when the chunk is saved.
    const BlockPos removed{23, y, 8};
    w.set_block(removed, blocks::AIR);
    auto& changes = h->resource<server::world::ChunkChanges>();
    server::world::cell_set_insert(changes.support_cells, removed);
    const std::uint64_t now = h->resource<server::runtime::SimTick>().value;
    server::persistence::QueuedWorkList saved;
    server::persistence::collect_kept_work(h->world(), now, saved);
    const auto chunk = voxel_core::chunk_pos_of(removed);
    ASSERT_TRUE(saved.contains(chunk));
    // Read back into a server that has forgotten it.
    changes.support_cells = {};
    server::persistence::restore_kept_work(h->world(), chunk, saved.at(chunk), now);
    for (int t = 0; t < 5 && at({26, y, 9}) == blocks::PLANKS; ++t) h->step();
    EXPECT_EQ(at({26, y, 9}), blocks::AIR) << "the platform became a body";
    EXPECT_EQ(h->resource<server::debris::DebrisStats>().blocks_to_bodies, 10u);
}

// Falling groups and loose blocks are not saved themselves; a chunk read back while they were
// on their way down brings them down again.
TEST_F(DestructionInApp, WhatWasFallingWhenItsChunkWasSavedFallsAgainWhenItComesBack) {
    const std::int32_t x = 16, z = 16, base = ground + 1;
    fill({x, base, z}, {x, base + 19, z}, blocks::STONE);
    put({x + 4, base + 6, z}, blocks::STONE);
    fill({x + 4, base + 7, z}, {x + 4, base + 8, z}, blocks::SAND);
    h->step();
    put({x, base, z}, blocks::AIR);
    put({x + 4, base + 6, z}, blocks::AIR);
    h->step();
    ASSERT_EQ(state().core.landing.groups.size(), 1u);
    ASSERT_EQ(state().core.loose.size(), 2u);
    const std::uint64_t now = h->resource<server::runtime::SimTick>().value;
    server::persistence::QueuedWorkList saved;
    server::persistence::collect_kept_work(h->world(), now, saved);
    // Read back into a server that has forgotten them.
    state().core.landing = {};
    state().core.loose.clear();
    for (const auto& [chunk, lists] : saved) server::persistence::restore_kept_work(h->world(), chunk, lists, now);
    const auto landed = [&] { return at({x, base, z}) == blocks::STONE && at({x + 4, base + 1, z}) == blocks::SAND; };
    for (int t = 0; t < 200 && !landed(); ++t) h->step();
    EXPECT_EQ(at({x, base, z}), blocks::STONE) << "the tower came down";
    EXPECT_EQ(at({x, base + 19, z}), blocks::AIR);
    EXPECT_EQ(at({x + 4, base + 1, z}), blocks::SAND);
    EXPECT_EQ(at({x + 4, base + 2, z}), blocks::SAND);
    EXPECT_EQ(at({x + 4, base + 8, z}), blocks::AIR);
}

// A removed block whose search was still going when its chunk was saved, filled with sand since:
// the sand hangs in the slab as placed sand does, and across the restart the search is finished
// from it, so a slab held up stays with its sand where it was, and one that floats comes down
// with the sand in it.
TEST_F(DestructionInApp, ARemovalRefilledWithSandWhileItsSearchRanIsFinishedFromTheSandAfterARestart) {
    struct Case {
        const char* what;
        bool held;
    };
    std::int32_t z0 = 1;
    for (const Case& c : {Case{"held at its top by a column", true}, Case{"floating", false}}) {
        SCOPED_TRACE(c.what);
        for (std::int32_t cx = 0; cx < 9; ++cx) load_column(cx, voxel_core::chunk_coord_of(z0));
        // 285 by 30 by 16 blocks one cell over the ground, too many for two ticks of search; the
        // column meets only its top layer, which a search reaches last.
        const std::int32_t y = ground + 2;
        auto& w = h->resource<server::world::World>();
        for (std::int32_t x = 2; x <= 286; ++x)
            for (std::int32_t z = z0; z < z0 + 30; ++z)
                for (std::int32_t dy = 0; dy < 16; ++dy) w.set_block({x, y + dy, z}, blocks::STONE);
        if (c.held) {
            for (std::int32_t py = ground + 1; py <= y + 15; ++py) w.set_block({0, py, z0}, blocks::STONE);
            w.set_block({1, y + 15, z0}, blocks::STONE);
        }
        const BlockPos hole{280, y, z0 + 24};
        put(hole, blocks::AIR);
        h->step();
        put(hole, blocks::SAND);
        h->step();
        ASSERT_EQ(state().jobs.searches.size(), 1u) << "the search still runs at the save";
        ASSERT_EQ(at(hole), blocks::SAND);
        // Read back into a server that has forgotten the search.
        const std::uint64_t now = h->resource<server::runtime::SimTick>().value;
        server::persistence::QueuedWorkList saved;
        server::persistence::collect_kept_work(h->world(), now, saved);
        state().jobs = {};
        for (const auto& [chunk, lists] : saved) server::persistence::restore_kept_work(h->world(), chunk, lists, now);
        const auto settled = [&] {
            return state().jobs.searches.empty() && state().jobs.restored_rechecks.empty() &&
                   state().jobs.restored_searches.empty() && state().core.recheck.empty();
        };
        for (int t = 0; t < 200 && (state().jobs.started == 0 || !settled()); ++t) h->step();
        ASSERT_TRUE(settled());
        EXPECT_GE(state().jobs.started, 1u) << "searched again";
        EXPECT_TRUE(state().core.loose.empty()) << "the sand is no loose block on its own";
        if (c.held) {
            h->step(40);  // past the tick a loose block leaves its cell on
            EXPECT_EQ(at(hole), blocks::SAND) << "the sand did not drop out of the slab";
            EXPECT_EQ(at({hole.x, hole.y - 1, hole.z}), blocks::AIR);
            EXPECT_TRUE(state().core.landing.groups.empty());
        } else {
            EXPECT_EQ(at(hole), blocks::SAND);
            EXPECT_TRUE(state().core.landing.occupied.contains(hole)) << "the slab and its sand fall as one group";
        }
        z0 += 32;
    }
}

// A world is read back before the chunks around its work are: a search then would take the
// chunk that is not in yet for ground and leave in the air what was coming down. The work waits
// for that chunk and comes down once it is in.
TEST_F(DestructionInApp, WorkReadBackBesideAChunkNotYetInWaitsForIt) {
    struct Case {
        const char* what;
        BlockId block;
        std::uint8_t mark;
    };
    const Case cases[] = {
        {"sand still falling", blocks::SAND, server::destruction::MARK_SEARCH},
        {"a slab still waiting for its bodies", blocks::PLANKS, server::destruction::MARK_RECHECK},
    };
    std::int32_t x = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three cells in the air on the border of the chunk column south of z = 0, not loaded.
        const BlockPos low{x, ground + 6, 0};
        auto& w = h->resource<server::world::World>();
        for (std::int32_t d = 0; d < 3; ++d)
            w.set_block(c.block == blocks::SAND ? BlockPos{x, low.y + d, 0} : BlockPos{x + d, low.y, 0}, c.block);
        const auto chunk = voxel_core::chunk_pos_of(low);
        voxel_core::fluid::QueuedLists lists;
        lists.marks.push_back({static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(low))), c.mark});
        server::persistence::restore_kept_work(h->world(), chunk, lists, h->resource<server::runtime::SimTick>().value);
        for (int t = 0; t < 40; ++t) h->step();
        EXPECT_EQ(at(low), c.block) << "nothing decided while the chunk beside is out";
        load_column(chunk.x, -1);
        for (int t = 0; t < 300 && at(low) == c.block; ++t) h->step();
        EXPECT_NE(at(low), c.block) << "it came down once the chunk was in";
        x += 32;  // the next case beside a chunk column of its own
    }
}

TEST_F(DestructionInApp, TheNinthFullPriceBreakOfATickWaits) {
    auto& queue = h->resource<BreakQueue>();
    // Nine ground cells in nine chunks: each change is a new record, 22 bytes.
    for (std::int32_t i = 0; i < 9; ++i)
        ASSERT_TRUE(queue.break_block({16 + 32 * i, ground, 16}, blocks::AIR, server::destruction::EDIT_BLAST,
                                      queue.clock, 0));
    h->step();
    std::size_t broken = 0;
    for (std::int32_t i = 0; i < 9; ++i) broken += at({16 + 32 * i, ground, 16}) == blocks::AIR;
    EXPECT_EQ(broken, 8u);
    EXPECT_EQ(h->resource<BreakQueue>().schedule.size(), 1u);
    EXPECT_EQ(h->resource<server::destruction::DrainStats>().deferred, 1u);
    h->step();
    EXPECT_EQ(at({16 + 32 * 8, ground, 16}), blocks::AIR);
    EXPECT_TRUE(h->resource<BreakQueue>().schedule.empty());
    EXPECT_EQ(h->resource<server::edits::BreakStats>().writes, 9u);
    // The holes it left are searched like any other removed block.
    EXPECT_GE(state().checks, 9u);
}

TEST_F(DestructionInApp, ABlastInTheGroundIsWorkedOffByTheBreakQueue) {
    const BlockPos centre{48, ground - 3, 16};
    put(centre, blocks::TNT_LIT);
    h->step();
    const auto out = server::destruction::queue_blast(h->world(), centre, 1);
    ASSERT_FALSE(out.breaks.empty());
    EXPECT_EQ(out.ignites, std::vector<BlockPos>{centre});
    const std::size_t queued = h->resource<BreakQueue>().schedule.size();
    EXPECT_EQ(queued, out.breaks.size() + 1);
    h->step();
    EXPECT_LT(h->resource<BreakQueue>().schedule.size(), queued) << "a tick's bytes, not all at once";
    for (int t = 0; t < 200 && !h->resource<BreakQueue>().schedule.empty(); ++t) h->step();
    EXPECT_TRUE(h->resource<BreakQueue>().schedule.empty());
    for (const BlockPos& c : out.breaks) EXPECT_FALSE(voxel_core::block_is_solid(at(c))) << c.x << " " << c.y;
}

// A charge in a planks bed two cells under the ground goes off: on dry ground the crater's rim
// catches fire, but under a walled pool the crater the water will fill takes none, however deep
// below the pool's floor.
TEST_F(DestructionInApp, ABlastUnderWaterLightsNoFireInTheCraterTheWaterFills) {
    struct Case {
        const char* name;
        std::int32_t x;
        bool pool;
    };
    for (const Case& c : {Case{"dry", 48, false}, Case{"under a pool", 112, true}}) {
        SCOPED_TRACE(c.name);
        const std::int32_t z = 16;
        const BlockPos centre{c.x, ground - 2, z};
        if (c.pool) {
            walled_pool(c.x, z, true);
            if (HasFatalFailure()) return;
        }
        fill({c.x - 4, ground - 4, z - 4}, {c.x + 4, ground, z + 4}, blocks::PLANKS);
        put(centre, blocks::TNT_LIT);
        h->step();
        const auto out = server::destruction::queue_blast(h->world(), centre, 1);
        ASSERT_FALSE(out.fires.empty()) << "the blast has cells it may set burning";
        for (int t = 0; t < 400 && !h->resource<BreakQueue>().schedule.empty(); ++t) h->step();
        ASSERT_TRUE(h->resource<BreakQueue>().schedule.empty());
        std::size_t burning = 0, deep = 0;
        for (const BlockPos& b : out.breaks)
            if (at(b) == blocks::FIRE) ++burning, deep += b.y < ground;
        if (c.pool)
            EXPECT_EQ(burning, 0u) << deep << " of them below the pool's floor";
        else
            EXPECT_GT(deep, 0u) << "fire in the dry crater below the ground";
    }
}

// A charge in the floor of a walled pool under a planks lid: dry, the blast reaches up through the
// air and breaks the lid; poured full, the water over the charge stops every upward ray at once.
TEST_F(DestructionInApp, WaterOverABlastShieldsWhatLiesBeyondIt) {
    struct Case {
        const char* name;
        std::int32_t x;
        bool poured;
    };
    const std::int32_t z = 16;
    std::size_t dry_breaks = 0;
    for (const Case& c : {Case{"dry", 48, false}, Case{"poured", 112, true}}) {
        SCOPED_TRACE(c.name);
        walled_pool(c.x, z, c.poured);
        if (HasFatalFailure()) return;
        fill({c.x - 4, ground - 4, z - 4}, {c.x + 4, ground, z + 4}, blocks::PLANKS);
        fill({c.x - 7, ground + 3, z - 7}, {c.x + 7, ground + 3, z + 7}, blocks::PLANKS);
        const BlockPos centre{c.x, ground, z};
        put(centre, blocks::TNT_LIT);
        h->step();
        const auto out = server::destruction::queue_blast(h->world(), centre, 1);
        const auto lid = std::count_if(out.breaks.begin(), out.breaks.end(), [&](BlockPos b) { return b.y > ground; });
        if (!c.poured) {
            EXPECT_GT(lid, 0) << "the dry blast breaks the lid";
            dry_breaks = out.breaks.size();
        } else {
            EXPECT_EQ(lid, 0) << "no ray passes the water";
            EXPECT_LT(out.breaks.size(), dry_breaks);
        }
    }
}

// A planks deck hung from a post on a pool's wall, two cells above where its water would stand,
// loses its post: over the poured pool it is cut loose as a body that the water will carry; over
// the dry pool it comes down as a falling group.
TEST_F(DestructionInApp, ALightDeckCutLooseOverWaterBecomesABodyAndOverDryGroundFalls) {
    struct Case {
        const char* name;
        std::int32_t x;
        bool poured;
    };
    const std::int32_t z = 16, deck = ground + 5;
    for (const Case& c : {Case{"dry", 48, false}, Case{"poured", 112, true}}) {
        SCOPED_TRACE(c.name);
        fill({c.x - 8, ground - 1, z - 8}, {c.x + 8, ground, z + 8}, blocks::STONE);
        walled_pool(c.x, z, c.poured);
        if (HasFatalFailure()) return;
        const BlockPos post{c.x - 8, deck, z};
        fill({post.x, ground + 4, z}, post, blocks::STONE);
        fill({c.x - 7, deck, z - 1}, {c.x - 1, deck, z + 1}, blocks::PLANKS);
        h->step(2);
        const auto& stats = h->resource<server::debris::DebrisStats>();
        const std::uint64_t admitted = stats.admitted;
        ASSERT_TRUE(state().core.landing.groups.empty());
        put(post, blocks::AIR);
        h->step();
        if (c.poured) {
            EXPECT_EQ(stats.admitted, admitted + 1) << "a body";
            EXPECT_TRUE(state().core.landing.groups.empty());
            EXPECT_EQ(at({c.x - 4, deck, z}), blocks::AIR) << "its blocks left with the body";
        } else {
            EXPECT_EQ(stats.admitted, admitted);
            ASSERT_EQ(state().core.landing.groups.size(), 1u);
            EXPECT_EQ(state().core.landing.groups[0].cells.size(), 21u);
        }
        // The dry deck lands before the next case; the body is left to the water.
        for (int t = 0; t < 600 && !state().core.landing.groups.empty(); ++t) h->step();
    }
}

// The same scenes built across the x = -1 / 0 border and 64 blocks east of it go the same way,
// cell for cell: a tower losing its base, a sand stack losing its stone, a platform over a pit
// cut loose as a body, and water poured into one side of a walled pool. The body comes to rest
// a few ticks sooner or later with its float position, so the last look comes well after both.
TEST_F(DestructionInApp, ScenesAcrossTheBorderAtZeroGoAsTheirShiftedCopies) {
    for (std::int32_t cx = -3; cx < 0; ++cx) load_column(cx, 0);
    h->resource<server::world::SimLevels>().enabled = false;  // no player here: the water moves too
    // What a scene at x0 shows at each look, its x taken from x0: (look, x, y, z, block, level),
    // the bodies as block 0xFFFF at their origin.
    using Seen = std::vector<std::tuple<int, std::int32_t, std::int32_t, std::int32_t, BlockId, std::uint8_t>>;
    const auto run = [&](std::int32_t x0) {
        // Both start at the same phase of the fluid tick and of its published windows.
        while (h->resource<server::runtime::SimTick>().value % 64 != 0) h->step();
        const std::int32_t base = ground + 1, z = 16;
        fill({x0 - 1, base, 4}, {x0 - 1, base + 9, 4}, blocks::STONE);
        put({x0 - 1, base, 8}, blocks::STONE);
        fill({x0 - 1, base + 1, 8}, {x0 - 1, base + 4, 8}, blocks::SAND);
        fill({x0 - 3, ground - 5, 24}, {x0 + 1, ground, 25}, blocks::AIR);
        fill({x0 - 4, base, 24}, {x0 - 4, base + 1, 24}, blocks::STONE);
        fill({x0 - 3, base + 1, 24}, {x0 + 1, base + 1, 25}, blocks::PLANKS);
        fill({x0 - 5, base, z - 3}, {x0 + 5, base + 2, z + 3}, blocks::STONE);
        fill({x0 - 4, base, z - 2}, {x0 + 4, base + 2, z + 2}, blocks::AIR);
        h->step(2);
        put({x0 - 1, base, 4}, blocks::AIR);
        put({x0 - 1, base, 8}, blocks::AIR);
        put({x0 - 4, base + 1, 24}, blocks::AIR);
        for (std::int32_t x = x0 - 4; x <= x0 - 1; ++x)
            for (std::int32_t pz = z - 2; pz <= z + 2; ++pz)
                for (std::int32_t y = base; y <= base + 1; ++y)
                    h->resource<server::edits::DevEdits>().dev_queue.push_back({{x, y, pz}, false, 0});
        Seen seen;
        const auto bodies = [&](int look) {
            std::size_t n = 0;
            h->world().each<const server::debris::Debris>([&](engine::Entity, const server::debris::Debris& d) {
                if (std::abs(d.origin.x - x0) > 8) return;
                ++n;
                seen.emplace_back(look, d.origin.x - x0, d.origin.y, d.origin.z, 0xFFFF, 0);
            });
            return n;
        };
        const int waits[] = {1, 28, 1, 10, 400};
        for (int look = 0; look < 5; ++look) {
            h->step(static_cast<std::size_t>(waits[look]));
            EXPECT_EQ(bodies(look), look < 4 ? 1u : 0u) << "the platform's body at x0 = " << x0 << ", look " << look;
            for (std::int32_t x = x0 - 6; x <= x0 + 6; ++x)
                for (std::int32_t y = ground - 6; y <= base + 10; ++y)
                    for (std::int32_t pz = 2; pz <= 27; ++pz)
                        seen.emplace_back(look, x - x0, y, pz, at({x, y, pz}),
                                          server::fluids::fluid_water_level(h->world(), {x, y, pz}));
        }
        return seen;
    };
    const Seen west = run(0), east = run(64);
    ASSERT_EQ(west.size(), east.size());
    const auto [w, e] = std::mismatch(west.begin(), west.end(), east.begin());
    if (w != west.end())
        ADD_FAILURE() << "look " << std::get<0>(*w) << " at x0 + " << std::get<1>(*w) << ", " << std::get<2>(*w) << ", "
                      << std::get<3>(*w) << ": block " << std::get<4>(*w) << " level " << int(std::get<5>(*w))
                      << " at the border, block " << std::get<4>(*e) << " level " << int(std::get<5>(*e)) << " east";
    EXPECT_GT(std::count_if(west.begin(), west.end(), [](const auto& c) { return std::get<5>(c) != 0; }), 0);
}

// Ten one-cell pieces wait in each of two regions, 24 chunk columns apart, and seven slots are
// free. Each region under its own label gets its quantum of three, and the slot left over goes
// to the first piece in order (the near region's); without labels the first region takes all.
TEST_F(DestructionInApp, TwoRegionsShareTheAdmissionSlotsEachUnderItsOwnLabel) {
    load_column(24, 0);
    auto& levels = h->resource<server::world::SimLevels>();
    auto& regions = h->resource<server::world::SimRegions>();
    auto& admission = h->resource<server::debris::Admission>();
    auto& stats = h->resource<server::debris::DebrisStats>();
    const std::uint64_t now = h->resource<server::runtime::SimTick>().value;
    // A solid cell three under the surface of the column.
    const auto buried = [&](std::int32_t x, std::int32_t z) {
        std::int32_t y = 120;
        while (y > -60 && !voxel_core::block_is_solid(at({x, y, z}))) --y;
        return BlockPos{x, y - 3, z};
    };
    struct Case {
        std::vector<std::uint32_t> labels;
        std::uint64_t first, second;  // bodies made in the near and the far region
    };
    std::int32_t z = 4;
    std::uint64_t key = 1000;
    for (const Case& c : {Case{{5, 9}, 4, 3}, Case{{0, 0}, 7, 0}}) {
        SCOPED_TRACE(testing::Message() << "labels " << c.labels[0] << ", " << c.labels[1]);
        levels.enabled = true;
        levels.distance = 8;
        levels.columns = {{0, 0}, {24, 0}};
        levels.labels = c.labels;
        regions.anchor_mode = true;
        regions.reach = 8;
        regions.anchors = levels.columns;
        regions.labels = c.labels;
        admission.groups.clear();
        admission.known_keys.clear();
        for (const std::int32_t x0 : {0, 24 * 32}) {
            voxel_core::structure::DebrisGroup g;
            g.cut_tick = now;
            for (std::int32_t i = 0; i < 10; ++i) {
                const BlockPos p = buried(x0 + i, z);
                ASSERT_TRUE(voxel_core::block_is_solid(at(p))) << p.x;
                voxel_core::structure::DebrisPiece piece;
                piece.cells = {{p, at(p)}};
                piece.key = ++key;
                piece.ref_cell = p;
                g.pieces.push_back(std::move(piece));
            }
            state().core.debris_groups.push_back(std::move(g));
        }
        // Bodies of the earlier case are still held, so they count as live.
        std::uint64_t live = 0;
        h->world().each<const server::debris::Debris>([&](engine::Entity, const server::debris::Debris&) { ++live; });
        stats.live_cap = live + 7;
        server::debris::admit_debris(h->world());
        std::uint64_t first = 0, second = 0;
        h->world().each<const server::debris::Debris>([&](engine::Entity, const server::debris::Debris& d) {
            if (d.origin.z == z) ++(d.origin.x < 400 ? first : second);
        });
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        if (c.labels[0] != 0) {
            ASSERT_GT(admission.drr.labels.size(), 9u);
            EXPECT_EQ(admission.drr.labels[5].served_items, 4u) << "the near region's label";
            EXPECT_EQ(admission.drr.labels[9].served_items, 3u) << "the far region's label";
        }
        z += 4;
    }
}

// A group that could not start in its first tick goes back as a re-check that asks for as many
// slots as it had pieces. One with more pieces than the debris cap ever frees is offered once
// the whole cap is free, and its cells are searched again; it waited for good before.
TEST_F(DestructionInApp, AGroupHandedBackWithMorePiecesThanTheCapIsCheckedAgainOnceTheCapIsFree) {
    auto& admission = h->resource<server::debris::Admission>();
    auto& stats = h->resource<server::debris::DebrisStats>();
    voxel_core::structure::DebrisGroup g;
    g.cut_tick = h->resource<server::runtime::SimTick>().value;
    const BlockPos lowest{4, ground - 3, 4};
    for (std::int32_t i = 0; i < 6; ++i) {
        const BlockPos p{lowest.x + i, lowest.y, lowest.z};
        ASSERT_TRUE(voxel_core::block_is_solid(at(p))) << p.x;
        voxel_core::structure::DebrisPiece piece;
        piece.cells = {{p, at(p)}};
        piece.key = 2000 + static_cast<std::uint64_t>(i);
        piece.ref_cell = p;
        g.pieces.push_back(std::move(piece));
    }
    state().core.debris_groups.push_back(std::move(g));
    stats.live_cap = 0;  // every slot taken in the group's first tick
    server::debris::admit_debris(h->world());
    ASSERT_TRUE(admission.groups.empty());
    ASSERT_TRUE(state().core.recheck.contains(lowest));
    ASSERT_EQ(state().core.recheck.at(lowest).cost, 6u);

    stats.live_cap = 4;  // all of it free, fewer slots than the group had pieces
    for (int i = 0; i < 3 && state().core.recheck.contains(lowest); ++i) server::debris::admit_debris(h->world());
    EXPECT_FALSE(state().core.recheck.contains(lowest));
    EXPECT_TRUE(std::any_of(state().jobs.searches.begin(), state().jobs.searches.end(),
                            [&](const auto& s) { return s.seed == lowest; }))
        << "a support search from the lowest piece";
}

}  // namespace

}  // namespace server_destruction_in_app_test
