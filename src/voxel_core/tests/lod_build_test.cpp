#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/lod/build.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::lod::lod_build_test {
namespace {

using Keys = std::vector<LodTileKey>;

bool has(const Keys& keys, LodTileKey k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); }

TEST(LodWantedKeys, TopLevelFollowsTheHorizonAndTheOrderIsNearestThenFinest) {
    EXPECT_TRUE(lod_wanted_keys(0, 0, 0, 0).empty());
    const auto top = [](std::uint32_t h) {
        std::uint8_t m = 0;
        for (const LodTileKey& k : lod_wanted_keys(0, 0, h, 0)) m = std::max(m, k.level);
        return m;
    };
    EXPECT_EQ(top(640), 1);
    EXPECT_EQ(top(641), 2);
    EXPECT_EQ(top(4096), 4);
    // Only the four tiles touching the origin survive a horizon of 64 (distance 64 is not below it).
    const Keys near = lod_wanted_keys(0, 0, 64, 0);
    EXPECT_EQ(near, (Keys{{-1, -1, 1}, {-1, 0, 1}, {0, -1, 1}, {0, 0, 1}}));

    const Keys all = lod_wanted_keys(100, -300, 4096, 8);
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 1; i < all.size(); ++i) {
        const auto da = lod_tile_distance_sq(all[i - 1], 100, -300);
        const auto db = lod_tile_distance_sq(all[i], 100, -300);
        ASSERT_TRUE(lod_nearer(all[i - 1], da, all[i], db)) << i;
    }
    // No two wanted tiles overlap: every block column lies under at most one.
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const LodTileKey& a = all[i];
            const LodTileKey& b = all[j];
            const auto lo = std::min(a.level, b.level);
            const LodTileKey& fine = a.level == lo ? a : b;
            const LodTileKey& coarse = a.level == lo ? b : a;
            const int s = coarse.level - fine.level;
            ASSERT_FALSE((fine.tx >> s) == coarse.tx && (fine.tz >> s) == coarse.tz) << i << " " << j;
        }
    }
}

TEST(LodWantedKeys, SplitDistanceAndChunkView) {
    // A level-L tile splits while its nearest point is below 320 << (L - 1) blocks: 640 at
    // level 2, so level-1 tiles reach as far as a horizon of 640 alone gives them.
    // Horizon 1000: top level 2, tile edge 128. Centre x = -639 puts tile (0, z) 639 away along x.
    const Keys a = lod_wanted_keys(-639, 64, 1000, 0);
    EXPECT_TRUE(has(a, {0, 1, 1}));
    EXPECT_FALSE(has(a, {0, 0, 2}));
    const Keys b = lod_wanted_keys(-640, 64, 1000, 0);
    EXPECT_TRUE(has(b, {0, 0, 2}));
    EXPECT_FALSE(has(b, {0, 1, 1}));

    // View radius 3: level-1 tiles whose four chunks lie within 2 chunks of the centre chunk go.
    const Keys open = lod_wanted_keys(16, 16, 300, 0);
    const Keys view = lod_wanted_keys(16, 16, 300, 3);
    EXPECT_TRUE(has(open, {0, 0, 1}));
    EXPECT_FALSE(has(view, {0, 0, 1}));  // chunks (0..1, 0..1): all within 2
    EXPECT_TRUE(has(view, {-1, -1, 1}));  // chunk (-2, -2) lies sqrt(8) away
    EXPECT_TRUE(has(view, {1, 0, 1}));    // chunk (3, 0) is 3 away
    EXPECT_EQ(open.size(), view.size() + 1);
}

TEST(LodUnloadRule, CoarserAndFinerReplacements) {
    const LodKeySet none;
    const LodTileKey fine{4, 6, 1};
    const LodTileKey parent{2, 3, 2};
    LodKeySet wanted{parent};
    LodKeySet sent{fine};
    EXPECT_FALSE(can_unload_lod_tile(fine, wanted, sent));  // the parent is not there yet
    sent.insert(parent);
    EXPECT_TRUE(can_unload_lod_tile(fine, wanted, sent));
    // A wanted grandparent decides as well, when the parent is not wanted.
    const LodKeySet grand{{0, 0, 4}};
    EXPECT_FALSE(can_unload_lod_tile(fine, grand, sent));
    // No replacement at all: a level-1 tile goes at once; so does anything when the plan is empty.
    EXPECT_TRUE(can_unload_lod_tile(fine, LodKeySet{{100, 100, 1}}, none));
    EXPECT_TRUE(can_unload_lod_tile({0, 0, 4}, none, none));

    // A stale level-3 tile replaced by finer tiles goes only when every wanted finer tile is sent.
    const LodTileKey big{1, 1, 3};
    LodKeySet finer{{2, 2, 2}, {4, 4, 1}, {7, 7, 1}};
    LodKeySet got{{2, 2, 2}, {4, 4, 1}};
    EXPECT_FALSE(can_unload_lod_tile(big, finer, got));
    got.insert({7, 7, 1});
    EXPECT_TRUE(can_unload_lod_tile(big, finer, got));
    // Finer tiles not in the plan (inside the chunk view) hold nothing back.
    EXPECT_TRUE(can_unload_lod_tile(big, LodKeySet{{100, 100, 1}}, none));
}

TEST(LodCellRule, KindsCanopiesAndWater) {
    constexpr std::uint16_t GRASS = 3;
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::int32_t ground;
        bool wet;
        std::int32_t level;
        bool tree;
        LodCell want;
    };
    const Case cases[] = {
        {"v5 canopy on dry ground 70", 7, 70, false, 0, true, {139, 10, 0}},
        {"v5 tree over water keeps the ground", 7, 70, true, 72, true, {134, GRASS, 136}},
        {"v5 tree below 63 is no canopy", 7, 62, false, 0, true, {126, GRASS, 0}},
        {"flat ground 40 keeps its block", 2, 40, false, 0, false, {104, GRASS, 0}},
        {"v3 ground 40 is under the sea", 3, 40, false, 0, false, {104, 255, 0}},
        {"v3 sea bed with water", 3, 40, true, 62, false, {104, 255, 126}},
        {"water not above the ground is none", 3, 70, true, 70, false, {134, GRASS, 0}},
        {"heights saturate", 0, 500, false, 0, false, {255, GRASS, 0}},
        {"deep heights saturate", 0, -100, false, 0, false, {0, GRASS, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lod_cell(c.kind, c.ground, c.wet, c.level, GRASS, c.tree, 5, 10), c.want) << c.name;
    }
}

TEST(LodBuildTile, MatchesTheColumnServicesAndPacksTheSame) {
    const std::uint64_t seed = 0x5eed41;
    for (const LodTileKey key : {LodTileKey{3, -2, 1}, LodTileKey{-1, 1, 4}}) {
        const LodTile tile = build_lod_tile(seed, 7, key);
        const std::int32_t step = 1 << key.level;
        const auto edge = static_cast<std::int32_t>(lod_tile_size(key.level));
        for (const int i : {0, 31, 517, 1023}) {
            const std::int32_t x = key.tx * edge + step / 2 + (i % 32) * step;
            const std::int32_t z = key.tz * edge + step / 2 + (i / 32) * step;
            const auto s = worldgen::column_sample(seed, worldgen::WorldgenKind::TerrainV5, x, z);
            const auto t = worldgen::v5::v5_far_trees(7, seed, x, z, 1, 1, step);
            ASSERT_EQ(t.size(), 1u);
            const bool tree = t[0].tree == 1;
            const LodCell want = lod_cell(7, s.height, s.has_water != 0, s.water_level, s.top_block, tree,
                                          t[0].tree_kind, t[0].leaf);
            const auto u = static_cast<std::size_t>(i);
            EXPECT_EQ(tile.planes[u], want.height) << i;
            EXPECT_EQ(tile.planes[LOD_LAYER_BYTES + u], want.id) << i;
            EXPECT_EQ(tile.water ? (*tile.water)[u] : 0, want.water) << i;
        }
        // The packed form decodes to the same planes, and two builds give the same bytes.
        const auto packed = build_packed_lod_tile(seed, 7, key);
        EXPECT_EQ(packed, build_packed_lod_tile(seed, 7, key));
        auto back = decode_lod_tile_body(key.level, packed);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->planes, tile.planes);
        EXPECT_EQ(back->water != nullptr, tile.water != nullptr);
    }
    // A flat world over dry land has no water plane.
    const LodTile flat = build_lod_tile(1, 2, {0, 0, 2});
    EXPECT_EQ(flat.water, nullptr);
    EXPECT_EQ(flat.planes[0], 64 + 64);
}

}  // namespace
}  // namespace voxel_core::lod::lod_build_test
