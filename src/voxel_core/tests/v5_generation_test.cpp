// terrain-v5 spawn: the spawn column's rules and the three spawn stages over synthetic worlds.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/v5_column_plan.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_v5_generation_test {

namespace vw = voxel_core::worldgen;
using vw::WorldgenKind;

namespace {

TEST(WorldgenV5Generation, SpawnStandsOnLevelClearGround) {
    for (std::uint64_t seed : {2ULL, 3ULL}) {
        const auto [x, z] = vw::find_spawn_column(seed, WorldgenKind::TerrainV5);
        const vw::SpawnPoint p = vw::find_spawn_point(seed, WorldgenKind::TerrainV5);
        const std::int32_t h = vw::column_height(seed, WorldgenKind::TerrainV5, x, z);
        EXPECT_EQ(p, (vw::SpawnPoint{static_cast<float>(x) + 0.5f, static_cast<float>(h + 1), static_cast<float>(z) + 0.5f}));
        EXPECT_FALSE(x == 0 && z == 0) << seed;  // found, not the origin fallback
        EXPECT_EQ(x % 16, 0);
        EXPECT_EQ(z % 16, 0);
        const vw::ColumnSample s = vw::column_sample(seed, WorldgenKind::TerrainV5, x, z);
        EXPECT_GE(s.height, 64);
        const auto around = vw::column_sample_grid(seed, WorldgenKind::TerrainV5, x - 2, z - 2, 5, 5, 1);
        std::int32_t lo = around[0].height, hi = around[0].height;
        for (const auto& c : around) {
            lo = std::min(lo, c.height);
            hi = std::max(hi, c.height);
        }
        EXPECT_LE(hi - lo, 2);
        const vw::ColumnPlan plan = vw::v5::plan_v5_column(seed, x >> 5, z >> 5);
        EXPECT_FALSE(vw::stamps_block_spawn(plan, x, z, h));
    }
}

vw::ColumnSample world_column(std::uint8_t biome, std::int32_t height) {
    vw::ColumnSample s;
    s.height = height;
    s.biome = biome;
    return s;
}
constexpr auto OCEAN = static_cast<std::uint8_t>(vw::Biome::Ocean);
constexpr auto PLAINS = static_cast<std::uint8_t>(vw::Biome::Plains);
constexpr auto FOREST = static_cast<std::uint8_t>(vw::Biome::Forest);
const vw::SpawnClearFn ALWAYS_CLEAR = [](std::int32_t, std::int32_t, std::int32_t) { return true; };

TEST(WorldgenV5Generation, SpawnStages) {
    // A narrow spit of grassland in open sea: no candidate has land around it, so the first
    // column that passes the grassland rules wins, as the terrain-v3 search would choose it.
    const vw::SpawnSampleFn spit = [](std::int32_t x, std::int32_t z) {
        return (std::abs(z) <= 16 && x >= 100 && x <= 2000) ? world_column(PLAINS, 70) : world_column(OCEAN, 40);
    };
    const auto first = vw::spawn_search_v3(spit, ALWAYS_CLEAR);
    ASSERT_TRUE(first);
    EXPECT_EQ(vw::spawn_search_v5(spit, ALWAYS_CLEAR), first);

    // A large island: the strict stage needs at least half land within 512 blocks, so the first
    // coast candidate (land on its inland side only) is passed over for one further in.
    const vw::SpawnSampleFn island = [](std::int32_t x, std::int32_t z) {
        const std::int64_t d2 = std::int64_t{x - 3000} * (x - 3000) + std::int64_t{z} * z;
        return d2 <= std::int64_t{2600} * 2600 ? world_column(PLAINS, 70) : world_column(OCEAN, 40);
    };
    const auto coast_first = vw::spawn_search_v3(island, ALWAYS_CLEAR);
    const auto strict = vw::spawn_search_v5(island, ALWAYS_CLEAR);
    ASSERT_TRUE(coast_first && strict);
    const auto land_around = [&](std::pair<std::int32_t, std::int32_t> c) {
        int land = 0;
        for (std::int32_t dj = -32; dj <= 32; ++dj)
            for (std::int32_t di = -32; di <= 32; ++di)
                if (di * di + dj * dj <= 32 * 32 && island(c.first + 16 * di, c.second + 16 * dj).biome != OCEAN) ++land;
        return land;
    };
    EXPECT_LT(land_around(*coast_first), 1605);
    EXPECT_GE(land_around(*strict), 1605);

    // No grassland at all: the relaxed stage takes the first dry level column that is clear.
    const vw::SpawnSampleFn woods = [](std::int32_t, std::int32_t) { return world_column(FOREST, 70); };
    EXPECT_EQ(vw::spawn_search_v5(woods, ALWAYS_CLEAR), std::make_optional(std::make_pair(0, 0)));
    const vw::SpawnClearFn not_origin = [](std::int32_t x, std::int32_t z, std::int32_t) { return x != 0 || z != 0; };
    EXPECT_EQ(vw::spawn_search_v5(woods, not_origin), std::make_optional(std::make_pair(16, 0)));
    // Water everywhere and nothing level enough: no stage finds a column.
    const vw::SpawnSampleFn wet = [](std::int32_t x, std::int32_t) {
        vw::ColumnSample s = world_column(FOREST, 70 + (x & 7));
        s.has_water = 1;
        return s;
    };
    EXPECT_FALSE(vw::spawn_search_v5(wet, ALWAYS_CLEAR));
}

}  // namespace

}  // namespace voxel_core_v5_generation_test
