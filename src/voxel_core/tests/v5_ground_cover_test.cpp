// Ground cover of terrain-v5: item rules seen on real chunk columns, agreement of windows that
// straddle chunk-column borders, and the water, structure and candidate vetoes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/v5_columns.hpp"
#include "voxel_core/worldgen/v5_ground_cover.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core_v5_ground_cover_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;
namespace blk = voxel_core::blocks;

namespace {

// Upper end of the last band in `band`: a column whose u lies below it is a candidate for an item,
// about 1.9 percent of columns.
constexpr double CANDIDATE_BELOW = 0.018833333333333334;

// The column hash as the rules describe it, computed independently of the generator.
struct Hash {
    // The low 32 bits become u. Higher bits shape the item: bit 32 the log length, bit 33 the
    // direction, bit 34 the bush size, and bits 36 and up the boulder.
    std::uint64_t h;
    double u;
};
Hash cover_hash(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    // Seed, x and z are mixed in one after the other, so swapping x and z gives a different hash.
    // Both coordinates pass through uint32 first: a negative z widened with its sign would fill
    // the upper half with ones and swallow the constant placed there.
    const std::uint64_t k = base::splitmix64_mix(seed + base::SPLITMIX64_GAMMA);
    const std::uint64_t a = base::splitmix64_mix((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) ^ k) + base::SPLITMIX64_GAMMA);
    const std::uint64_t h =
        base::splitmix64_mix((a ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(z)) | (0xE7ULL << 32))) + base::SPLITMIX64_GAMMA);
    // Dividing 32 bits by 2^32 is exact in a double and keeps u in [0, 1).
    return {h, static_cast<double>(h & 0xffffffffULL) / 4294967296.0};
}
bool candidate(std::uint64_t seed, std::int32_t x, std::int32_t z) { return cover_hash(seed, x, z).u < CANDIDATE_BELOW; }

// Expects a u below CANDIDATE_BELOW, since everything past the third limit is taken as driftwood.
// For example, u = 0.01 lies between 1/300 and 0.01333 and gives a bush.
v5::CoverKind band(double u) {
    if (u < 1.0 / 300.0) return v5::CoverKind::FallenLog;
    if (u < 0.013333333333333334) return v5::CoverKind::Bush;
    if (u < 0.013833333333333335) return v5::CoverKind::Boulder;
    return v5::CoverKind::Driftwood;
}
// Counts cells along the item's direction, origin included, not blocks. A log reserves 3 or 4; a
// boulder whose remainder is 2 reserves 2 cells although it may have 3 blocks.
std::int32_t reserved(const Hash& c) {
    switch (band(c.u)) {
        case v5::CoverKind::FallenLog: return 3 + static_cast<std::int32_t>((c.h >> 32) & 1);
        case v5::CoverKind::Bush: return 1 + static_cast<std::int32_t>((c.h >> 34) & 1);
        case v5::CoverKind::Boulder: return ((c.h >> 36) % 3) == 2 ? 2 : 1;
        default: return 1;
    }
}
bool along_z(const Hash& c) { return ((c.h >> 33) & 1) != 0; }

v5::V5Layout chunk_layout(std::uint64_t seed, std::int32_t x0, std::int32_t z0) {
    // The layout reaches 8 cells past the 32 by 32 column on each side, because items starting
    // outside can grow into it and their ground heights are needed too.
    return v5::v5_build_layout_with_ponds(seed, x0 - 8, z0 - 8, x0 + 39, z0 + 39, true);
}

std::vector<vw::BlockStamp> cover_of(std::uint64_t seed, std::int32_t x0, std::int32_t z0) {
    v5::V5Layout layout = chunk_layout(seed, x0, z0);
    // The two empty arguments stand for no structure sites and no water test.
    return v5::ground_cover(layout, seed, x0, z0, {}, {});
}

using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::uint16_t>;
// Sorting makes two stamp lists comparable whatever order they were produced in; duplicates are
// kept and still count.
std::vector<Key> sorted_keys(const std::vector<vw::BlockStamp>& v) {
    std::vector<Key> k;
    for (const auto& s : v) k.emplace_back(s.x, s.y, s.z, s.block);
    std::sort(k.begin(), k.end());
    return k;
}

// Chunk columns of two seeds on land with cover items.
struct Spot {
    std::uint64_t seed;
    std::int32_t cx, cz;
};
constexpr Spot SPOTS[] = {{1, 0, 0}, {1, 3, -2}, {1, -7, 5}, {7, 2, 2}, {7, -4, -9}, {0xfeedface12345678ULL, 1, 1},
                          {1, 20, 11}, {7, -15, 30}};

TEST(WorldgenV5GroundCover, ItemsFollowTheirRules) {
    // Counts items over all spots, so the test cannot pass merely because no item was generated.
    std::size_t items_seen = 0;
    for (const Spot& sp : SPOTS) {
        const std::int32_t x0 = 32 * sp.cx;
        const std::int32_t z0 = 32 * sp.cz;
        v5::V5Layout layout = chunk_layout(sp.seed, x0, z0);
        const std::vector<v5::CoverItem> items = v5::cover_items(layout, sp.seed, x0, z0, {}, {});
        std::vector<vw::BlockStamp> flat;
        for (const v5::CoverItem& it : items) {
            ++items_seen;
            SCOPED_TRACE(testing::Message() << "seed " << sp.seed << " item at " << it.x << "," << it.z);
            const Hash c = cover_hash(sp.seed, it.x, it.z);
            // This one is an ASSERT because `band` and `reserved` mean nothing for a column that
            // is not a candidate.
            ASSERT_LT(c.u, CANDIDATE_BELOW);
            EXPECT_EQ(it.kind, band(c.u));
            const std::int32_t dx = along_z(c) ? 0 : 1;
            const std::int32_t dz = along_z(c) ? 1 : 0;
            // An item survives only if no other candidate lies on the cells it reserves, even
            // where the item ends up shorter than its reservation.
            for (std::int32_t i = 1; i < reserved(c); ++i) EXPECT_FALSE(candidate(sp.seed, it.x + i * dx, it.z + i * dz));
            const v5::V5ColumnHeight origin = v5::climate_column_height(layout, sp.seed, it.x, it.z);
            const std::int32_t w = origin.height;
            ASSERT_GE(w, 63);
            ASSERT_GE(it.count, 1);
            EXPECT_EQ(it.stamps[0].x, it.x);
            EXPECT_EQ(it.stamps[0].z, it.z);
            // The first stamp is the origin block, and it rests directly on the ground: ground
            // height 70 puts it at y = 71.
            EXPECT_EQ(it.stamps[0].y, w + 1);
            const double y0 = std::floor(v5::v5_ground_level(origin.sample));
            // The temperature falls by 0.0065 for each block of ground above 62, so ground at 162
            // loses 0.65. Ground below 62 gains nothing, because the difference is held at zero.
            const double lapsed =
                origin.sample.temp_a + origin.sample.temp_b - 0.0065 * std::max(y0 - 62.0, 0.0);
            for (std::uint8_t i = 0; i < it.count; ++i) {
                const vw::BlockStamp& b = it.stamps[i];
                flat.push_back(b);
                // Blocks stacked on the origin column are exempt from the height rule that
                // follows, which is about blocks placed beside it.
                if (b.x == it.x && b.z == it.z) continue;
                // A further block stands beside the origin, on ground of the same height.
                EXPECT_EQ(b.y, w + 1);
                EXPECT_EQ(v5::climate_column_height(layout, sp.seed, b.x, b.z).height, w);
            }
            switch (it.kind) {
                case v5::CoverKind::Driftwood:
                    EXPECT_EQ(it.count, 1);
                    EXPECT_EQ(it.stamps[0].block, blk::LOG);
                    EXPECT_EQ(origin.biome, vw::Biome::Shore);
                    EXPECT_GE(y0, 63.0);
                    EXPECT_LE(y0, 65.0);
                    break;
                case v5::CoverKind::FallenLog:
                    // A log may be cut shorter than the 3 or 4 cells it reserved, but one with a
                    // single block is not an item.
                    EXPECT_GE(it.count, 2);
                    EXPECT_LE(it.count, reserved(c));
                    EXPECT_GE(lapsed, -0.7);
                    for (std::uint8_t i = 0; i < it.count; ++i) {
                        EXPECT_EQ(it.stamps[i].block, blk::LOG);
                        // Block i lies exactly i cells from the origin, so a shortened log loses
                        // its far end and has no gaps.
                        EXPECT_EQ(it.stamps[i].x, it.x + i * dx);
                        EXPECT_EQ(it.stamps[i].z, it.z + i * dz);
                    }
                    break;
                case v5::CoverKind::Bush:
                    EXPECT_LE(it.count, reserved(c));
                    EXPECT_GE(lapsed, -0.7);
                    for (std::uint8_t i = 0; i < it.count; ++i) {
                        EXPECT_TRUE(it.stamps[i].block == blk::LEAVES || it.stamps[i].block == blk::LEAVES_DRY);
                        EXPECT_EQ(it.stamps[i].block, it.stamps[0].block);
                    }
                    break;
                case v5::CoverKind::Boulder: {
                    const auto q = (c.h >> 36) % 3;
                    // The remainder limits the size: 0 gives exactly one block, 1 at most two, 2
                    // at most three.
                    EXPECT_LE(it.count, q + 1);
                    if (q == 0) {
                        EXPECT_EQ(it.count, 1);
                    }
                    for (std::uint8_t i = 0; i < it.count; ++i) {
                        const auto id = it.stamps[i].block;
                        EXPECT_TRUE(id == blk::STONE || id == blk::GRANITE || id == blk::SANDSTONE);
                        EXPECT_EQ(id, it.stamps[0].block);
                    }
                    break;
                }
            }
        }
        // The stamps are the item blocks that fall inside the chunk column, in item order.
        std::vector<vw::BlockStamp> inside;
        // An item starting outside the column adds just the blocks that cross the border. The
        // vectors are compared unsorted, so the order of the stamps is part of the check.
        for (const auto& b : flat)
            if (b.x >= x0 && b.x < x0 + 32 && b.z >= z0 && b.z < z0 + 32) inside.push_back(b);
        EXPECT_EQ(v5::ground_cover(layout, sp.seed, x0, z0, {}, {}), inside);
    }
    EXPECT_GT(items_seen, 10U);
}

TEST(WorldgenV5GroundCover, WindowsAcrossChunkBordersAgree) {
    for (const Spot& sp : SPOTS) {
        const std::int32_t x0 = 32 * sp.cx;
        const std::int32_t z0 = 32 * sp.cz;
        // A window that straddles the borders of four chunk columns sees every item whole.
        const std::vector<vw::BlockStamp> straddle = cover_of(sp.seed, x0 + 16, z0 + 16);
        std::vector<vw::BlockStamp> parts;
        for (std::int32_t j = 0; j < 2; ++j) {
            for (std::int32_t i = 0; i < 2; ++i) {
                for (const auto& b : cover_of(sp.seed, x0 + 32 * i, z0 + 32 * j)) {
                    // Each of the four chunk columns is generated on its own and trimmed to the
                    // shifted window. An item cut by a border must come out in matching pieces, or
                    // the two lists differ.
                    if (b.x >= x0 + 16 && b.x < x0 + 48 && b.z >= z0 + 16 && b.z < z0 + 48) parts.push_back(b);
                }
            }
        }
        EXPECT_EQ(sorted_keys(straddle), sorted_keys(parts)) << "seed " << sp.seed << " at " << sp.cx << "," << sp.cz;
    }
}

TEST(WorldgenV5GroundCover, NothingNearWaterOrStructures) {
    for (const Spot& sp : SPOTS) {
        const std::int32_t x0 = 32 * sp.cx;
        const std::int32_t z0 = 32 * sp.cz;
        v5::V5Layout layout = chunk_layout(sp.seed, x0, z0);
        EXPECT_TRUE(v5::cover_items(layout, sp.seed, x0, z0, {}, [](std::int32_t, std::int32_t) { return true; }).empty());
        // Water east of the middle: no item starts or grows there.
        const std::int32_t mid = x0 + 16;
        // Blocks are checked, not just origins: an item that starts at mid - 1 and runs along x
        // has to stop before the water.
        for (const auto& b : v5::ground_cover(layout, sp.seed, x0, z0, {}, [mid](std::int32_t x, std::int32_t) { return x >= mid; }))
            EXPECT_LT(b.x, mid);
        // A footprint over the whole scan, widened by one, leaves no room at all.
        const vw::StructureSite everywhere{x0 - 3, z0 - 3, 40, 40, 0, 70, 0};
        EXPECT_TRUE(v5::cover_items(layout, sp.seed, x0, z0, {everywhere}, {}).empty());
    }
}

TEST(WorldgenV5GroundCover, EarlierCandidatesReachAlongTheirDirection) {
    const std::uint64_t seed = 1;
    int along_x_checked = 0;
    int along_z_checked = 0;
    int dropped_checked = 0;
    // The outer condition is tested once per row, so the inner checks carry their own limits to
    // keep the counts at 3, 3 and 2.
    for (std::int32_t z = -400; z < 400 && (along_x_checked < 3 || along_z_checked < 3 || dropped_checked < 2); ++z) {
        for (std::int32_t x = -400; x < 400; ++x) {
            const Hash c = cover_hash(seed, x, z);
            if (c.u >= CANDIDATE_BELOW) continue;
            const std::int32_t len = reserved(c);
            if (len >= 2 && !along_z(c) && along_x_checked < 3) {
                ++along_x_checked;
                for (std::int32_t a = 1; a <= 3; ++a) {
                    // Asks whether a candidate a cells back covers this cell. With a reservation
                    // of 3 the answer is yes for a = 1 and 2 and no for a = 3. The origin passed
                    // here, 1 << 30, is far outside the scanned area, so no candidate is exempt.
                    EXPECT_EQ(v5::cover_item_reaches(x + a, z, seed, 1 << 30, 1 << 30, a), len > a) << x << "," << z;
                    // Its own origin never blocks an item: only the candidate along z may.
                    const Hash zc = cover_hash(seed, x + a, z - a);
                    // With the candidate at (x, z) passed as the cell's own item, what can still
                    // block is a candidate a cells back in z that runs along z and reserves more
                    // than a cells.
                    const bool by_z = zc.u < CANDIDATE_BELOW && along_z(zc) && reserved(zc) > a;
                    EXPECT_EQ(v5::cover_item_reaches(x + a, z, seed, x, z, a), by_z);
                }
            }
            if (len >= 2 && along_z(c) && along_z_checked < 3) {
                ++along_z_checked;
                for (std::int32_t a = 1; a <= 3; ++a)
                    EXPECT_EQ(v5::cover_item_reaches(x, z + a, seed, 1 << 30, 1 << 30, a), len > a) << x << "," << z;
            }
            // The second cell is itself a candidate: the item is dropped, whatever that one does.
            const std::int32_t sx = along_z(c) ? x : x + 1;
            const std::int32_t sz = along_z(c) ? z + 1 : z;
            if (len >= 2 && candidate(seed, sx, sz) && dropped_checked < 2) {
                ++dropped_checked;
                // Flooring a real quotient rounds towards minus infinity: x = -1 gives chunk -1
                // and corner -32, where integer division would give 0.
                const std::int32_t x0 = 32 * static_cast<std::int32_t>(std::floor(x / 32.0));
                const std::int32_t z0 = 32 * static_cast<std::int32_t>(std::floor(z / 32.0));
                v5::V5Layout layout = chunk_layout(seed, x0, z0);
                for (const auto& it : v5::cover_items(layout, seed, x0, z0, {}, {}))
                    EXPECT_FALSE(it.x == x && it.z == z) << x << "," << z;
            }
        }
    }
    // Confirms that the scan found enough examples of each sort, as the checks above run only when
    // one turns up.
    EXPECT_EQ(along_x_checked, 3);
    EXPECT_EQ(along_z_checked, 3);
    EXPECT_EQ(dropped_checked, 2);
}

// At the ends of the block range the world stops: the first chunk column takes no item from the
// far end's columns, and no item of the last one has blocks past the end.
TEST(WorldgenV5GroundCover, NoItemStandsAcrossTheEndsOfTheBlockRange) {
    constexpr std::int32_t FIRST = std::numeric_limits<std::int32_t>::min();
    // Corner of the last chunk column: its 32 cells end exactly at the largest 32-bit coordinate.
    // Both corners are multiples of 32, so the later division by 32 is exact for negative values
    // too.
    constexpr std::int32_t LAST = std::numeric_limits<std::int32_t>::max() - 31;
    struct Case {
        std::uint64_t seed;
        bool along_x;        // the end lies across x, else across z
        std::int32_t other;  // the chunk coordinate along the other axis
    };
    int items = 0;
    for (const Case c : {Case{0, true, 39}, Case{3, true, 206}, Case{0, false, 39}, Case{3, false, 206}}) {
        for (const std::int32_t end : {FIRST, LAST}) {
            const std::int32_t x0 = c.along_x ? end : 32 * c.other;
            const std::int32_t z0 = c.along_x ? 32 * c.other : end;
            // The planner's own layout of the column.
            v5::V5Layout layout = v5::v5_column_layout(c.seed, x0 / 32, z0 / 32);
            for (const auto& it : v5::cover_items(layout, c.seed, x0, z0, {}, {})) {
                ++items;
                for (std::uint8_t i = 0; i < it.count; ++i) {
                    const vw::BlockStamp& b = it.stamps[i];
                    // Offsets of the origin and blocks from the chunk column's corner, unwrapped.
                    const std::int64_t along = c.along_x ? std::int64_t{b.x} - x0 : std::int64_t{b.z} - z0;
                    const std::int64_t origin = c.along_x ? std::int64_t{it.x} - x0 : std::int64_t{it.z} - z0;
                    // At the far end an origin may lie up to 3 cells before the corner, since a
                    // log of 4 from there still enters the column. At the first column nothing
                    // lies before the corner, so the bound is 0.
                    EXPECT_GE(origin, end == FIRST ? 0 : -3) << c.seed << " " << it.x << "," << it.z;
                    EXPECT_LE(origin, 31) << c.seed << " " << it.x << "," << it.z;
                    EXPECT_GE(along, end == FIRST ? 0 : -3) << c.seed << " " << b.x << "," << b.z;
                    // An origin at offset 31 with a log of 4 ends at 34. At the far end a block
                    // past the range would have wrapped to a large negative offset, which the
                    // lower bound catches.
                    EXPECT_LE(along, 34) << c.seed << " " << b.x << "," << b.z;
                }
            }
        }
    }
    // Guards against an empty run: the bounds are checked per item, so without any item they would
    // hold for nothing.
    EXPECT_GT(items, 0);
}

}  // namespace

}  // namespace voxel_core_v5_ground_cover_test
