// The surface tile upkeep: listing chunk columns, the own pass from its cursor, unlisting a column
// that lost its fluid chunks, and freeing empty tiles.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "server/fluids/surface/surface.hpp"
#include "server/fluids/surface/upkeep.hpp"
#include "voxel_core/tests/surface_fixture.hpp"

namespace server_fluids_upkeep_test {

namespace {

namespace sf = server::fluids;
namespace vs = voxel_core::fluid::surface;
using voxel_core::worldgen::WorldgenKind;

struct Upkeep {
    server::world::World world{7, WorldgenKind::Flat, std::make_shared<server::world::WorldgenColumns>()};
    sf::FluidSim fluid;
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
    sf::UpkeepView view() {
        return {fluid.upkeep, fluid.cells, fluid.tiles, fluid.surface, fluid.generated_chunks, fluid.openings.own_column_requests};
    }
    void tick() { sf::tile_upkeep(view(), world, regions, level_of); }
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
    EXPECT_EQ(u.fluid.upkeep.live_column_max, interior);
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
        sf::age_settled_marks(u.fluid.upkeep, u.fluid.surface, u.fluid.tiles, u.fluid.cells);
        if (own.settled == 0) cleared_at = t;
    }
    EXPECT_GE(cleared_at, 0);
    own.settled = 1;
    own.quiet = 1;
    u.fluid.cells.changed_keys = {{0, 0, 0}};
    sf::age_settled_marks(u.fluid.upkeep, u.fluid.surface, u.fluid.tiles, u.fluid.cells);
    EXPECT_EQ(own.settled, 0);
    EXPECT_EQ(own.quiet, 0);
}

// Generated water in chunk (x, 0, z) of column x: its columns start at `bottom` (none: 32), with
// levels of their own when `top` is set.
void generated_chunk(Upkeep& u, std::int32_t x, std::int32_t y, std::uint8_t bottom, std::optional<std::uint8_t> top = {}) {
    server::world::ChunkLoad load;
    load.chunk = std::make_shared<voxel_core::Chunk>();
    voxel_core::worldgen::ChunkWater water;
    water.water.bottom.fill(voxel_core::worldgen::NO_WATER_BOTTOM);
    water.water.bottom[5] = bottom;
    if (top) {
        water.water.top.emplace();
        water.water.top->fill(0);
        (*water.water.top)[5] = *top;
    }
    water.water.cy = y;
    load.fluid = water;
    load.generated = 1;
    u.world.insert_chunk({x, y, 9}, std::move(load), 1);
    u.fluid.generated_chunks.insert({x, y, 9});
}

void plain_chunk(Upkeep& u, voxel_core::ChunkPos p) {
    server::world::ChunkLoad load;
    load.chunk = std::make_shared<voxel_core::Chunk>();
    u.world.insert_chunk(p, std::move(load), 1);
}

TEST(FluidsUpkeep, AColumnExtendsIntoTheChunkItsWaterReachesOnceThatChunkIsLoaded) {
    struct Case {
        const char* what;
        std::int32_t layer;
        std::uint8_t bottom;
        std::optional<std::uint8_t> top;
        std::optional<std::int32_t> extends_to;  // layer of the chunk it needs
    };
    const Case cases[] = {
        {"at layer 1 a column starting at row 30 reaches the sea level's row", 1, 30, {}, 2},
        {"at layer 1 one starting at row 31 does not", 1, 31, {}, {}},
        {"at layer 2 no start qualifies (bound min(31, -2))", 2, 0, {}, 1},  // it stands on the floor: down
        {"levels of its own reaching row 30 extend up", 2, 20, 30, 3},
        {"levels below row 30 do not", 2, 20, 29, {}},
        {"water on the floor of the lowest chunk extends down", 0, 0, 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Upkeep u;
        generated_chunk(u, 20, c.layer, c.bottom, c.top);
        if (!c.extends_to) {
            EXPECT_TRUE(sf::generated_column_extend(u.fluid.cells, u.fluid.generated_chunks, u.world, 20, 9));
            continue;
        }
        const voxel_core::ChunkPos need{20, *c.extends_to, 9};
        EXPECT_FALSE(sf::generated_column_extend(u.fluid.cells, u.fluid.generated_chunks, u.world, 20, 9));  // not loaded yet
        EXPECT_FALSE(u.fluid.cells.chunks.contains(need));
        plain_chunk(u, need);
        EXPECT_TRUE(sf::generated_column_extend(u.fluid.cells, u.fluid.generated_chunks, u.world, 20, 9));
        EXPECT_TRUE(u.fluid.cells.chunks.contains(need));
    }
    Upkeep u;
    EXPECT_TRUE(sf::generated_column_extend(u.fluid.cells, u.fluid.generated_chunks, u.world, 20, 9));  // no generated chunk at all
}

TEST(FluidsUpkeep, ExtensionRetriesTryFourATickTheLongestWaitingFirst) {
    Upkeep u;
    // Five columns whose water needs the chunk above, none loaded: a reset lists each.
    for (std::int32_t x = 20; x < 25; ++x) {
        generated_chunk(u, x, 1, 10);
        u.fluid.upkeep.tile_resets.push_back({x, 9});
    }
    u.tick();
    using Keys = std::vector<std::pair<std::int32_t, std::int32_t>>;
    ASSERT_EQ(u.fluid.upkeep.tile_retries, (Keys{{20, 9}, {21, 9}, {22, 9}, {23, 9}, {24, 9}}));
    // A reset of a column already waiting does not list it twice.
    u.fluid.upkeep.tile_resets.push_back({22, 9});
    // The next tick tries 20..23 (the list turns by four): they fail and keep their places.
    u.tick();
    EXPECT_EQ(u.fluid.upkeep.tile_retries, (Keys{{24, 9}, {20, 9}, {21, 9}, {22, 9}, {23, 9}}));
    // Then 24 and 20..22 ({23, 24, 20, 21, 22}); 21's chunk is there now, so it leaves and the
    // last entry takes its place, and is tried there.
    plain_chunk(u, {21, 2, 9});
    u.tick();
    EXPECT_EQ(u.fluid.upkeep.tile_retries, (Keys{{23, 9}, {24, 9}, {20, 9}, {22, 9}}));
    EXPECT_TRUE(u.fluid.cells.chunks.contains({21, 2, 9}));
}

}  // namespace

namespace {

// A chunk laid from generated water lists its column for a reset on the next prepare, once: the
// tile drops its ghost columns there, and a column whose water needs another chunk waits in the
// retries.
TEST(FluidsUpkeep, ChunksLaidFromGeneratedWaterResetTheirTilesOnce) {
    Upkeep u;
    const auto prepare = [&u] { sf::surface_prepare(u.view(), u.fluid.solver, &u.world, u.regions, u.level_of); };
    for (int t = 0; t < 17; ++t) u.tick();  // the basin's columns claimed
    const auto slot = u.fluid.tiles.tile_index(0, 0);
    ASSERT_TRUE(slot.has_value());
    const auto ghost = [&u, &slot](std::uint32_t c) {
        u.fluid.tiles.set_ghost(*slot, c, 0, 12, vs::GhostSpec{.head = 5 * 4096, .min_flow = -50, .max_flow = 50});
    };
    const auto ghosts = [&u, &slot] { return u.fluid.tiles.tiles[*slot].ghosts.size(); };
    ghost(0);
    ghost(1023);
    u.fluid.upkeep.tiles_changed = false;
    prepare();
    EXPECT_EQ(ghosts(), 2u);  // nothing was laid
    EXPECT_FALSE(u.fluid.upkeep.tiles_changed);

    u.fluid.generated_chunks.insert({0, 0, 0});
    prepare();
    EXPECT_EQ(ghosts(), 0u);
    EXPECT_FALSE(u.fluid.tiles.ghost_at(*slot, 0).has_value());
    EXPECT_TRUE(u.fluid.upkeep.tiles_changed);
    EXPECT_TRUE(u.fluid.upkeep.tile_resets.empty());
    EXPECT_TRUE(u.fluid.upkeep.tile_retries.empty());  // its water needs no other chunk

    // Listed once: ghosts set after the reset stay.
    ghost(7);
    prepare();
    EXPECT_EQ(ghosts(), 1u);
    // Reverted and laid again: reset again.
    u.fluid.generated_chunks.erase({0, 0, 0});
    prepare();
    EXPECT_EQ(ghosts(), 1u);
    u.fluid.generated_chunks.insert({0, 0, 0});
    prepare();
    EXPECT_EQ(ghosts(), 0u);

    // Two chunks of one column laid in one tick list it once; its water reaches the top of the
    // higher one, whose chunk above is not loaded, so the column waits in the retries.
    generated_chunk(u, 20, 1, 10);
    generated_chunk(u, 20, 2, 20, 30);
    using Keys = std::vector<std::pair<std::int32_t, std::int32_t>>;
    sf::list_tile_resets(u.fluid.upkeep, u.fluid.generated_chunks);
    EXPECT_EQ(u.fluid.upkeep.tile_resets, (Keys{{20, 9}}));
    prepare();
    EXPECT_EQ(u.fluid.upkeep.tile_retries, (Keys{{20, 9}}));
}

}  // namespace

}  // namespace server_fluids_upkeep_test
