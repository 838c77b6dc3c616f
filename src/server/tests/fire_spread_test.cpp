// Fire: a visit burns its flammable neighbours through the break queue's hands, jumps into air
// beside fuel only while the rule lets it, goes out when nothing is left, and water or rain
// put it out, in the whole app also a film too thin to show; the effect queue keeps one record
// per chunk and kind.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <tuple>
#include <vector>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "server/destruction/breaks.hpp"
#include "server/fire/fire.hpp"
#include "server/fluids/cells/world_chunks.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/fx/fx.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server_fire_spread_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace fire = server::fire;
using voxel_core::BlockId;
using voxel_core::BlockPos;

struct Break {
    BlockPos cell;
    BlockId block;
    std::uint8_t kind;
    friend bool operator==(const Break&, const Break&) = default;
};

struct World final : fire::FireWorld {
    std::map<std::tuple<int, int, int>, BlockId> cells;
    std::map<std::tuple<int, int, int>, std::uint32_t> water;
    std::optional<fire::Rain> rain;
    std::vector<Break> breaks;
    std::vector<BlockPos> doused;
    // Region labels by anchor; chunks from x = 10 on are nearest to anchor 1.
    std::vector<std::uint32_t> regions;

    void put(BlockPos p, BlockId b) { cells[{p.x, p.y, p.z}] = b; }
    std::optional<BlockId> block_at(BlockPos p) const override {
        const auto it = cells.find({p.x, p.y, p.z});
        return it != cells.end() ? it->second : blocks::AIR;
    }
    std::uint32_t water_at(BlockPos p) const override {
        const auto it = water.find({p.x, p.y, p.z});
        return it != water.end() ? it->second : 0;
    }
    std::optional<fire::Rain> rain_at(BlockPos) const override { return rain; }
    bool far(voxel_core::ChunkPos) const override { return false; }
    std::span<const std::uint32_t> region_labels() const override { return regions; }
    std::uint32_t region_of(voxel_core::ChunkPos chunk) const override { return chunk.x >= 10 ? 1 : 0; }
    void break_block(BlockPos cell, BlockId block, std::uint8_t kind) override { breaks.push_back({cell, block, kind}); }
    void douse_effect(BlockPos cell) override { doused.push_back(cell); }

    std::size_t count(BlockId block) const {
        std::size_t n = 0;
        for (const Break& b : breaks) n += b.block == block;
        return n;
    }
};

constexpr BlockPos C{10, 70, 10};

// A fire in a thicket of planks, visited over many ticks until something catches.
World thicket() {
    World w;
    w.put(C, blocks::FIRE);
    for (int dx = -3; dx <= 3; ++dx)
        for (int dz = -3; dz <= 3; ++dz) {
            w.put({C.x + dx, C.y - 1, C.z + dz}, blocks::PLANKS);
            if (dx != 0 || dz != 0) w.put({C.x + dx, C.y + 2, C.z + dz}, blocks::PLANKS);
        }
    w.put({C.x + 1, C.y, C.z}, blocks::PLANKS);
    return w;
}

TEST(FireSpread, TheRuleDecidesWhetherFireMakesFireButNeighboursBurnEither) {
    for (const bool spread : {true, false}) {
        SCOPED_TRACE(spread);
        World w = thicket();
        fire::Fire state;
        voxel_core::schedule::Schedule schedule;
        for (std::uint64_t t = 0; t < 400; ++t) (void)fire::visit_fire(state, w, schedule, C, spread, 42, t);
        EXPECT_GT(w.count(blocks::AIR), 0u) << "neighbours burn away";
        if (spread) {
            EXPECT_GT(w.count(blocks::FIRE), 0u);
        } else {
            EXPECT_EQ(w.count(blocks::FIRE), 0u);
        }
    }
}

TEST(FireSpread, BurntOutWaterAndRainPutAFireOut) {
    voxel_core::schedule::Schedule schedule;
    // Nothing to burn at stage 4: it goes out, not counted as doused.
    {
        World w;
        w.put(C, blocks::FIRE);
        fire::Fire state;
        state.stages[C] = 4;
        EXPECT_FALSE(fire::visit_fire(state, w, schedule, C, true, 1, 5));
        EXPECT_EQ(w.breaks, (std::vector<Break>{{C, blocks::AIR, server::destruction::EDIT_FIRE}}));
        EXPECT_EQ(state.extinguished, 0u);
        EXPECT_FALSE(state.stages.contains(C));
    }
    // In water it goes out on its visit, counted, with a douse effect.
    {
        World w = thicket();
        w.water[{C.x, C.y, C.z}] = 100;
        fire::Fire state;
        EXPECT_FALSE(fire::visit_fire(state, w, schedule, C, true, 1, 5));
        EXPECT_EQ(state.extinguished, 1u);
        EXPECT_EQ(w.doused, std::vector<BlockPos>{C});
    }
    // Heavy rain puts an open fire out sooner or later; under a roof never.
    for (const bool roofed : {false, true}) {
        World w = thicket();
        if (roofed) w.put({C.x, C.y + 5, C.z}, blocks::STONE);
        w.rain = fire::Rain{10.0f, 0.0f};
        fire::Fire state;
        std::uint64_t t = 0;
        while (t < 200 && fire::visit_fire(state, w, schedule, C, true, 7, t)) ++t;
        EXPECT_EQ(state.extinguished, roofed ? 0u : 1u) << roofed;
    }
}

// A film of water, too thin for a published level, keeps fire out as deeper water does: spread
// into it is refused, and a fire lit in it goes out at its first visit. Under a flood spreading
// thin over a burning floor, fires burned on in its water for many visits.
TEST(FireSpread, AFilmOfWaterInTheAppKeepsFireOutAndPutsItOut) {
    auto started = server::testing::ServerHarness::start();
    ASSERT_TRUE(started) << started.error().message;
    server::testing::ServerHarness& h = *started;
    const auto call = [&](std::string_view method, std::string_view params) {
        auto p = base::json::parse(params);
        auto r = game::devbridge::dispatch_bridge_method(h.world(), method, p ? *p : base::json::Value());
        return r ? game::devbridge::compact_json(*r) : std::to_string(r.error().code) + " " + r.error().message;
    };
    ASSERT_EQ(call("game.pin", R"({"min":[0,150,0],"max":[8,152,8]})").find("-32"), std::string::npos);
    // A cell walled in stone, water poured into it and drawn down to a film.
    ASSERT_EQ(call("game.fill", R"({"min":[0,150,0],"max":[2,151,2],"block":"stone"})").find("-32"), std::string::npos);
    ASSERT_EQ(call("game.set_block", R"({"pos":[1,151,1],"block":"air"})").find("-32"), std::string::npos);
    h.step(2);
    ASSERT_EQ(call("game.set_block", R"({"pos":[1,151,1],"block":"water"})").find("-32"), std::string::npos);
    const BlockPos flame{1, 151, 1};
    const auto& chunks = h.resource<server::world::World>();
    auto& fluid = h.resource<server::fluids::FluidSim>();
    const auto mass = [&] { return server::fluids::fluid_mass_in(&fluid, chunks, flame); };
    for (int i = 0; i < 60 && mass() == 0; ++i) h.step();
    ASSERT_NE(mass(), 0u) << "poured";
    fluid.cells.set_mass_at(flame, 200);
    for (int i = 0; i < 60 && server::fluids::fluid_water_level(h.world(), flame) != 0; ++i) h.step();
    ASSERT_EQ(server::fluids::fluid_water_level(h.world(), flame), 0u) << "too thin for a level";
    auto& queue = h.resource<server::destruction::BreakQueue>();
    ASSERT_TRUE(queue.break_block(flame, blocks::FIRE, server::destruction::EDIT_FIRE, queue.clock, 0));
    h.step();
    EXPECT_EQ(chunks.block_at(flame), blocks::AIR) << "no fire spreads into the film";
    ASSERT_EQ(call("fire.ignite", R"({"pos":[1,151,1]})"), R"({"queued":true})");
    for (int i = 0; i < 8 && chunks.block_at(flame) != blocks::FIRE; ++i) h.step();
    ASSERT_EQ(chunks.block_at(flame), blocks::FIRE);
    const auto& state = h.resource<fire::Fire>();
    for (int i = 0; i < 200 && state.visits == 0; ++i) h.step();
    ASSERT_EQ(state.visits, 1u);
    EXPECT_NE(mass(), 0u) << "the film is still there";
    EXPECT_EQ(state.extinguished, 1u);
    h.step();
    EXPECT_EQ(chunks.block_at(flame), blocks::AIR);
}

TEST(FireSpread, TntBesideAFireIsLitNeverSetAlight) {
    World w;
    w.put(C, blocks::FIRE);
    for (const BlockPos d : {BlockPos{1, 0, 0}, BlockPos{-1, 0, 0}, BlockPos{0, 0, 1}, BlockPos{0, 0, -1}})
        w.put({C.x + d.x, C.y + d.y, C.z + d.z}, blocks::TNT);
    fire::Fire state;
    voxel_core::schedule::Schedule schedule;
    for (std::uint64_t t = 0; t < 200; ++t) (void)fire::visit_fire(state, w, schedule, C, true, 3, t);
    EXPECT_GT(w.count(blocks::TNT_LIT), 0u);
    for (const Break& b : w.breaks) {
        if (b.cell != C && b.block == blocks::FIRE) {
            EXPECT_NE(w.block_at(b.cell), blocks::TNT);
        }
    }
}

// More fires come due than a tick visits: a few fires of a second group of players are visited
// in the same tick as a great fire of the first, even when they come last; with one label for
// everything they wait behind it.
TEST(FireSpread, AGreatFireOfOneRegionDoesNotHoldUpTheVisitsOfAnother) {
    const auto due_item = [](BlockPos p) {
        return voxel_core::schedule::DueItem{100, 0, voxel_core::chunk_pos_of(p),
                                             static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(p))),
                                             static_cast<std::uint8_t>(voxel_core::schedule::DueItemKind::Fire)};
    };
    for (const bool single_label : {false, true}) {
        SCOPED_TRACE(single_label);
        World w;
        w.regions = {0, 1};
        std::vector<voxel_core::schedule::DueItem> due;
        for (int x = 0; x < 30; ++x)
            for (int z = 0; z < 20; ++z) {
                w.put({x, 70, z}, blocks::FIRE);
                due.push_back(due_item({x, 70, z}));
            }
        std::vector<BlockPos> small;
        for (int x = 320; x < 324; ++x) {
            small.push_back({x, 70, 0});
            w.put(small.back(), blocks::FIRE);
            due.push_back(due_item(small.back()));
        }
        fire::Fire state;
        state.single_label = single_label;
        voxel_core::schedule::Schedule schedule;
        fire::fire_step(state, w, schedule, {}, due, true, 42, 100);
        EXPECT_EQ(state.visits, fire::FIRE_TICK_VISITS);
        EXPECT_EQ(state.deferred, due.size() - fire::FIRE_TICK_VISITS);
        for (const BlockPos& p : small) EXPECT_EQ(state.stages.contains(p), !single_label) << p.x;
    }
}

TEST(FireSpread, TheEffectQueueMergesTouchesOfOneChunkAndKind) {
    server::fx::FxQueue q;
    server::fx::touch_chunk(q, server::fx::FX_FIRE_LIT, 200, {1, 2, 3});
    server::fx::touch_chunk(q, server::fx::FX_FIRE_LIT, 100, {5, 6, 7});
    server::fx::touch_chunk(q, server::fx::FX_FIRE_DOUSED, 1, {5, 6, 7});
    server::fx::touch_chunk(q, server::fx::FX_FIRE_LIT, 1, {40, 6, 7});
    ASSERT_EQ(q.records.size(), 3u);
    EXPECT_EQ(q.records[0].extra, 255u) << "capped";
    EXPECT_EQ(q.records[0].pos, (BlockPos{1, 2, 3})) << "the first cell touched";
    EXPECT_EQ(q.coalesced, 1u);
    // One client at the first chunk: the records there near, nearest first; the blast far away
    // goes as a far effect.
    server::fx::touch_chunk(q, server::fx::FX_BLAST, 14, {1000, 64, 0});
    voxel_core::ChunkPosSet known;
    known.insert({0, 0, 0});
    const auto batch = server::fx::batch_for(q, {1.0f, 2.0f, 3.0f, &known});
    ASSERT_EQ(batch.first.size(), 2u);
    EXPECT_EQ(batch.first[0].pos, (BlockPos{1, 2, 3}));
    ASSERT_EQ(batch.second.size(), 1u);
    EXPECT_EQ(batch.second[0].kind, server::fx::FX_BLAST);
    EXPECT_EQ(q.sent, 2u);
    EXPECT_EQ(q.far_sent, 1u);
}

}  // namespace

}  // namespace server_fire_spread_test
