/*
 * Checks where a player starts in a new world and in what order neighbouring cells are listed. The
 * spawn tests build on each other: the ring order the search walks, the answers for simpler world
 * kinds, the search on a made-up world, the test against tree and structure stamps, and last the
 * finished terrain-v3 answer measured against real terrain. Ring points are steps of 16 blocks, so
 * step (8, 0) is column (128, 0). The offset test stands apart and pins exact positions in a
 * table.
 */
#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/offsets.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/v3.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_spawn_offsets_test {

namespace vw = voxel_core::worldgen;
using vw::WorldgenKind;

namespace {

TEST(WorldgenSpawn, RingOrder) {
    // Ring 1 starts at (1, 0), turns towards +z and ends at (1, -1). The search keeps the first
    // column that passes, so another order would move spawns on unchanged terrain.
    const std::pair<int, int> ring1[] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(vw::spawn_ring_point(1, j), ring1[j]) << j;
    EXPECT_EQ(vw::spawn_ring_point(0, 0), std::make_pair(0, 0));
    // Every ring visits each of its 8r points once, all at Chebyshev distance r.
    for (int r = 1; r <= 5; ++r) {
        // The set drops repeats, so a size of 8r shows that no point came twice. Ring 2 has 16
        // points: a 5 by 5 square less its inner 3 by 3.
        std::set<std::pair<int, int>> seen;
        for (int j = 0; j < 8 * r; ++j) {
            const auto p = vw::spawn_ring_point(r, j);
            EXPECT_EQ(std::max(std::abs(p.first), std::abs(p.second)), r);
            seen.insert(p);
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(8 * r));
    }
}

TEST(WorldgenSpawn, FixedKinds) {
    struct Case { WorldgenKind kind; vw::SpawnPoint want; };
    const Case cases[] = {
        {WorldgenKind::Flat, {0.5f, 65.0f, 0.5f}},
        {WorldgenKind::FlatCoast, {0.5f, 65.0f, 0.5f}},
        {WorldgenKind::FlatRiver, {0.5f, 73.0f, 16.5f}},
    };
    for (const Case& c : cases) EXPECT_EQ(vw::find_spawn_point(99, c.kind), c.want);
    // This height depends on the seed, so the expected value is taken from the generator. The
    // player stands one block above the ground, in the middle of the column.
    const float h = static_cast<float>(vw::column_height(99, WorldgenKind::TerrainV2, 0, 0));
    EXPECT_EQ(vw::find_spawn_point(99, WorldgenKind::TerrainV2), (vw::SpawnPoint{0.5f, h + 1.0f, 0.5f}));
}

// A synthetic world of level Plains with one Ocean lattice point 40 steps east of the origin.
vw::ColumnSample synthetic(std::int32_t x, std::int32_t z) {
    vw::ColumnSample s;
    s.height = 70;
    // The Ocean is a single column at 40 * 16 = 640, so a search that sampled off the 16 block
    // lattice would miss it.
    s.biome = (x == 640 && z == 0) ? static_cast<std::uint8_t>(vw::Biome::Ocean) : static_cast<std::uint8_t>(vw::Biome::Plains);
    return s;
}

TEST(WorldgenSpawn, CoastReachesExactly512Blocks) {
    const auto always_clear = [](std::int32_t, std::int32_t, std::int32_t) { return true; };
    // (112, 0) is 528 blocks from the Ocean point and refused; (128, 0), 512 away, is the first to pass.
    EXPECT_EQ(vw::spawn_search_v3(synthetic, always_clear), std::make_optional(std::make_pair(128, 0)));
    // Refusing that column moves the spawn on in search order: (8, 1) is 1025 steps² away, ring 9 starts at (9, -7).
    const auto not_there = [](std::int32_t x, std::int32_t z, std::int32_t) { return !(x == 128 && z == 0); };
    // In steps the reach is 512 / 16 = 32, or 1024 squared. Step (9, -7) gives 31 * 31 + 7 * 7 =
    // 1010 and passes, while (9, -8) gives 1025 and does not.
    EXPECT_EQ(vw::spawn_search_v3(synthetic, not_there), std::make_optional(std::make_pair(144, -112)));
    // No Plains anywhere: no candidate at all.
    const auto forest = [](std::int32_t, std::int32_t) { return vw::ColumnSample{0, 0, 70, 3, 4}; };
    EXPECT_FALSE(vw::spawn_search_v3(forest, always_clear));
}

TEST(WorldgenSpawn, StampsInThePlayersTwoBlocks) {
    vw::ColumnPlan plan;
    // The last argument below is the ground height. Lowering it from 70 to 68 moves the player's
    // two blocks from 71 and 72 to 69 and 70, just under this stamp.
    plan.trees.push_back({16, 71, 32, 9});
    EXPECT_TRUE(vw::stamps_block_spawn(plan, 16, 32, 70));   // trunk at height + 1
    EXPECT_TRUE(vw::stamps_block_spawn(plan, 16, 32, 69));   // at height + 2
    EXPECT_FALSE(vw::stamps_block_spawn(plan, 16, 32, 68));  // at height + 3
    EXPECT_FALSE(vw::stamps_block_spawn(plan, 17, 32, 70));
    plan.trees.clear();
    // Structures have their own list. With the trees emptied first, a hit can come from this list
    // alone.
    plan.structures.push_back({16, 71, 32, 8});
    EXPECT_TRUE(vw::stamps_block_spawn(plan, 16, 32, 70));
}

// The terrain-v3 spawn satisfies its own rules, and is the same whoever computes it.
TEST(WorldgenSpawn, TerrainV3SpawnKeepsItsRules) {
    for (std::uint64_t seed : {1ULL, 2ULL}) {
        const auto [x, z] = vw::find_spawn_column(seed, WorldgenKind::TerrainV3);
        const vw::SpawnPoint p = vw::find_spawn_point(seed, WorldgenKind::TerrainV3);
        EXPECT_EQ(p.x, static_cast<float>(x) + 0.5f);
        // A spawn at the origin is accepted without the terrain checks that follow.
        if (x == 0 && z == 0) continue;
        EXPECT_EQ(x % 16, 0);
        EXPECT_EQ(z % 16, 0);
        const vw::ColumnSample s = vw::column_sample(seed, WorldgenKind::TerrainV3, x, z);
        EXPECT_EQ(s.biome, static_cast<std::uint8_t>(vw::Biome::Plains));
        EXPECT_GE(s.height, 64);
        EXPECT_EQ(p.y, static_cast<float>(s.height + 1));
        // Both start values lie far outside the world's heights, so the first sample replaces
        // them. Over the 5 by 5 square, ground from 70 to 72 passes and from 70 to 73 fails.
        std::int32_t lo = 1000, hi = -1000;
        for (int b = -2; b <= 2; ++b)
            for (int a = -2; a <= 2; ++a) {
                const std::int32_t h = vw::column_height(seed, WorldgenKind::TerrainV3, x + a, z + b);
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        EXPECT_LE(hi - lo, 2);
        // The worker writes this slot and the main thread reads it after the join, so no lock is
        // needed.
        std::vector<vw::SpawnPoint> other(1);
        std::thread t([&] { other[0] = vw::find_spawn_point(seed, WorldgenKind::TerrainV3); });
        t.join();
        EXPECT_EQ(other[0], p);
    }
}

TEST(WorldgenOffsets, TableOrder) {
    const auto t = vw::neighbour_offsets();
    // 343 is 7 * 7 * 7: offsets from -3 to 3 on each axis, the cell itself included.
    ASSERT_EQ(t.size(), 343u);
    std::set<std::tuple<int, int, int>> distinct;
    for (const auto& o : t) distinct.insert({o.dx, o.dy, o.dz});
    EXPECT_EQ(distinct.size(), 343u);
    // Shorter offsets come first. Those of equal length are ordered by dy, then dx, then dz, which
    // is why straight down leads the six direct neighbours and straight up ends them.
    const vw::CellOffset first[] = {{0, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(t[i], first[i]) << i;
    // Squared lengths 0 to 8 hold 1 + 6 + 12 + 8 + 6 + 24 + 24 + 0 + 12 = 93 offsets, so length 9
    // starts at index 93. It has 30 members and ends at 122.
    EXPECT_EQ(t[93], (vw::CellOffset{0, -3, 0}));
    EXPECT_EQ(t[106], (vw::CellOffset{-3, 0, 0}));
    EXPECT_EQ(t[122], (vw::CellOffset{0, 3, 0}));
    EXPECT_EQ(t[335], (vw::CellOffset{-3, -3, -3}));
    EXPECT_EQ(t[342], (vw::CellOffset{3, 3, 3}));
    std::set<int> lengths;
    for (const auto& o : t) lengths.insert(o.dx * o.dx + o.dy * o.dy + o.dz * o.dz);
    // 7, 15 and 23 are not sums of three squares, and the other values would need a component of 4
    // or more.
    for (int missing : {7, 15, 16, 20, 21, 23, 24, 25, 26}) EXPECT_EQ(lengths.count(missing), 0u) << missing;
    // First use from many threads: one table, one address.
    std::vector<const vw::CellOffset*> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own slot of a vector that is already full size, so the writes don't collide.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[static_cast<std::size_t>(i)] = vw::neighbour_offsets().data(); });
    for (auto& th : threads) th.join();
    for (const auto* p : seen) EXPECT_EQ(p, t.data());
}

}  // namespace

}  // namespace voxel_core_worldgen_spawn_offsets_test
