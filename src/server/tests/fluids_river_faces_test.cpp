// River water across chunk borders, and the current of river water in cells. Flat-river's
// channel (z 124..132, surface 63, bed 60) runs towards -x at speed 4 (flow byte 0x84) with
// 768 across each column's +x face. With chunk (4, 1, 4) in cells, the generated river of
// (5, 1, 4) flows into it across its +x face; with (5, 1, 4) in cells, its water leaves across
// its -x face into the generated river of (4, 1, 4).
#include <memory>

#include <gtest/gtest.h>

#include "server/fluids/state/currents.hpp"
#include "server/fluids/rivers/ghost_faces.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/rivers/river_currents.hpp"
#include "server/fluids/rivers/river_faces.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/frames.hpp"

namespace server_fluids_river_faces_test {

namespace {

namespace fl = server::fluids;
namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr std::uint64_t SEED = 9;
constexpr ChunkPos DOWN{4, 1, 4};
constexpr ChunkPos UP{5, 1, 4};

server::world::World river_world() { return server_test::flat_river_world(SEED, {3, 0, 3}, {6, 2, 5}); }

wg::ReachId piece_of(const server::world::World& world, ChunkPos c, std::uint32_t col) {
    const auto p = world.cached_water_table(c.x, c.z)->piece_at(col);
    EXPECT_TRUE(p.has_value());
    return p.value_or(wg::ReachId{});
}

// A ready reach for `key` holding `volume` (its natural one, booked as created), with `limit` to
// give this tick.
void add_reach(fl::FluidSim& fluid, const wg::ReachId& key, std::int64_t volume, std::int64_t limit) {
    vf::ReachNet& net = fluid.reaches.state.net;
    (void)net.insert(key, vf::ReachRecord{});
    ASSERT_TRUE(net.install_table(key, {volume * 2, volume, 0}, {}));
    vf::ReachRecord* r = net.find(key);
    ASSERT_EQ(r->volume, volume);
    r->draw_limit = limit;
}

// Sets a cell's mass, booking the difference as poured (or drained) so the account holds.
void set_booked(fl::FluidSim& fluid, BlockPos p, std::uint16_t mass) {
    const std::uint16_t before = fluid.cells.mass_at(p);
    fluid.cells.set_mass_at(p, mass);
    if (mass > before) fluid.mass.poured += mass - before;
    if (mass < before) fluid.mass.drained += before - mass;
}

void passes(fl::FluidSim& fluid, server::world::World& world) {
    fl::water_body_passes(fluid, world, [](ChunkPos) { return true; }, nullptr);
}

TEST(RiverFaces, ABorderColumnsEdgeIsClassedByTheRiversCourseAgainstTheFace) {
    struct Case {
        ChunkPos neighbour;
        std::uint8_t face;
        std::uint32_t nx, nz;
        std::optional<fl::EdgeClass> direction;  // none: no river there
    };
    const Case cases[] = {
        {UP, 0, 0, 2, fl::EdgeClass::Inflow},     // the river comes in from +x
        {DOWN, 1, 31, 2, fl::EdgeClass::Outflow}, // and leaves towards -x
        {{4, 1, 4}, 4, 0, 0, fl::EdgeClass::Along},  // a face parallel to the course
        {{4, 1, 4}, 5, 0, 31, std::nullopt},      // bank, not river
        {UP, 0, 0, 20, std::nullopt},
    };
    server::world::World world = river_world();
    fl::FluidSim fluid;
    for (const Case& c : cases) {
        const auto e = fl::river_edge_probe(fluid.rivers, world, c.neighbour, c.nx, c.nz, c.face);
        ASSERT_EQ(e.has_value(), c.direction.has_value()) << int(c.face) << " " << c.nz;
        if (!e) continue;
        EXPECT_EQ(e->direction, *c.direction) << int(c.face);
        EXPECT_EQ(e->surface, 63);
        EXPECT_EQ(e->bed, 60);
        EXPECT_EQ(e->capacity, 3 * 4 * 4096 / 64) << "depth 3 at speed 4";
        EXPECT_EQ(e->key, piece_of(world, c.neighbour, c.nz * 32 + c.nx));
        if (c.face < 2) {
            EXPECT_EQ(e->flow, 768);
        }
    }
}

// A border cell of the river chunk emptied: the upstream reach (or, without one, the river's own
// flow) fills it again within what the edge is granted, the account and the reach's ledger stay
// exact, and the fed face is listed again.
TEST(RiverFaces, AnInflowFaceRefillsItsCellsFromTheReachWithinItsGrant) {
    const BlockPos cell{159, 63, 130};
    for (const bool known : {false, true}) {
        server::world::World world = river_world();
        fl::FluidSim fluid;
        const wg::ReachId up = piece_of(world, UP, 2 * 32);
        if (known) add_reach(fluid, up, 1'000'000, 1000);
        ASSERT_TRUE(fl::sea_room(fluid, world, DOWN));
        ASSERT_EQ(fluid.cells.mass_at(cell), 4096);
        set_booked(fluid, cell, 0);
        const std::uint64_t river_in = fluid.rivers.river_in;
        fluid.bodies.ghost_faces_pending = {{DOWN, 1u << 0}};
        passes(fluid, world);
        const std::int64_t gained = fluid.cells.mass_at(cell);
        EXPECT_GT(gained, 0) << known;
        EXPECT_EQ(fluid.rivers.river_in - river_in, static_cast<std::uint64_t>(gained));
        EXPECT_EQ(fl::mass_error(fluid), 0);
        EXPECT_EQ(fl::reach_ledger_error(fluid.reaches.state.net), 0);
        if (known) {
            EXPECT_LE(gained, 1000) << "within the reach's limit";
            EXPECT_EQ(fluid.rivers.river_face_in, static_cast<std::uint64_t>(gained));
            EXPECT_EQ(fluid.reaches.state.net.ledger[vf::L_DRAWN], gained) << "the reach paid for it";
            EXPECT_EQ(fluid.rivers.natural_face_in, 0u);
        } else {
            EXPECT_EQ(gained, 768) << "the edge's own flow";
            EXPECT_EQ(fluid.rivers.natural_face_in, 768u);
        }
        ASSERT_EQ(fluid.bodies.ghost_faces_pending.size(), 1u) << "a fed face comes back";
        EXPECT_EQ(fluid.bodies.ghost_faces_pending[0].key, DOWN);
        EXPECT_EQ(fluid.bodies.ghost_faces_pending[0].mask, 1u << 0);
    }
}

// Water standing above the river's surface at the downstream face goes to the reach (created
// for it when the network has none), at most four times the edge's capacity a tick; the cells
// keep their generated water.
TEST(RiverFaces, AnOutflowFaceGivesTheWaterAboveTheSurfaceToTheReach) {
    struct Case {
        bool known;
        std::uint16_t extra;
        std::int64_t taken;
    };
    const BlockPos cell{160, 63, 130};
    for (const Case c : {Case{false, 1000, 1000}, Case{true, 1000, 1000}, Case{true, 5000, 4 * 768}}) {
        server::world::World world = river_world();
        fl::FluidSim fluid;
        const wg::ReachId down = piece_of(world, DOWN, 2 * 32 + 31);
        if (c.known) add_reach(fluid, down, 1'000'000, 0);
        ASSERT_TRUE(fl::sea_room(fluid, world, UP));
        ASSERT_EQ(fluid.cells.mass_at(cell), 4096);
        set_booked(fluid, cell, static_cast<std::uint16_t>(4096 + c.extra));
        fluid.bodies.ghost_faces_pending = {{UP, 1u << 1}};
        passes(fluid, world);
        EXPECT_EQ(fluid.cells.mass_at(cell), 4096 + c.extra - c.taken);
        EXPECT_EQ(fluid.reaches.river_out, static_cast<std::uint64_t>(c.taken));
        EXPECT_EQ(fl::mass_error(fluid), 0);
        EXPECT_EQ(fl::reach_ledger_error(fluid.reaches.state.net), 0);
        if (c.known) {
            EXPECT_EQ(fluid.rivers.river_face_out, static_cast<std::uint64_t>(c.taken));
            EXPECT_EQ(fluid.reaches.state.net.ledger[vf::L_DELIVERED], c.taken);
        } else {
            EXPECT_EQ(fluid.rivers.natural_face_out, static_cast<std::uint64_t>(c.taken));
            const vf::ReachRecord* made = fluid.reaches.state.net.find(down);
            ASSERT_NE(made, nullptr) << "the piece's reach comes into being with the water";
            EXPECT_EQ(made->held(), c.taken);
        }
        EXPECT_TRUE(fluid.bodies.ghost_faces_pending.empty()) << "an outflow face is done";
    }
}

TEST(RiverFaces, AWalkStoppedForBudgetStillRegistersTheInflowEdgesWithoutMovingWater) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(fl::sea_room(fluid, world, DOWN));
    set_booked(fluid, {159, 63, 130}, 0);
    fluid.bodies.ghost_faces_pending = {{DOWN, 1u << 0}};
    fluid.bodies.ghost_spent = 3500;
    fl::ghost_face_pass(fluid.bodies, fluid.generated_chunks, server_test::river_cells(fluid), world,
                        [](ChunkPos) { return true; });
    EXPECT_EQ(fluid.cells.mass_at({159, 63, 130}), 0);
    EXPECT_EQ(fluid.bodies.ghost_cursor, std::optional<ChunkPos>{DOWN});
    const wg::ReachId up = piece_of(world, UP, 2 * 32);
    const auto& seen = fluid.reaches.couplings.edges_seen;
    ASSERT_EQ(seen.size(), 5u) << "the channel's five columns along the upstream face";
    for (const vf::CouplingEdge& e : seen) {
        EXPECT_EQ(e.key, up);
        EXPECT_EQ(e.x, 160);
        EXPECT_EQ(e.amount, 768);
    }
    EXPECT_EQ(fluid.rivers.natural_face_in, 0u);
}

TEST(RiverFaces, AColumnTheSurfaceSolverHoldsIsLeftAloneAndCostsNothing) {
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(fl::sea_room(fluid, world, DOWN));
    const auto edge = fl::river_edge_probe(fluid.rivers, world, UP, 0, 2, 0);
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(fl::river_exchange(server_test::river_cells(fluid), world, DOWN, 31, 2, *edge).cost, 3u)
        << "the rows from the bed to the surface";
    vf::FluidChunk* c = fluid.cells.find_chunk(DOWN);
    if (!c->owned_walls) c->owned_walls = std::make_unique<vf::OwnedWalls>();
    const std::uint32_t owned = voxel_core::cell_index(31, 30, 2);
    c->owned_walls->owned[owned >> 5] |= 1u << (owned & 31u);
    set_booked(fluid, {159, 63, 130}, 0);
    const auto r = fl::river_exchange(server_test::river_cells(fluid), world, DOWN, 31, 2, *edge);
    EXPECT_EQ(r.cost, 0u);
    EXPECT_EQ(fluid.cells.mass_at({159, 63, 130}), 0);
}

// The materialised river's wet columns flow with the river: 768 across both x faces over a
// column of 12,534 units gives -250, strength 4 towards -x, the generated river's own byte.
TEST(RiverCurrents, RiverWaterInCellsIsPublishedWithTheRiversCurrentAndForgottenWhenItGoes) {
    EXPECT_EQ(fl::river_column_current(12534, -768, -768, 0, 0), (std::pair<std::int32_t, std::int32_t>{-250, 0}));
    EXPECT_EQ(fl::river_column_current(0, -768, -768, 0, 0), (std::pair<std::int32_t, std::int32_t>{0, 0}));
    server::world::World world = river_world();
    fl::FluidSim fluid;
    ASSERT_TRUE(fl::sea_room(fluid, world, DOWN));
    const std::vector<fl::ChunkCurrents> rivers =
        fl::river_currents(fluid.rivers.flow_cache, fluid.generated_chunks, fluid.cells, fluid.tiles, world);
    ASSERT_EQ(rivers.size(), 1u);
    EXPECT_EQ(rivers[0].key, DOWN);
    fl::CurrentWire& wire = fluid.wire.currents;
    fl::build_current_frames(wire, fluid.tiles, rivers);
    const fl::CurrentRecord* r = fl::current_record(wire, DOWN);
    ASSERT_NE(r, nullptr);
    vf::CurrentGrid expected{};
    for (std::uint32_t z = 0; z <= 4; ++z) {
        for (std::uint32_t x = 0; x < 32; ++x) expected[z * 32 + x] = wg::FLAT_RIVER_CURRENT;
    }
    EXPECT_EQ(r->sent, expected);
    ASSERT_TRUE(wire.frames.contains(DOWN));
    vf::CurrentGrid received{};
    ASSERT_TRUE(vf::fluid_current_receive(wire.frames.at(DOWN), false, received).has_value());
    EXPECT_EQ(received, expected) << "the delta a client decodes";

    fl::build_current_frames(wire, fluid.tiles, rivers);
    EXPECT_FALSE(wire.frames.contains(DOWN)) << "nothing changed";
    fl::build_current_frames(wire, fluid.tiles, {});
    ASSERT_TRUE(wire.frames.contains(DOWN));
    EXPECT_EQ(fl::current_record(wire, DOWN)->sent, vf::CurrentGrid{}) << "zeroed once";
    fl::build_current_frames(wire, fluid.tiles, {});
    EXPECT_EQ(fl::current_record(wire, DOWN), nullptr);
    EXPECT_EQ(wire.reset_chunks, std::vector<ChunkPos>{DOWN});
}

}  // namespace

}  // namespace server_fluids_river_faces_test
