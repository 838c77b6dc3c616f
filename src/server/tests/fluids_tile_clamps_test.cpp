// The flat-river lake's clamps: once the surface solver owns the materialised lake chunk's
// columns, the lake columns across its two tile borders become ghost columns held at the lake's
// head; what the solver moves across them is the lake's to the unit; a budget shared with the
// ghost faces serves them round robin; and the lake's share saturates. On the river, solver
// columns meet the river upstream and downstream across tile borders and drain into the sea;
// every unit that crosses those ghosts is booked.
#include <algorithm>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "server/fluids/changes.hpp"
#include "server/fluids/rivers/ghost_faces.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/cells/openings.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/state/reaches.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/bodies/tile_clamps.hpp"
#include "server/tests/generated_world.hpp"
#include "server/tests/lake_tables.hpp"
#include "server/world/columns.hpp"
#include "server/tests/fluid_views.hpp"
#include "voxel_core/blocks.hpp"

namespace server_fluids_tile_clamps_test {

namespace {

namespace fl = server::fluids;
namespace vs = voxel_core::fluid::surface;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr ChunkPos LAKE_CHUNK{4, 2, 2};
constexpr voxel_core::worldgen::LakeId LAKE{0, 0};

fl::LedgerTotals ledger_totals(const fl::FluidSim& fluid) {
    return fl::ledger_totals(fluid.mass, fluid.bodies, fluid.rivers, fluid.reaches);
}

void settle_clamp_faces(fl::FluidSim& fluid) {
    fl::clamp_face_settlement(fluid.clamps, fl::FaceBooks{fluid.bodies, fluid.reaches, fluid.rivers}, fluid.tiles,
                              fluid.solver.surface_changed_step);
}

struct LakeScene {
    server::world::World world = server_test::flat_river_lake_world(9);
    fl::FluidSim fluid;
    std::vector<std::uint32_t> labels{0};

    void tick() {
        const fl::ServerFluidChunks view(world);
        const fl::RegionView regions{false, 0, labels};
        const fl::SimLevelOf level_of = [](ChunkPos) { return fl::SimLevel{}; };
        fl::fluid_tick(fluid, view, regions, level_of, nullptr, &world);
        settle_clamp_faces(fluid);
        fl::lake_pass(fluid.bodies, fluid.cells, world);
    }
    // The lake chunk materialised and its columns owned by the solver, which the clamps face.
    testing::AssertionResult clamped() {
        server_test::build_lake_tables(fluid, world);
        if (!fl::sea_room(fluid, world, LAKE_CHUNK)) return testing::AssertionFailure() << "not materialised";
        for (int t = 0; t < 400 && fluid.clamps.clamps.empty(); ++t) tick();
        if (fluid.clamps.clamps.empty()) return testing::AssertionFailure() << "no clamps";
        return testing::AssertionSuccess();
    }
    std::int64_t lake_mass() const { return fluid.bodies.lakes.lakes.at(LAKE).mass; }
    std::int64_t held() const { return lake_mass() + fluid.cells.total_mass(); }
};

TEST(TileClamps, TheLakeColumnsAcrossTheOwnedTilesBordersAreGhostsAtTheLakesHead) {
    LakeScene s;
    ASSERT_TRUE(s.clamped());
    const fl::TileClamps& c = s.fluid.clamps;
    // The basin meets the chunk's -x border at x 128 and its -z border at z 64, 24 columns each
    // way from the centre's corner; every owned border column faces one lake column.
    EXPECT_EQ(c.clamps.size(), 48u);
    const auto lake_head = static_cast<std::int32_t>(voxel_core::fluid::lake_head_from_mass(s.fluid.bodies.lakes.lakes.at(LAKE)));
    for (const fl::ClampRecord& r : c.clamps) {
        EXPECT_EQ(r.lake, LAKE);
        EXPECT_EQ(r.level, 71);
        ASSERT_EQ(r.end - r.first, 1u);
        const vs::SurfaceTile& ghost_tile = s.fluid.tiles.tiles[r.tile];
        const bool west = ghost_tile.tile_x == 3 && ghost_tile.tile_z == 2 && (r.column & 31u) == 31;
        const bool north = ghost_tile.tile_x == 4 && ghost_tile.tile_z == 1 && (r.column >> 5) == 31;
        EXPECT_TRUE(west || north) << ghost_tile.tile_x << "," << ghost_tile.tile_z << " column " << r.column;
        EXPECT_EQ(c.refs[r.first].dir, west ? 1 : 3);
        const auto spec = s.fluid.tiles.ghost_at(r.tile, r.column);
        ASSERT_TRUE(spec.has_value());
        EXPECT_EQ(spec->head, std::min(lake_head, r.level_top()));
        EXPECT_EQ(spec->max_flow, static_cast<std::int32_t>(fl::SHARE_SATURATED)) << "a full lake's share saturates";
    }
    EXPECT_EQ(s.fluid.bodies.ghost_spent, c.admitted);
}

TEST(TileClamps, APitBesideTheLakeIsFilledFromTheLakeAndEveryUnitIsBooked) {
    LakeScene s;
    ASSERT_TRUE(s.clamped());
    const std::int64_t before = s.held();
    const std::int64_t lake_before = s.lake_mass();
    ASSERT_EQ(fl::mass_error(s.fluid), 0);
    // A pit behind the rim, inside the materialised chunk, dug as the edits dig it.
    std::vector<BlockPos> pit;
    for (std::int32_t x = 153; x <= 159; ++x) {
        for (std::int32_t y = 67; y <= 71; ++y) {
            for (std::int32_t z = 64; z <= 72; ++z) pit.push_back({x, y, z});
        }
    }
    for (const BlockPos p : pit) ASSERT_TRUE(s.world.set_block(p, voxel_core::blocks::AIR).has_value());
    fl::apply_block_writes(fluid_test::block_writes(s.fluid), fl::ServerFluidChunks(s.world), pit);
    for (const BlockPos p : pit) fl::sea_block_edit(s.fluid, s.world, p, false);
    for (int t = 0; t < 600 && s.fluid.clamps.lake_face_in < 100000; ++t) {
        s.tick();
        ASSERT_EQ(s.held(), before) << "tick " << t << ": the lake and the cells together keep their water";
        ASSERT_EQ(fl::mass_error(s.fluid), 0) << "tick " << t;
    }
    EXPECT_GE(s.fluid.clamps.lake_face_in, 100000u);
    EXPECT_LT(s.lake_mass(), lake_before);
    EXPECT_EQ(s.fluid.bodies.lake_face_net, -static_cast<std::int64_t>(s.fluid.clamps.lake_face_in - s.fluid.clamps.lake_face_out));
}

TEST(TileClamps, TheBudgetServesTheClampsRoundRobinAndTheRestWaitWithoutFlow) {
    LakeScene s;
    ASSERT_TRUE(s.clamped());
    s.fluid.bodies.ghost_budget = 40;
    const std::uint64_t deferred = s.fluid.clamps.deferred;
    const std::uint64_t ghost_deferred = s.fluid.bodies.ghost_deferred;
    fl::reservoir_tile_clamps(s.fluid, s.world);
    const fl::TileClamps& c = s.fluid.clamps;
    ASSERT_EQ(c.clamps.size(), 48u);
    EXPECT_EQ(c.admitted, 40u);
    EXPECT_EQ(s.fluid.bodies.ghost_spent, 40u) << "the ghost faces get what is left";
    EXPECT_EQ(c.deferred, deferred + 8);
    EXPECT_EQ(s.fluid.bodies.ghost_deferred, ghost_deferred + 8) << "reported with the ghost faces' deferrals";
    EXPECT_EQ(c.cursor, 40u);
    for (std::size_t i = 0; i < c.clamps.size(); ++i) {
        EXPECT_EQ(c.clamps[i].over_budget, i >= 40) << i;
        const auto spec = s.fluid.tiles.ghost_at(c.clamps[i].tile, c.clamps[i].column);
        ASSERT_TRUE(spec.has_value());
        if (i >= 40) {
            EXPECT_EQ(*spec, (vs::GhostSpec{c.clamps[i].level_top(), 0, 0})) << "held at its level, no flow";
        }
    }
    // The next step starts at the first that waited.
    fl::reservoir_tile_clamps(s.fluid, s.world);
    EXPECT_EQ(c.cursor, 32u);
    for (std::size_t i = 0; i < c.clamps.size(); ++i) EXPECT_EQ(c.clamps[i].over_budget, i >= 32 && i < 40) << i;
}

TEST(TileClamps, TheLakesShareIsItsMassOverTheServedReferencesAndSaturates) {
    LakeScene s;
    ASSERT_TRUE(s.clamped());
    struct Case {
        std::int64_t per_reference;
        std::uint64_t share;
    };
    for (const Case k : {Case{65535, 65535}, Case{65536, fl::SHARE_SATURATED}, Case{-5, 0}}) {
        s.fluid.bodies.lakes.lakes.at(LAKE).mass = k.per_reference * 48;
        fl::reservoir_tile_clamps(s.fluid, s.world);
        ASSERT_EQ(s.fluid.clamps.shares.size(), 1u);
        EXPECT_EQ(s.fluid.clamps.shares[0].count, 48u);
        EXPECT_EQ(s.fluid.clamps.shares[0].share, k.share) << k.per_reference;
        const fl::ClampRecord& r = s.fluid.clamps.clamps[0];
        EXPECT_EQ(s.fluid.tiles.ghost_at(r.tile, r.column)->max_flow, static_cast<std::int32_t>(k.share));
    }
}

// The clamps spend the ghost budget they share with the ghost faces first; a face starts only
// while a face's cost of 1,024 remains of what they leave.
TEST(TileClamps, AGhostFaceStartsOnlyWhileWhatTheClampsLeaveCoversItsCost) {
    const fl::InSimRange everywhere = [](ChunkPos) { return true; };
    for (const std::uint64_t left : {std::uint64_t{1023}, std::uint64_t{1024}}) {
        SCOPED_TRACE(left);
        LakeScene s;
        ASSERT_TRUE(s.clamped());
        // The faces the materialisation listed are handled first, on a budget of their own.
        for (int i = 0; i < 8 && !(s.fluid.bodies.ghost_faces.empty() && s.fluid.bodies.ghost_faces_pending.empty()); ++i) {
            s.fluid.bodies.ghost_spent = 0;
            fl::ghost_face_pass(s.fluid.bodies, s.fluid.generated_chunks, server_test::river_cells(s.fluid), s.world,
                                everywhere);
        }
        ASSERT_TRUE(s.fluid.bodies.ghost_faces.empty());
        fl::reservoir_tile_clamps(s.fluid, s.world);
        const std::uint64_t admitted = s.fluid.clamps.admitted;
        ASSERT_GT(admitted, 0u);
        s.fluid.bodies.ghost_budget = admitted + left;
        fl::reservoir_tile_clamps(s.fluid, s.world);
        ASSERT_EQ(s.fluid.bodies.ghost_spent, admitted);
        s.fluid.bodies.ghost_faces_pending.push_back({LAKE_CHUNK, 1u << 5});
        const std::uint64_t deferred = s.fluid.bodies.ghost_deferred;
        fl::ghost_face_pass(s.fluid.bodies, s.fluid.generated_chunks, server_test::river_cells(s.fluid), s.world,
                            everywhere);
        EXPECT_EQ(s.fluid.bodies.ghost_cursor.has_value(), left < 1024);
        EXPECT_EQ(s.fluid.bodies.ghost_deferred - deferred, left < 1024 ? 1024u : 0u);
        EXPECT_EQ(s.fluid.bodies.ghost_spent, 0u);
    }
}

// The flat-river channel at z -4..4 runs toward -x (strength 4) from its reaches into the sea at
// x < 0, its ground 59 and its level 62 near x 0. The solver owns rows z 0..4 of tiles (0, 0)
// and (2, 0), as it would after a trench along the river.
struct RiverScene {
    server::world::World world{9, voxel_core::worldgen::WorldgenKind::FlatRiver,
                               std::make_shared<server::world::WorldgenColumns>()};
    fl::FluidSim fluid;
    RiverScene() {
        server_test::insert_generated_chunks(world, {-1, 1, -1}, {3, 2, 0});
        for (const std::int32_t tx : {0, 2}) {
            const std::uint32_t slot = fluid.tiles.tile_or_insert(tx, 0);
            for (std::uint32_t c = 0; c < 5 * 32; ++c) fluid.tiles.set_live(slot, c, 59, 32767, 3 * 4096);
        }
    }
    std::vector<const fl::ClampRecord*> ghosts_in(std::int32_t tx, std::uint32_t x) const {
        std::vector<const fl::ClampRecord*> out;
        for (const fl::ClampRecord& r : fluid.clamps.clamps) {
            const vs::SurfaceTile& t = fluid.tiles.tiles[r.tile];
            if (t.tile_x == tx && t.tile_z == 0 && (r.column & 31u) == x) out.push_back(&r);
        }
        return out;
    }
};

TEST(TileClamps, RiverColumnsAcrossTileBordersAreUpstreamAndDownstreamGhostsAndTheSeaASink) {
    RiverScene s;
    fl::reservoir_tile_clamps(s.fluid, s.world);
    // The -z borders face river columns flowing along the border: those runs give no ghost.
    EXPECT_EQ(s.fluid.clamps.clamps.size(), 20u);
    constexpr std::int32_t TOP = 62 * 4096 + 4096;
    constexpr std::int32_t RATE = 3 * 4 * 64;
    struct Case {
        std::int32_t tile_x;
        std::uint32_t x;
        fl::ClampKind kind;
        bool upstream;
        std::uint16_t piece;
    };
    const Case cases[] = {
        {-1, 31, fl::ClampKind::Sink, false, 0},        // the river leaves tile (0, 0) into the sea
        {1, 0, fl::ClampKind::ReachRiver, true, 30},    // and enters it from the reach at x 32
        {1, 31, fl::ClampKind::ReachRiver, false, 30},  // it leaves tile (2, 0) into that reach
        {3, 0, fl::ClampKind::ReachRiver, true, 28},    // and enters it at x 96
    };
    for (const Case& k : cases) {
        const auto ghosts = s.ghosts_in(k.tile_x, k.x);
        ASSERT_EQ(ghosts.size(), 5u) << k.tile_x << "," << k.x;
        for (const fl::ClampRecord* r : ghosts) {
            SCOPED_TRACE(testing::Message() << "tile " << k.tile_x << " column " << r->column);
            EXPECT_EQ(r->kind, k.kind);
            EXPECT_EQ(r->upstream, k.upstream);
            EXPECT_EQ(r->level, 62);
            EXPECT_EQ(r->rate, RATE);
            ASSERT_EQ(r->end - r->first, 1u);
            const auto spec = s.fluid.tiles.ghost_at(r->tile, r->column);
            ASSERT_TRUE(spec.has_value());
            EXPECT_EQ(spec->head, TOP);
            EXPECT_TRUE(s.fluid.tiles.tiles[r->tile].is_river(r->column)) << "the ghost carries the river's current";
            if (k.kind == fl::ClampKind::Sink) {
                EXPECT_EQ(r->into, fl::SinkInto::Sea);
                EXPECT_EQ(*spec, (vs::GhostSpec{TOP, -4 * RATE, 0})) << "the sea takes, never gives";
                continue;
            }
            EXPECT_EQ(r->reach, (voxel_core::worldgen::ReachId{0, 0, k.piece}));
            EXPECT_GT(r->flow_sum, 0) << "the river's current crosses the face";
            if (k.upstream) {
                // A reach the network does not hold grants its edge its own flow.
                EXPECT_EQ(*spec, (vs::GhostSpec{TOP, static_cast<std::int32_t>(r->flow_sum), static_cast<std::int32_t>(r->flow_sum)}));
            } else {
                EXPECT_EQ(*spec, (vs::GhostSpec{TOP, -4 * RATE, 0}));
            }
        }
    }
    // The upstream ghosts registered their edges with the couplings.
    EXPECT_EQ(s.fluid.reaches.couplings.records.size(), 2u);
}

TEST(TileClamps, WhatCrossesTheRiverAndSeaGhostsIsBookedToTheUnit) {
    RiverScene s;
    fl::reservoir_tile_clamps(s.fluid, s.world);
    ASSERT_EQ(s.fluid.clamps.clamps.size(), 20u);
    const std::int64_t expected_before = fl::mass_error(s.fluid);
    // A step's flows as the solver leaves them: row 0 of each border, into the solver positive.
    auto& tiles = s.fluid.tiles;
    const std::uint32_t west = *tiles.tile_index(0, 0);
    const std::uint32_t east = *tiles.tile_index(2, 0);
    for (const std::uint32_t slot : {west, east}) tiles.jobs[slot].active = 1;
    (*tiles.tiles[*tiles.tile_index(-1, 0)].flow_x)[31] = -700;  // tile (0, 0) drains into the sea
    (*tiles.tiles[west].flow_x)[31] = -500;                      // the reach at x 32 gives it 500
    (*tiles.tiles[*tiles.tile_index(1, 0)].flow_x)[31] = -300;   // tile (2, 0) gives 300 downstream
    (*tiles.tiles[east].flow_x)[31] = -200;                      // and takes 200 at x 96
    s.fluid.solver.surface_changed_step = true;
    settle_clamp_faces(s.fluid);
    // The sea takes the river's water as its outlet: the rivers' accounts carry it, not the sea's.
    EXPECT_EQ(s.fluid.bodies.clamp_out, 0u);
    EXPECT_EQ(s.fluid.rivers.river_in, 700u);
    EXPECT_EQ(s.fluid.reaches.river_out, 1000u);
    EXPECT_EQ(s.fluid.reaches.face_net, -300);
    ASSERT_EQ(s.fluid.reaches.amounts.size(), 1u);
    EXPECT_EQ(s.fluid.reaches.amounts[0], (std::pair{voxel_core::worldgen::ReachId{0, 0, 30}, std::int64_t{300}}));
    EXPECT_EQ(s.fluid.rivers.natural_face_in, 700u);
    EXPECT_EQ(s.fluid.rivers.natural_face_out, 300u);
    // What the pieces without a reach granted and the solver did not take waits for their reaches.
    std::map<voxel_core::worldgen::ReachId, std::int64_t> owed{{{0, 0, 30}, -500}, {{0, 0, 28}, -200}};
    for (const fl::ClampRecord& r : s.fluid.clamps.clamps) {
        if (r.upstream) owed[r.reach] += r.result;
    }
    EXPECT_EQ(s.fluid.reaches.couplings.pending_draws,
              (std::vector<std::pair<voxel_core::worldgen::ReachId, std::int64_t>>(owed.begin(), owed.end())));
    // The cells gained 700 - 700 - 300 across the ghosts; the accounts expect exactly that.
    EXPECT_EQ(fl::mass_error(s.fluid), expected_before + 300);
}

// Every upstream face of a reach is taken before the first grant: the reach's five ghosts at
// x 32 share its limit by their flows, the first of them taking the rounding rest, and the next
// step (and the next tick, after the network's step) shares it afresh.
TEST(TileClamps, TheUpstreamGhostsOfAKnownReachShareItsLimitEveryStep) {
    RiverScene s;
    constexpr voxel_core::worldgen::ReachId UP{0, 0, 30};
    voxel_core::fluid::ReachRecord reach;
    reach.ready = true;
    reach.draw_limit = 1001;
    (void)s.fluid.reaches.state.net.insert(UP, std::move(reach));
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        if (step == 2) fl::reach_network_step(s.fluid.reaches, s.world.seed, s.world.generator_kind, 1);
        s.fluid.reaches.state.net.find(UP)->draw_limit = 1001;
        fl::reservoir_tile_clamps(s.fluid, s.world);
        std::vector<std::int64_t> grants;
        for (const fl::ClampRecord& r : s.fluid.clamps.clamps) {
            if (r.reach != UP || !r.upstream) continue;
            ASSERT_EQ(r.flow_sum, 768);
            grants.push_back(r.result);
        }
        EXPECT_EQ(grants, (std::vector<std::int64_t>{201, 200, 200, 200, 200}));
        const auto& records = s.fluid.reaches.couplings.records;
        const auto it = std::find_if(records.begin(), records.end(), [&](const auto& c) { return c.key == UP; });
        ASSERT_NE(it, records.end());
        EXPECT_EQ(it->coupled, 5 * 768);
        EXPECT_EQ(it->granted, 1001);
    }
    EXPECT_EQ(s.fluid.clamps.river_faces.size(), 10u);
    EXPECT_EQ(s.fluid.reaches.couplings.edges_seen.size(), 10u) << "the step's faces, once each";
}

// A downstream reach river stands at its reach's head only once the network holds the reach
// ready with a table: a pending reach's water is no volume the table reads.
TEST(TileClamps, ADownstreamReachRiverTakesItsReachsHeadOnlyFromAReadyReachWithATable) {
    constexpr voxel_core::worldgen::ReachId DOWN{0, 0, 30};
    constexpr std::int32_t TOP = 62 * 4096 + 4096;
    struct Case {
        const char* name;
        bool in_network;
        bool ready;
        std::vector<std::int64_t> table;
        std::int32_t head;
    };
    const std::vector<std::int64_t> table{3000, 2000, 1000, 0};
    const Case cases[] = {
        {"not in the network", false, false, table, TOP},
        {"pending", true, false, table, TOP},
        {"ready without its table", true, true, {}, TOP},
        {"ready, empty, two stages down", true, true, table, TOP - 2 * 4096},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RiverScene s;
        if (k.in_network) {
            voxel_core::fluid::ReachRecord r;
            r.ready = k.ready;
            r.stage_table = k.table;
            r.pending_mass = k.ready ? 0 : 2500;
            (void)s.fluid.reaches.state.net.insert(DOWN, std::move(r));
        }
        fl::reservoir_tile_clamps(s.fluid, s.world);
        const auto ghosts = s.ghosts_in(1, 31);
        ASSERT_EQ(ghosts.size(), 5u);
        for (const fl::ClampRecord* r : ghosts) {
            ASSERT_EQ(r->reach, DOWN);
            ASSERT_FALSE(r->upstream);
            EXPECT_EQ(fl::ghost_head(s.fluid.bodies, s.fluid.reaches, *r), k.head);
            EXPECT_EQ(s.fluid.tiles.ghost_at(r->tile, r->column)->head, k.head);
        }
    }
}

// Flat ground whose top block is at 59 everywhere; the generators below add their water.
class GroundAt59 : public server::world::ColumnGenerator {
public:
    voxel_core::worldgen::ColumnHeights heights(std::uint64_t, voxel_core::worldgen::WorldgenKind, std::int32_t,
                                                std::int32_t) override {
        voxel_core::worldgen::ColumnHeights h;
        h.fill(59);
        return h;
    }
    std::int32_t column_height(std::uint64_t, voxel_core::worldgen::WorldgenKind, std::int32_t, std::int32_t) override {
        return 59;
    }
    // The water is the fluid world's to place, not the chunk's.
    server::world::InitialFluid water_cells(const voxel_core::worldgen::WaterTable*,
                                            const voxel_core::worldgen::ColumnHeights&, std::int32_t) override {
        return std::nullopt;
    }
};

// A chunk column whose west half is a river flowing +x into a lake filling its east half, ground
// 59 and level 62 throughout: a river mouth inside one tile.
class RiverIntoLake final : public GroundAt59 {
public:
    std::optional<voxel_core::worldgen::WaterTable> water_table(std::uint64_t, voxel_core::worldgen::WorldgenKind,
                                                                std::int32_t, std::int32_t,
                                                                const voxel_core::worldgen::ColumnHeights&) override {
        voxel_core::worldgen::WaterTable t;
        t.lakes.push_back(MOUTH_LAKE);
        t.level.fill(62);
        for (std::uint32_t c = 0; c < 1024; ++c) {
            const bool river = (c & 31u) < 16;
            t.kind[c] = river ? static_cast<std::uint8_t>(voxel_core::worldgen::WaterKind::River)
                              : voxel_core::worldgen::lake_kind_byte(0);
            t.current[c] = river ? 0x04 : 0;  // +x, strength 4
        }
        return t;
    }
    static constexpr voxel_core::worldgen::LakeId MOUTH_LAKE{5, 5};
};

TEST(TileClamps, ARiverMouthInsideATileDrainsIntoTheLakeWhetherItIsReadyOrNot) {
    server::world::World world(3, voxel_core::worldgen::WorldgenKind::FlatRiver, std::make_shared<RiverIntoLake>());
    world.column_data(0, 0);
    fl::FluidSim fluid;
    const std::uint32_t slot = fluid.tiles.tile_or_insert(0, 0);
    for (std::uint32_t c = 0; c < 1024; ++c) {
        if ((c & 31u) < 16) fluid.tiles.set_live(slot, c, 59, 32767, 3 * 4096);
    }
    constexpr std::int32_t TOP = 62 * 4096 + 4096;
    const auto check = [&](fl::SinkInto into, std::int32_t head) {
        // The lake column beside each river row; across the other borders river columns flow along
        // the border, and the lake to the west takes water only once it is ready (a lake clamp).
        std::size_t sinks = 0;
        for (const fl::ClampRecord& r : fluid.clamps.clamps) {
            if (r.kind == fl::ClampKind::Lake) {
                EXPECT_EQ(into, fl::SinkInto::Lake);
                EXPECT_EQ(fluid.tiles.tiles[r.tile].tile_x, -1);
                continue;
            }
            ++sinks;
            EXPECT_EQ(r.kind, fl::ClampKind::Sink);
            EXPECT_EQ(r.into, into);
            EXPECT_EQ(r.tile, slot);
            EXPECT_EQ(r.column & 31u, 16u);
            ASSERT_EQ(r.end - r.first, 1u);
            EXPECT_EQ(fluid.clamps.refs[r.first].column, r.column - 1);
            EXPECT_EQ(fluid.clamps.refs[r.first].dir, 0);
            EXPECT_EQ(fl::ghost_head(fluid.bodies, fluid.reaches, r), head);
            EXPECT_EQ(fluid.tiles.ghost_at(r.tile, r.column), (vs::GhostSpec{head, -4 * 3 * 4 * 64, 0}));
        }
        EXPECT_EQ(sinks, 32u);
        EXPECT_EQ(fluid.clamps.clamps.size(), into == fl::SinkInto::Lake ? 64u : 32u);
    };
    fl::reservoir_tile_clamps(fluid, world);
    check(fl::SinkInto::UnregisteredLake, TOP);
    // Once the lake is ready its sinks stand at its head, within the column.
    voxel_core::fluid::LakeEntry lake;
    lake.shape.rim = 62;
    lake.shape.depth = 3;
    lake.volumes = {4000000, 3000000, 2000000, 1000000, 0};
    lake.mass = 2500000;
    fluid.bodies.lakes.lakes.emplace(RiverIntoLake::MOUTH_LAKE, std::move(lake));
    fluid.bodies.lakes.clamp_rebuild = true;
    fl::reservoir_tile_clamps(fluid, world);
    const auto lake_head = static_cast<std::int32_t>(
        voxel_core::fluid::lake_head_from_mass(fluid.bodies.lakes.lakes.at(RiverIntoLake::MOUTH_LAKE)));
    ASSERT_LT(lake_head, TOP);
    check(fl::SinkInto::Lake, lake_head);
}

// Far regions: a river whose water is cells of a watched chunk in a region beyond the simulation
// threshold is still a ghost, passing the current it carries and booked to no reach; nearer, the
// cells are the solver's to meet and no ghost stands there.
TEST(TileClamps, ARiverInFarCellsIsAGhostOnlyBeyondTheSimulationThreshold) {
    const std::vector<std::uint32_t> labels{0};
    const fl::SimLevelOf level_of = [](ChunkPos p) { return fl::SimLevel{p.x == 1 ? 4u : 3u, 0}; };
    constexpr std::int32_t TOP = 62 * 4096 + 4096;
    struct Case {
        const char* name;
        bool enabled;
        std::size_t clamps;
    };
    for (const Case k : {Case{"levels not in force", false, 10}, Case{"beyond the threshold", true, 20}}) {
        SCOPED_TRACE(k.name);
        RiverScene s;
        // The river at x 32..63 is cells of a watched chunk, as materialisation leaves it.
        constexpr ChunkPos CELLS{1, 1, 0};
        s.fluid.cells.insert_chunk(CELLS, voxel_core::fluid::SolidMask::empty());
        s.fluid.generated_chunks.insert(CELLS);
        const fl::RegionView regions{k.enabled, 3, labels};
        fl::reservoir_tile_clamps(s.fluid, s.world, regions, level_of);
        EXPECT_EQ(s.fluid.clamps.clamps.size(), k.clamps);
        std::size_t faces = 0;
        for (const fl::ClampRecord& r : s.fluid.clamps.clamps) {
            const vs::SurfaceTile& t = s.fluid.tiles.tiles[r.tile];
            EXPECT_EQ(r.cells, t.tile_x == 1) << t.tile_x << " column " << r.column;
            faces += r.kind == fl::ClampKind::ReachRiver && r.upstream && !r.cells ? 1 : 0;
            if (!r.cells) continue;
            ASSERT_EQ(r.end - r.first, 1u);
            const auto spec = s.fluid.tiles.ghost_at(r.tile, r.column);
            const auto flow = static_cast<std::int32_t>(r.flow_sum);
            EXPECT_EQ(spec, (r.upstream ? vs::GhostSpec{TOP, 0, flow} : vs::GhostSpec{TOP, -flow, 0}));
            EXPECT_EQ(fl::ghost_head(s.fluid.bodies, s.fluid.reaches, r), TOP);
        }
        EXPECT_EQ(s.fluid.clamps.river_faces.size(), faces) << "only the reach faces booked to their reach";
        if (k.enabled) {
            ASSERT_EQ(s.fluid.reaches.couplings.records.size(), 1u) << "the far river asked no reach";
            EXPECT_EQ(s.fluid.reaches.couplings.records[0].key, (voxel_core::worldgen::ReachId{0, 0, 28}));
        }
    }
}

// The clamps' digest mixes in whether each neighbour of a tile with solver columns lies beyond the
// simulation threshold, so that a region crossing it rebuilds the clamps.
TEST(TileClamps, ANeighbourCrossingTheSimulationThresholdChangesTheDigestAndRebuilds) {
    RiverScene s;
    const std::vector<std::uint32_t> labels{0};
    std::int32_t far_x = 100;
    std::uint32_t far_level = 4;
    const fl::SimLevelOf level_of = [&](ChunkPos p) { return fl::SimLevel{p.x == far_x ? far_level : 0u, 0}; };
    const fl::RegionView off{false, 3, labels};
    const fl::RegionView on{true, 3, labels};
    const std::uint64_t base = fl::clamp_digest(s.fluid, s.world, off, level_of);
    struct Case {
        const char* name;
        std::int32_t far_x;
        std::uint32_t level;
        const fl::RegionView& regions;
        bool changes;
    };
    const Case cases[] = {
        {"no neighbour beyond", 100, 4, on, false},
        {"the tile between both, beyond", 1, 4, on, true},
        {"a neighbour at the threshold", 1, 3, on, false},
        {"levels not in force", 1, 4, off, false},
        {"the west tile's west neighbour, beyond", -1, 4, on, true},
    };
    for (const Case& k : cases) {
        far_x = k.far_x;
        far_level = k.level;
        EXPECT_EQ(fl::clamp_digest(s.fluid, s.world, k.regions, level_of) != base, k.changes) << k.name;
    }
    far_x = 100;
    fl::reservoir_tile_clamps(s.fluid, s.world, on, level_of);
    const std::uint64_t rebuilds = s.fluid.clamps.rebuilds;
    fl::reservoir_tile_clamps(s.fluid, s.world, on, level_of);
    EXPECT_EQ(s.fluid.clamps.rebuilds, rebuilds);
    far_x = 1;
    fl::reservoir_tile_clamps(s.fluid, s.world, on, level_of);
    EXPECT_EQ(s.fluid.clamps.rebuilds, rebuilds + 1);
}

// A river that rises at x 31: rows z 0..4 of chunk column (0, 0) are its water, a piece of one
// reach, ground 59 and level 62; the flat-river current runs -x through them, so across the
// face at x 31 / 32 it flows out of the dry land east of it into the river.
constexpr voxel_core::worldgen::ReachId SPRING_REACH{0, 0, 7};

class RiverFromDryLand final : public GroundAt59 {
public:
    std::optional<voxel_core::worldgen::WaterTable> water_table(std::uint64_t, voxel_core::worldgen::WorldgenKind,
                                                                std::int32_t cx, std::int32_t cz,
                                                                const voxel_core::worldgen::ColumnHeights&) override {
        if (cx != 0 || cz != 0) return std::nullopt;
        voxel_core::worldgen::WaterTable t;
        t.pieces.push_back(SPRING_REACH);
        t.piece_of.emplace();
        t.piece_of->fill(0);
        for (std::uint32_t c = 0; c < 5 * 32; ++c) {
            t.kind[c] = static_cast<std::uint8_t>(voxel_core::worldgen::WaterKind::River);
            t.level[c] = 62;
            t.current[c] = voxel_core::worldgen::FLAT_RIVER_CURRENT;
            (*t.piece_of)[c] = 1;
        }
        return t;
    }
};

// The solver owns the river's rows, whose reach is all cells (closed) and not in the network.
struct SpringScene {
    server::world::World world{3, voxel_core::worldgen::WorldgenKind::FlatRiver, std::make_shared<RiverFromDryLand>()};
    fl::FluidSim fluid;
    std::uint32_t slot = 0;
    SpringScene() {
        world.column_data(0, 0);
        slot = fluid.tiles.tile_or_insert(0, 0);
        for (std::uint32_t c = 0; c < 5 * 32; ++c) fluid.tiles.set_live(slot, c, 59, 32767, 3 * 4096);
        fluid.reaches.closure.state[SPRING_REACH] = fl::REACH_CLOSED;
    }
};

constexpr std::int32_t SPRING_TOP = 62 * 4096 + 4096;

TEST(TileClamps, TheDryColumnBesideARiverAllInCellsFeedsItTheCurrentAcrossTheFace) {
    struct Case {
        const char* name;
        void (*setup)(SpringScene&);
        std::size_t ghosts;
    };
    const Case cases[] = {
        {"a reach all in cells", [](SpringScene&) {}, 5},
        {"a reach still open", [](SpringScene& s) { s.fluid.reaches.closure.state[SPRING_REACH] = fl::REACH_OPEN; }, 0},
        {"a reach the network holds",
         [](SpringScene& s) { s.fluid.reaches.state.net.insert(SPRING_REACH, voxel_core::fluid::ReachRecord{}); }, 0},
        {"the reach-edge switch on", [](SpringScene& s) { s.fluid.clamps.reach_edge_switch = 1; }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SpringScene s;
        k.setup(s);
        fl::reservoir_tile_clamps(s.fluid, s.world);
        ASSERT_EQ(s.fluid.clamps.clamps.size(), k.ghosts);
        for (std::size_t i = 0; i < k.ghosts; ++i) {
            const fl::ClampRecord& r = s.fluid.clamps.clamps[i];
            const vs::SurfaceTile& t = s.fluid.tiles.tiles[r.tile];
            EXPECT_EQ(r.kind, fl::ClampKind::ReachEdge);
            EXPECT_EQ(r.reach, SPRING_REACH);
            EXPECT_EQ(std::pair(t.tile_x, t.tile_z), std::pair(1, 0));
            EXPECT_EQ(r.column, 32 * i) << "the dry column east of each river row";
            ASSERT_EQ(r.end - r.first, 1u);
            EXPECT_EQ(s.fluid.clamps.refs[r.first].dir, 0);
            EXPECT_EQ(r.level, 62);
            EXPECT_EQ(r.floor, 59) << "the river column's ground";
            EXPECT_EQ(r.flow_sum, 768) << "the flat river's current across one face";
            EXPECT_FALSE(t.is_river(r.column)) << "no river sample";
            EXPECT_EQ(s.fluid.tiles.ghost_at(r.tile, r.column), (vs::GhostSpec{SPRING_TOP, 768, 768}));
        }
    }
}

TEST(TileClamps, AReachEdgeHoldsBackAQuarterOfTheSolversRiseAboveTheRiverAndNothingOverBudget) {
    SpringScene s;
    fl::reservoir_tile_clamps(s.fluid, s.world);
    ASSERT_EQ(s.fluid.clamps.clamps.size(), 5u);
    struct Case {
        std::int32_t head;  // of the solver column, as the solver left it
        std::int64_t held;
    };
    // The river stands at 62 * 4096 + 4096; a sixteenth of a block above it nothing is held yet.
    const Case cases[] = {{SPRING_TOP, 0}, {SPRING_TOP + 16, 0}, {SPRING_TOP + 16 + 400, 100},
                          {SPRING_TOP + 16 + 4 * 768, 768}, {std::numeric_limits<std::int32_t>::max(), 768}};
    for (const Case& k : cases) {
        (*s.fluid.tiles.tiles[s.slot].head)[31] = k.head;
        fl::reservoir_tile_clamps(s.fluid, s.world);
        const fl::ClampRecord& r = s.fluid.clamps.clamps[0];
        EXPECT_EQ(r.result, k.held) << k.head;
        const auto fed = static_cast<std::int32_t>(768 - k.held);
        EXPECT_EQ(s.fluid.tiles.ghost_at(r.tile, r.column), (vs::GhostSpec{SPRING_TOP, fed, fed})) << k.head;
    }
    (*s.fluid.tiles.tiles[s.slot].head)[31] = SPRING_TOP;
    s.fluid.bodies.ghost_budget = 2;
    fl::reservoir_tile_clamps(s.fluid, s.world);
    for (const fl::ClampRecord& r : s.fluid.clamps.clamps) {
        EXPECT_EQ(s.fluid.tiles.ghost_at(r.tile, r.column),
                  (r.over_budget ? vs::GhostSpec{SPRING_TOP, 0, 0} : vs::GhostSpec{SPRING_TOP, 768, 768}));
    }
    EXPECT_EQ(s.fluid.clamps.admitted, 2u);
}

TEST(TileClamps, WhatReachEdgesPassIsCarriedInTheRiverNetToTheUnitAndTheReachLedgerStaysExact) {
    SpringScene s;
    fl::reservoir_tile_clamps(s.fluid, s.world);
    ASSERT_EQ(s.fluid.clamps.clamps.size(), 5u);
    const std::int64_t error_before = fl::mass_error(s.fluid);
    const std::uint64_t water_before = fl::player_water(ledger_totals(s.fluid), s.fluid.reaches.state.river_net);
    // A step's flows: rows 0 and 2 were fed, row 1 pushed some back, row 3's tile was held.
    auto& tiles = s.fluid.tiles;
    tiles.jobs[s.slot].active = 1;
    (*tiles.tiles[s.slot].flow_x)[31] = -768;
    (*tiles.tiles[s.slot].flow_x)[31 + 32] = 50;
    (*tiles.tiles[s.slot].flow_x)[31 + 64] = -668;
    s.fluid.solver.surface_changed_step = true;
    settle_clamp_faces(s.fluid);
    EXPECT_EQ(s.fluid.rivers.river_in, 768u + 668u);
    EXPECT_EQ(s.fluid.reaches.river_out, 50u);
    EXPECT_EQ(s.fluid.reaches.face_net, 768 + 668 - 50);
    EXPECT_TRUE(s.fluid.reaches.amounts.empty()) << "no reach is handed water its cells hold";
    // The cells gained what crossed; the accounts expect exactly that.
    EXPECT_EQ(fl::mass_error(s.fluid), error_before - (768 + 668 - 50));
    fluid_test::reach_pass(s.fluid, s.world.seed, s.world.generator_kind);
    EXPECT_EQ(s.fluid.reaches.state.river_net, 768 + 668 - 50);
    EXPECT_EQ(fl::player_water(ledger_totals(s.fluid), s.fluid.reaches.state.river_net), water_before);
    EXPECT_EQ(fl::reach_ledger_error(s.fluid.reaches.state.net), 0);
}

// A reach the network holds grants its upstream ghosts a share of its draw limit; what the solver
// took of it comes out of the reach, and the reach's ledger and the accounts stay exact.
TEST(TileClamps, AnUpstreamGhostOfAKnownReachDrawsWhatItPassedFromTheReach) {
    RiverScene s;
    constexpr voxel_core::worldgen::ReachId UP{0, 0, 30};
    fl::reach_arrival(s.fluid.reaches, UP, 1 << 20);
    fl::reach_network_step(s.fluid.reaches, s.world.seed, s.world.generator_kind, 1);
    ASSERT_NE(s.fluid.reaches.state.net.find(UP), nullptr);
    const std::int64_t reach_before = s.fluid.reaches.state.net.find(UP)->held();
    fl::reservoir_tile_clamps(s.fluid, s.world);
    const std::int64_t error_before = fl::mass_error(s.fluid);
    const std::uint64_t water_before = fl::player_water(ledger_totals(s.fluid), s.fluid.reaches.state.river_net);
    // The step took each grant of the reach's ghosts at x 32 but the last row's; the east tile
    // did not step, so its faces are held.
    auto& tiles = s.fluid.tiles;
    const std::uint32_t west = *tiles.tile_index(0, 0);
    tiles.jobs[west].active = 1;
    std::int64_t taken = 0;
    for (const fl::ClampRecord& r : s.fluid.clamps.clamps) {
        if (r.reach != UP || !r.upstream) continue;
        const fl::ClampRef& ref = s.fluid.clamps.refs[r.first];
        ASSERT_EQ(ref.tile, west);
        if ((ref.column >> 5) == 4) continue;
        (*tiles.tiles[west].flow_x)[ref.column] = static_cast<std::int32_t>(-r.result);
        taken += r.result;
    }
    ASSERT_GT(taken, 0);
    s.fluid.solver.surface_changed_step = true;
    settle_clamp_faces(s.fluid);
    EXPECT_EQ(s.fluid.rivers.river_in, static_cast<std::uint64_t>(taken));
    EXPECT_EQ(s.fluid.rivers.river_face_in, static_cast<std::uint64_t>(taken));
    EXPECT_EQ(s.fluid.rivers.natural_face_in, 0u);
    EXPECT_EQ(fl::mass_error(s.fluid), error_before - taken);
    EXPECT_EQ(s.fluid.reaches.state.net.find(UP)->drawn, taken) << "drawn once, at the step's limit";
    fluid_test::reach_pass(s.fluid, s.world.seed, s.world.generator_kind);
    const voxel_core::fluid::ReachNet& net = s.fluid.reaches.state.net;
    EXPECT_LT(net.find(UP)->held(), reach_before);
    EXPECT_EQ(fl::reach_ledger_error(net), 0);
    EXPECT_EQ(fl::player_water(ledger_totals(s.fluid), s.fluid.reaches.state.river_net), water_before);
}

}  // namespace

}  // namespace server_fluids_tile_clamps_test
