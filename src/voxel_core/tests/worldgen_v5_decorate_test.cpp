/*
 * Checks how v5 writes ores, emitters and cave dressing into a chunk's block array. Most tests
 * fill an array with host rock, run place_ores_v5 or decorate_chunk_v5 on it and compare the
 * result with a second array that differs in one condition. The emitter test calls the site rule
 * directly. The last test derives iron vein starts on its own, walks each vein with ore_vein and
 * looks for its cells in two separately generated neighbour chunks, so iron_seeds must follow the
 * generator's seed rule exactly.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/v5_decorate.hpp"

namespace voxel_core_worldgen_v5_decorate_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;
namespace block = voxel_core::blocks;

namespace {

// y is the slowest index, so each horizontal layer is a run of 1024 cells. Coordinates must be
// local, 0 to 31; nothing is checked here.
std::size_t at(std::int32_t x, std::int32_t y, std::int32_t z) { return static_cast<std::size_t>(x + 32 * z + 1024 * y); }

std::size_t count(const std::vector<std::uint16_t>& b, std::uint16_t id) {
    return static_cast<std::size_t>(std::count(b.begin(), b.end(), id));
}

TEST(WorldgenV5Decorate, VeinSeedsWithinFourBlocksOfTheChunkCount) {
    struct Case {
        std::int32_t offset;
        std::uint32_t local;
        bool allowed;
    };
    // The limits follow from a reach of four blocks. Local 28 in the chunk before is 4 away from
    // this chunk's first cell, while 27 is 5 away. On the other side, local 3 is 4 away from cell
    // 31.
    const Case cases[] = {{-1, 27, false}, {-1, 28, true}, {-1, 31, true}, {0, 0, true},  {0, 31, true},
                          {1, 3, true},    {1, 4, false},  {1, 0, true},   {-1, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(v5::ore_border_allows(c.offset, c.local), c.allowed) << c.offset << " " << c.local;
    // The walk never leaves the 9 x 9 x 9 box around its seed, so the border masks lose nothing.
    for (std::uint32_t r = 0; r < 6; ++r)
        for (std::uint32_t i = 0; i < 8; ++i) {
            // The cell lies inside chunk (-1, 0, 2), which is passed along with it, and its
            // negative x covers that side of the origin.
            const v5::OreVeinCell seed_cell{-5, 20, 70};
            const std::vector<v5::OreVeinCell> v = v5::ore_vein(77, r, -1, 0, 2, i, seed_cell);
            ASSERT_FALSE(v.empty());
            EXPECT_EQ(v[0], seed_cell);
            EXPECT_LE(v.size(), 40u);
            for (const v5::OreVeinCell& c : v) {
                EXPECT_LE(std::abs(c.x - seed_cell.x), 4);
                EXPECT_LE(std::abs(c.y - seed_cell.y), 4);
                EXPECT_LE(std::abs(c.z - seed_cell.z), 4);
            }
            // A repeated cell would make a vein look longer than the number of blocks it can
            // place.
            for (std::size_t a = 0; a < v.size(); ++a)
                for (std::size_t b = a + 1; b < v.size(); ++b) EXPECT_NE(v[a], v[b]);
        }
}

TEST(WorldgenV5Decorate, OrePassIsRepeatableAndReachesEveryLayer) {
    const std::uint64_t seed = 5;
    for (std::int32_t cy : {-2, 0, 2}) {
        std::vector<std::uint16_t> a(32768, block::STONE), b(32768, block::STONE);
        // The comma joins both fills into one statement, so the if governs the two of them.
        if (cy < 0) std::fill(a.begin(), a.end(), block::DEEPSLATE), std::fill(b.begin(), b.end(), block::DEEPSLATE);
        v5::place_ores_v5(seed, 3, cy, -1, a);
        v5::place_ores_v5(seed, 4, cy, -1, b);
        // The array starts as pure host rock, so whatever is no longer host was written by the ore
        // pass.
        EXPECT_GT(32768 - count(a, cy < 0 ? block::DEEPSLATE : block::STONE), 0u);
        EXPECT_GT(32768 - count(b, cy < 0 ? block::DEEPSLATE : block::STONE), 0u);
        // Repeating gives the same chunk.
        std::vector<std::uint16_t> again(32768, cy < 0 ? block::DEEPSLATE : block::STONE);
        // A fresh array with the same arguments must come out equal, so nothing may carry over
        // from the two calls before.
        v5::place_ores_v5(seed, 3, cy, -1, again);
        EXPECT_EQ(again, a);
    }
}

TEST(WorldgenV5Decorate, ExposedDiamondsSurviveOneTimeInFive) {
    std::size_t buried = 0, exposed = 0;
    for (std::int32_t c = 0; c < 400; ++c) {
        std::vector<std::uint16_t> solid(32768, block::DEEPSLATE);
        std::vector<std::uint16_t> open(32768, block::DEEPSLATE);
        // Air fills the odd layers, so each cell in an even layer has air directly above it and
        // counts as exposed.
        for (std::int32_t y = 1; y < 32; y += 2)
            for (std::int32_t i = 0; i < 1024; ++i) open[static_cast<std::size_t>(1024 * y + i)] = block::AIR;
        v5::place_ores_v5(9, c, -2, -c, solid);
        v5::place_ores_v5(9, c, -2, -c, open);
        // Only even layers are counted in both arrays, as the odd ones hold no rock in the
        // hollowed chunk.
        for (std::int32_t y = 0; y < 32; y += 2)
            for (std::int32_t i = 0; i < 1024; ++i) {
                buried += solid[static_cast<std::size_t>(1024 * y + i)] == block::DIAMOND_ORE;
                exposed += open[static_cast<std::size_t>(1024 * y + i)] == block::DIAMOND_ORE;
            }
    }
    // Keeps the sample large enough and the division below away from zero. With 400 independent
    // cells the spread around 0.2 would be sqrt(0.2 * 0.8 / 400) = 0.02, so the bounds of 0.06
    // each way leave three times that.
    ASSERT_GT(buried, 400u);
    const double ratio = static_cast<double>(exposed) / static_cast<double>(buried);
    EXPECT_GT(ratio, 0.14);
    EXPECT_LT(ratio, 0.26);
}

TEST(WorldgenV5Decorate, EmitterSites) {
    std::array<std::int16_t, 1024> top{};
    // High enough that the depth below the surface decides none of the table's cases.
    top.fill(100);
    struct Case {
        std::uint32_t kind;
        // World y of the chunk's lowest layer. With local y 10, a bottom of -64 tests y -54.
        std::int32_t bottom;
        std::uint16_t host;
        std::int32_t air_dx, air_dy, air_dz;  // one air neighbour
        bool ok;
    };
    const Case cases[] = {
        {1, -64, block::DEEPSLATE, 0, 1, 0, true},    // magma with air above
        {1, -64, block::DEEPSLATE, 1, 0, 0, false},   // magma needs it above
        {0, -64, block::DEEPSLATE, 0, 1, 0, false},   // glow crystal with only air above
        {0, -64, block::DEEPSLATE, 0, -1, 0, true},
        {0, -64, block::DEEPSLATE, 0, 0, -1, true},
        {0, -64, block::DIRT, 0, -1, 0, false},       // not a host
        {1, -64, block::STONE, 0, 1, 0, false},
        {0, -32, block::STONE, 0, -1, 0, false},      // y -22 is above -36
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> b(32768, c.host);
        const std::int32_t x = 10, y = 10, z = 12;
        // The rest of the chunk is host, so this single air cell is the only open neighbour the
        // site has.
        b[at(x + c.air_dx, y + c.air_dy, z + c.air_dz)] = block::AIR;
        EXPECT_EQ(v5::emitter_site_ok(b, top, c.bottom, c.kind, x, y, z), c.ok) << c.kind << " " << c.host;
    }
    // At most top - 3.
    std::vector<std::uint16_t> b(32768, block::DEEPSLATE);
    // Air directly above the tested cell satisfies magma, which leaves the height limit as the
    // only thing that changes.
    b[at(5, 6, 5)] = block::AIR;
    top[5 + 32 * 5] = -53;
    EXPECT_TRUE(v5::emitter_site_ok(b, top, -64, 1, 5, 5, 5));   // y -59 <= -56
    // The limit is now -57 - 3 = -60, and y -59 lies above it.
    top[5 + 32 * 5] = -57;
    EXPECT_FALSE(v5::emitter_site_ok(b, top, -64, 1, 5, 5, 5));
}

TEST(WorldgenV5Decorate, CavesDecoratedOnlyWithAMask) {
    vw::ColumnPlan plan;
    plan.seed = 21;
    plan.top.fill(120);
    plan.ext = vw::ColumnExt{};
    plan.ext->rock.fill(2);  // class 2: dripstone
    // A hollow from y 8 to 20 over the whole chunk at layer 1 (world 40 .. 52).
    std::vector<std::uint16_t> base(32768, block::STONE);
    // One word per column with local y as the bit, the same form as the cave masks.
    std::vector<std::uint32_t> mask(1024, 0);
    for (std::int32_t y = 8; y <= 20; ++y)
        for (std::int32_t i = 0; i < 1024; ++i) base[static_cast<std::size_t>(1024 * y + i)] = block::AIR;
    // Bits 8 to 20 are set, matching the air cells cut above; (1 << 21) - 1 sets bits 0 to 20 and
    // the second term clears 0 to 7.
    for (std::uint32_t& w : mask) w = ((1U << 21) - 1) & ~((1U << 8) - 1);
    // Both copies start equal, so any difference afterwards comes from the mask.
    std::vector<std::uint16_t> none = base, with = base;
    v5::decorate_chunk_v5(plan, 0, 1, 0, {}, none);
    v5::decorate_chunk_v5(plan, 0, 1, 0, mask, with);
    EXPECT_EQ(count(none, block::DRIPSTONE), 0u);
    // Every floor (y 7) and ceiling (y 21) cell that the ores left a host becomes dripstone.
    for (std::int32_t y : {7, 21})
        for (std::int32_t i = 0; i < 1024; ++i) {
            const std::size_t k = static_cast<std::size_t>(1024 * y + i);
            // The run without a mask shows where ore took the place of stone. Those cells must
            // keep their ore.
            EXPECT_EQ(with[k], none[k] == block::STONE ? block::DRIPSTONE : none[k]) << y << " " << i;
        }
    // Stalagmites and stalactites: at most 3 blocks, only into the hollow.
    std::size_t grown = 0;
    for (std::int32_t i = 0; i < 1024; ++i) {
        for (std::int32_t y = 8; y <= 20; ++y) grown += with[static_cast<std::size_t>(1024 * y + i)] == block::DRIPSTONE;
        // A stalagmite stands on the floor at y 7 and may fill 8, 9 and 10, so y 11 has to stay
        // free.
        EXPECT_NE(with[static_cast<std::size_t>(1024 * 11 + i)], block::DRIPSTONE);
    }
    EXPECT_GT(grown, 0u);
    // Fewer grown blocks than columns means that growth is sparse.
    EXPECT_LT(grown, 1024u);
}

}  // namespace

namespace {

TEST(WorldgenV5Decorate, EmitterClustersAreSmallAndInTheirHosts) {
    // Deep chunks of deepslate with a hollow layer, so both kinds find sites.
    vw::ColumnPlan plan;
    plan.seed = 8;
    plan.top.fill(70);
    std::size_t chunks_with = 0;
    for (std::int32_t c = 0; c < 300; ++c) {
        std::vector<std::uint16_t> b(32768, block::DEEPSLATE);
        // The hollow is at world y -52 and -51, deep enough for emitters, and gives floor and
        // ceiling sites over the whole chunk.
        for (std::int32_t y = 12; y < 14; ++y)
            for (std::int32_t i = 0; i < 1024; ++i) b[static_cast<std::size_t>(1024 * y + i)] = block::AIR;
        std::vector<std::uint16_t> ores = b;
        // The ore pass alone serves as the baseline. With no cave mask, decorate_chunk_v5 may
        // differ from it only by emitters, and this array also shows what each emitter replaced.
        v5::place_ores_v5(plan.seed, c, -2, 7, ores);
        v5::decorate_chunk_v5(plan, c, -2, 7, {}, b);
        std::size_t lit = 0;
        for (std::size_t k = 0; k < b.size(); ++k) {
            if (b[k] == block::GLOW_CRYSTAL || b[k] == block::MAGMA) {
                ++lit;
                EXPECT_EQ(ores[k], block::DEEPSLATE);  // written over a host only
            } else {
                EXPECT_EQ(b[k], ores[k]);
            }
        }
        EXPECT_LE(lit, 24u);
        chunks_with += lit > 0;
    }
    // Both bounds are loose: of 300 chunks, 6 to 99 must hold an emitter, so they are neither
    // missing nor common.
    EXPECT_GT(chunks_with, 5u);
    EXPECT_LT(chunks_with, 100u);
}

// Chunk coordinates, in units of 32 blocks.
struct ChunkPos {
    std::int32_t x, y, z;
};

// Floor division keeps negative cells in the right chunk: x -5 belongs to chunk -1, where plain
// division would give 0.
bool holds(const ChunkPos& c, const v5::OreVeinCell& cell) {
    return base::floor_div(cell.x, 32) == c.x && base::floor_div(cell.y, 32) == c.y && base::floor_div(cell.z, 32) == c.z;
}

// Wraps world coordinates to local ones, so x -5 reads local 27. The caller must first know that b
// is the chunk holding the cell; any other chunk would give an unrelated block without notice.
std::uint16_t block_at(const std::vector<std::uint16_t>& b, const v5::OreVeinCell& cell) {
    return b[at(base::floor_mod(cell.x, 32), base::floor_mod(cell.y, 32), base::floor_mod(cell.z, 32))];
}

// Iron ore (row 2) grows in stone and deepslate alike.
constexpr std::uint32_t IRON_ROW = 2;

// The vein seeds of iron ore in chunk (nx, ny, nz) by the world's seed rule, with their attempt
// numbers: y -56..72, peak 8, count 6.
std::vector<std::pair<std::uint32_t, v5::OreVeinCell>> iron_seeds(std::uint64_t seed, std::int32_t nx, std::int32_t ny,
                                                                  std::int32_t nz) {
    constexpr std::int32_t Y_MIN = -56, Y_MAX = 72, PEAK = 8;
    constexpr std::uint32_t ATTEMPTS = 6;
    // Puts a in the low and b in the high 32 bits, so negative coordinates cannot spill into each
    // other.
    const auto pack = [](std::int32_t a, std::int32_t b) { return vw::low32(a) | (vw::low32(b) << 32); };
    const std::uint64_t k = std::uint64_t{IRON_ROW + 50} << 32;
    // The world seed, then nx and ny, then the row key with nz are mixed in turn. The order is
    // part of the rule: another order would give other veins than the generator places.
    std::uint64_t state =
        base::splitmix64((k | vw::low32(nz)) ^ base::splitmix64(pack(nx, ny) ^ base::splitmix64(seed ^ (std::uint64_t{1} << 32))));
    std::vector<std::pair<std::uint32_t, v5::OreVeinCell>> out;
    std::uint64_t draw = 0;
    for (std::uint32_t i = 0; i < ATTEMPTS; ++i) {
        // One 64-bit draw serves two attempts: the even one takes the low half, the odd one the
        // high half. The state therefore moves on every second attempt only.
        if (i % 2 == 0) {
            draw = base::splitmix64(state);
            state += base::SPLITMIX64_GAMMA;
        }
        const auto t = static_cast<std::uint32_t>(i % 2 == 0 ? draw : draw >> 32);
        // The bits of t are shared out: 0 to 4 for x, 5 to 9 for y, 10 to 14 for z and the upper
        // 17 for the acceptance test.
        const std::int32_t y = std::clamp(ny * 32 + static_cast<std::int32_t>((t >> 5) & 31U), Y_MIN, Y_MAX);
        // The distance from the peak to the end of the range on the side where y lies; here both
        // are 64.
        const std::int32_t w = y < PEAK ? PEAK - Y_MIN : Y_MAX - PEAK;
        // A triangle around the peak: 6 at y 8, 3 at y 40, and 0 at -56 and 72.
        const double a = (1.0 - static_cast<double>(std::abs(y - PEAK)) / static_cast<double>(w)) * 6.0;
        // The upper bits scale to a number in [0, 1) times 6. At the peak an attempt always
        // passes, at y 40 half the values do, and at the clamped ends none can.
        if (a <= static_cast<double>(t >> 15) * 0x1.0p-17 * ATTEMPTS) continue;
        // The attempt number is kept with the cell because ore_vein needs it to repeat the same
        // walk; skipped attempts leave gaps in the numbering.
        out.push_back({i, {nx * 32 + static_cast<std::int32_t>(t & 31U), y, nz * 32 + static_cast<std::int32_t>((t >> 10) & 31U)}});
    }
    return out;
}

// A vein that crosses the face between two neighbouring chunk columns is cut alike on both sides:
// each of its cells is ore in whichever chunk holds it. The chunks are solid host rock, so no
// cell is dropped as exposed.
TEST(WorldgenV5Decorate, VeinsAcrossChunkColumnBordersAgree) {
    const std::uint64_t seed = 0xfeedface12345678ULL;
    struct Pair {
        ChunkPos a, b;
    };
    // Faces along x and along z, in stone and in deepslate, on both sides of the origin.
    std::vector<Pair> pairs;
    for (std::int32_t k = 0; k < 100; ++k) {
        // The layer cycles through -1, 0 and 1. Both chunks of a pair share it, so they have the
        // same host rock.
        const ChunkPos a{7 * k - 140, k % 3 - 1, 150 - 11 * k};
        pairs.push_back({a, k % 2 == 0 ? ChunkPos{a.x + 1, a.y, a.z} : ChunkPos{a.x, a.y, a.z + 1}});
    }
    int crossing = 0;
    for (const Pair& p : pairs) {
        const std::uint16_t rock = p.a.y < 0 ? block::DEEPSLATE : block::STONE;
        std::vector<std::uint16_t> a(32768, rock), b(32768, rock);
        v5::place_ores_v5(seed, p.a.x, p.a.y, p.a.z, a);
        v5::place_ores_v5(seed, p.b.x, p.b.y, p.b.z, b);
        // A vein can start in either chunk or in the layer above or below, since its walk reaches
        // up to four blocks from its seed.
        for (const ChunkPos& home : {p.a, p.b})
            for (std::int32_t dy = -1; dy <= 1; ++dy)
                for (const auto& [i, start] : iron_seeds(seed, home.x, home.y + dy, home.z)) {
                    const auto cells = v5::ore_vein(seed, IRON_ROW, home.x, home.y + dy, home.z, i, start);
                    const auto in_a = [&](const v5::OreVeinCell& c) { return holds(p.a, c); };
                    const auto in_b = [&](const v5::OreVeinCell& c) { return holds(p.b, c); };
                    // A vein lying in only one of the chunks says nothing about the border between
                    // them.
                    if (std::none_of(cells.begin(), cells.end(), in_a) || std::none_of(cells.begin(), cells.end(), in_b))
                        continue;
                    ++crossing;
                    for (const v5::OreVeinCell& c : cells) {
                        // Cells that leave through some other face belong to chunks that were not
                        // generated here.
                        if (!in_a(c) && !in_b(c)) continue;
                        // Asks only that the host rock was replaced, not that the block is iron.
                        EXPECT_NE(block_at(in_a(c) ? a : b, c), rock) << c.x << "," << c.y << "," << c.z;
                    }
                }
    }
    EXPECT_GE(crossing, 10) << "too few veins cross the faces to show anything";
}

}  // namespace

}  // namespace voxel_core_worldgen_v5_decorate_test
