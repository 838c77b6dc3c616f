// The surface tile upkeep: listing chunk columns, the own pass from its cursor, unlisting a column
// that lost its fluid chunks, and freeing empty tiles.
#include <gtest/gtest.h>

#include "server/fluids/upkeep.hpp"
#include "voxel_core/tests/surface_fixture.hpp"

namespace {

namespace sf = server::fluids;
namespace vs = voxel_core::fluid::surface;
using voxel_core::worldgen::WorldgenKind;

struct Upkeep {
    server::world::World world{7, WorldgenKind::Flat, std::make_shared<server::world::WorldgenColumns>()};
    sf::FluidWorld fluid;
    const std::vector<std::uint32_t> labels{0};
    const sf::RegionView regions{false, 0, labels};
    const sf::SimLevelOf level_of = [](voxel_core::ChunkPos) { return sf::SimLevel{}; };

    Upkeep() {
        surface_fixture::Basin basin;
        fluid.cells = std::move(basin.world);
        // River columns: owned without lake data, with their floors pinned by the first scan.
        for (auto& k : basin.table.kind) {
            if (k != 0) k = static_cast<std::uint8_t>(voxel_core::worldgen::WaterKind::River);
        }
        basin.table.lakes.clear();
        world.column_data(0, 0, voxel_core::worldgen::ColumnHeights{}, basin.table);
        // A column of sea only, with a fluid chunk.
        voxel_core::worldgen::WaterTable sea;
        sea.kind.fill(static_cast<std::uint8_t>(voxel_core::worldgen::WaterKind::Sea));
        world.column_data(3, 0, voxel_core::worldgen::ColumnHeights{}, sea);
        fluid.cells.insert_chunk({3, 0, 0}, voxel_core::fluid::SolidMask::full());
    }
    void tick() { sf::tile_upkeep(fluid, world, regions, level_of); }
};

TEST(FluidsUpkeep, ListsColumnsClaimsThroughTheOwnPassAndUnlistsAColumnWithoutChunks) {
    Upkeep u;
    u.tick();
    ASSERT_TRUE(u.fluid.surface.ownership.contains({0, 0}));
    EXPECT_NE(u.fluid.surface.ownership.at({0, 0}), nullptr);
    ASSERT_TRUE(u.fluid.surface.ownership.contains({3, 0}));
    EXPECT_EQ(u.fluid.surface.ownership.at({3, 0}), nullptr);  // sea only: an empty entry
    for (int t = 1; t < 16; ++t) u.tick();
    const std::size_t interior = static_cast<std::size_t>((surface_fixture::HI - surface_fixture::LO - 1) *
                                                          (surface_fixture::HI - surface_fixture::LO - 1));
    EXPECT_EQ(u.fluid.surface.claims, interior);
    EXPECT_EQ(u.fluid.live_column_max, interior);
    u.tick();
    // The chunk column loses its last fluid chunk: its record goes and every live column is
    // released in the same tick.
    const std::int64_t before = u.fluid.cells.total_mass();
    EXPECT_GT(before, 0);
    u.fluid.cells.chunks.erase({0, 0, 0});
    u.fluid.tiles.steps[0].awake = 0;
    u.tick();
    EXPECT_FALSE(u.fluid.surface.ownership.contains({0, 0}));
    EXPECT_EQ(u.fluid.surface.releases, interior);
    // The releases woke the tile; once asleep, the empty tile without chunks is freed.
    ASSERT_TRUE(u.fluid.tiles.tile_index(0, 0).has_value());
    u.fluid.tiles.steps[0].awake = 0;
    u.tick();
    EXPECT_FALSE(u.fluid.tiles.tile_index(0, 0).has_value());
    EXPECT_TRUE(u.fluid.tiles.tiles.empty());
}

TEST(FluidsUpkeep, SettledMarksAgeByPositionAndClearForChangedChunks) {
    Upkeep u;
    for (int t = 0; t < 18; ++t) u.tick();
    vs::TileOwnership& own = *u.fluid.surface.ownership.at({0, 0});
    u.fluid.tiles.steps[0].awake = 0;
    u.fluid.tiles.jobs[0].active = 0;
    int cleared_at = -1;
    for (int t = 0; t < 16 && cleared_at < 0; ++t) {
        own.settled = 1;
        sf::age_settled_marks(u.fluid);
        if (own.settled == 0) cleared_at = t;
    }
    EXPECT_GE(cleared_at, 0);
    own.settled = 1;
    own.quiet = 1;
    u.fluid.cells.changed_keys = {{0, 0, 0}};
    sf::age_settled_marks(u.fluid);
    EXPECT_EQ(own.settled, 0);
    EXPECT_EQ(own.quiet, 0);
}

}  // namespace
