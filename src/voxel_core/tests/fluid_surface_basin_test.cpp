// A filled stone basin under the whole surface tick: its columns are claimed and its tile sleeps;
// opening a wall releases the columns around, the water runs out and the rest is claimed again;
// the cells hold the same mass after every tick, and 1 and 8 workers give the same water.
#include <gtest/gtest.h>

#include "voxel_core/tests/surface_fixture.hpp"

namespace voxel_core_fluid_surface_basin_test {

namespace {

using namespace surface_fixture;

std::size_t live_columns(const Basin& b) {
    std::size_t n = 0;
    for (std::int32_t x = 0; x < 32; ++x) {
        for (std::int32_t z = 0; z < 32; ++z) n += b.live(x, z) ? 1 : 0;
    }
    return n;
}

std::int64_t mass_outside(const Basin& b) {
    std::int64_t m = 0;
    for (std::int32_t x = HI + 1; x < 32; ++x) {
        for (std::int32_t z = 0; z < 32; ++z) {
            for (std::int32_t y = 1; y < 32; ++y) m += b.world.mass_at({x, y, z});
        }
    }
    return m;
}

// Runs the basin scenario, checking as it goes, and returns its hash after every phase.
std::vector<std::uint64_t> run_basin(engine::TaskPool* tasks, std::size_t workers) {
    Basin b;
    const std::int64_t start = b.mass();
    std::vector<std::uint64_t> hashes;
    const std::size_t interior = static_cast<std::size_t>((HI - LO - 1) * (HI - LO - 1));
    for (int t = 1; t <= 15; ++t) {
        b.tick(tasks, workers);
        EXPECT_EQ(b.mass(), start) << "tick " << t;
    }
    EXPECT_EQ(live_columns(b), 0u) << "claimed before the 16th still scan";
    b.tick(tasks, workers);
    EXPECT_EQ(b.mass(), start);
    EXPECT_EQ(live_columns(b), interior);
    EXPECT_EQ(b.state.claims, interior);
    // The claimed cells still show the water, and the cell step no longer moves them.
    const vs::SurfaceTile& tile = b.tiles.tiles[0];
    const std::uint32_t c = 10 + 32 * 10;
    std::int64_t shown = 0;
    for (std::int32_t y = 1; y < 32; ++y) shown += b.world.mass_at({10, y, 10});
    EXPECT_EQ(shown, (*tile.mass)[c]);
    EXPECT_TRUE(b.world.find_chunk({0, 0, 0})->owned(voxel_core::cell_index(10, 1, 10)));
    EXPECT_FALSE(b.world.find_chunk({0, 0, 0})->owned(voxel_core::cell_index(10, LEVEL + 1, 10)));
    hashes.push_back(b.hash());

    int calm_after = -1;
    for (int t = 0; t < 400 && calm_after < 0; ++t) {
        b.tick(tasks, workers);
        EXPECT_EQ(b.mass(), start) << "calming tick " << t;
        if (b.tiles.steps[0].awake == 0) calm_after = t;
    }
    EXPECT_GE(calm_after, 0) << "the tile never fell asleep";
    EXPECT_TRUE(b.state.record({0, 0})->settled != 0 || b.own_column != 0);
    // Asleep, the tile's job is not stepped and nothing is mirrored.
    b.tick(tasks, workers);
    EXPECT_EQ(b.tiles.jobs[0].active, 0);
    EXPECT_TRUE(b.state.mirror_list.empty());
    hashes.push_back(b.hash());

    const BlockPos gap{HI, 3, 12};
    b.remove_wall(gap);
    for (std::int32_t x = HI - 1; x <= HI + 1; ++x) {
        for (std::int32_t z = 11; z <= 13; ++z) EXPECT_FALSE(b.live(x, z)) << x << "," << z;
    }
    EXPECT_TRUE(b.live(HI - 1, 10));
    EXPECT_TRUE(b.live(HI - 2, 12));
    EXPECT_EQ(b.state.releases, 3u);
    EXPECT_EQ(b.mass(), start);

    bool reclaimed = false;
    for (int t = 0; t < 600; ++t) {
        b.tick(tasks, workers);
        EXPECT_EQ(b.mass(), start) << "draining tick " << t;
        if (t > 40 && b.live(HI - 1, 12) && b.live(HI - 1, 11) && b.live(HI - 1, 13)) {
            reclaimed = true;
            break;
        }
    }
    EXPECT_GT(mass_outside(b), 0) << "no water ran out through the gap";
    EXPECT_TRUE(reclaimed) << "the released columns were not claimed again";
    EXPECT_GT(b.state.iface_out_total, 0u);
    hashes.push_back(b.hash());
    return hashes;
}

TEST(SurfaceBasin, SettlesReleasesAroundAnOpenedWallAndSettlesAgain) {
    const auto one = run_basin(nullptr, 1);
    engine::TaskPool eight("surface", 8);
    const auto on_eight = run_basin(&eight, 8);
    EXPECT_EQ(one, on_eight);
}

}  // namespace

}  // namespace voxel_core_fluid_surface_basin_test
