// The flat-river lake's clamps: once the surface solver owns the materialised lake chunk's
// columns, the lake columns across its two tile borders become ghost columns held at the lake's
// head; what the solver moves across them is the lake's to the unit; a budget shared with the
// ghost faces serves them round robin; and the lake's share saturates.
#include <gtest/gtest.h>

#include "server/fluids/changes.hpp"
#include "server/fluids/lake_water.hpp"
#include "server/fluids/sea.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/tile_clamps.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace {

namespace fl = server::fluids;
namespace vs = voxel_core::fluid::surface;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr ChunkPos LAKE_CHUNK{4, 2, 2};
constexpr voxel_core::worldgen::LakeId LAKE{0, 0};

struct LakeScene {
    server::world::World world = server_test::flat_river_lake_world(9);
    fl::FluidWorld fluid;
    std::vector<std::uint32_t> labels{0};

    void tick() {
        const fl::ServerFluidChunks view(world);
        const fl::RegionView regions{false, 0, labels};
        const fl::SimLevelOf level_of = [](ChunkPos) { return fl::SimLevel{}; };
        fl::fluid_tick(fluid, view, regions, level_of, nullptr, &world);
        fl::clamp_face_settlement(fluid);
        fl::lake_pass(fluid, world);
    }
    // The lake chunk materialised and its columns owned by the solver, which the clamps face.
    testing::AssertionResult clamped() {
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
    fl::apply_block_writes(s.fluid, fl::ServerFluidChunks(s.world), pit);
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
    fl::reservoir_tile_clamps(s.fluid, s.world);
    const fl::TileClamps& c = s.fluid.clamps;
    ASSERT_EQ(c.clamps.size(), 48u);
    EXPECT_EQ(c.admitted, 40u);
    EXPECT_EQ(s.fluid.bodies.ghost_spent, 40u) << "the ghost faces get what is left";
    EXPECT_EQ(c.deferred, deferred + 8);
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

}  // namespace
