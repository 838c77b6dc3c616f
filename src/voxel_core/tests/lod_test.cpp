/*
 * Checks which tiles a radius takes in, and the packed form of a tile: a four-byte size followed
 * by an LZ4 block that holds a kind byte and the planes. The packer's output is decoded by the LZ4
 * library as well as by the unpacker, so an error shared by packer and unpacker cannot hide. The
 * last test feeds damaged payloads, each of which must give its own error.
 */
#include <gtest/gtest.h>
#include <lz4.h>

#include <random>
#include <vector>

#include "voxel_core/lod/keys.hpp"
#include "voxel_core/lod/tile.hpp"

namespace voxel_core::lod::lod_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<LodTileKey> all_keys(std::int32_t cx, std::int32_t cz, std::int64_t r, std::uint8_t level) {
    auto s = lod_tiles_in_radius(cx, cz, r, level);
    std::vector<LodTileKey> out;
    while (auto k = next_lod_tile_in_radius(s)) out.push_back(*k);
    // An exhausted enumeration must stay exhausted when asked again.
    EXPECT_FALSE(next_lod_tile_in_radius(s));
    return out;
}

Bytes lz4_decode(std::span<const std::uint8_t> packed) {
    // The raw size is stored little-endian, so 01 08 00 00 is 2049. The input must hold at least
    // these four bytes.
    const std::uint32_t n = packed[0] | packed[1] << 8 | packed[2] << 16 | static_cast<std::uint32_t>(packed[3]) << 24;
    Bytes raw(n);
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data() + 4),
                                        reinterpret_cast<char*>(raw.data()), static_cast<int>(packed.size() - 4),
                                        static_cast<int>(n));
    // LZ4 returns a negative number for a malformed block, so this one check covers both bad data
    // and a wrong size.
    EXPECT_EQ(got, static_cast<int>(n));
    return raw;
}

TEST(LodKeysTest, RadiusEnumeration) {
    EXPECT_TRUE(all_keys(0, 0, 0, 1).empty());
    EXPECT_TRUE(all_keys(0, 0, -5, 1).empty());
    EXPECT_EQ(all_keys(0, 0, 1, 1),
              (std::vector<LodTileKey>{{-1, -1, 1}, {-1, 0, 1}, {0, -1, 1}, {0, 0, 1}}));
    // Centre inside tile (0, 0): the edges of tiles -1 lie exactly 10 away, their corner 14.14.
    EXPECT_EQ(all_keys(10, 10, 10, 1), (std::vector<LodTileKey>{{0, 0, 1}}));
    // 10^2 = 100 is below 121 and lets both edge tiles in; the corner at 200 stays out.
    EXPECT_EQ(all_keys(10, 10, 11, 1), (std::vector<LodTileKey>{{-1, 0, 1}, {0, -1, 1}, {0, 0, 1}}));
    // A corner tile needs dx^2 + dz^2 < R^2 strictly.
    EXPECT_FALSE(lod_tile_within(-3, -4, 5, 2, 0, 0));  // nearest corner (0, 0) is exactly 5 away
    EXPECT_TRUE(lod_tile_within(-3, -4, 6, 2, 0, 0));

    // Against a brute-force scan.
    for (auto [cx, cz, r, level] : {std::tuple{-1000, 333, 700, 2}, std::tuple{12345, -99, 2600, 4},
                                    std::tuple{-64, -64, 640, 1}}) {
        const auto got = all_keys(cx, cz, r, static_cast<std::uint8_t>(level));
        std::vector<LodTileKey> want;
        const std::int64_t size = lod_tile_size(static_cast<std::uint8_t>(level));
        // The vectors are compared in order, so tx must be the outer loop. The range is ample: the
        // farthest reach is 12345 + 2600 = 14945 blocks, about 29 tiles at level 4.
        for (std::int32_t tx = -500; tx < 500; ++tx) {
            for (std::int32_t tz = -500; tz < 500; ++tz) {
                const std::int64_t x0 = tx * size, z0 = tz * size;
                // Distance along x to the tile's span, 0 inside it. For centre -1000 and 128-block
                // tiles, tile -8 (-1024 to -896) gives 0 and tile -7 gives 104.
                const std::int64_t dx = std::max<std::int64_t>({x0 - cx, cx - (x0 + size), 0});
                const std::int64_t dz = std::max<std::int64_t>({z0 - cz, cz - (z0 + size), 0});
                if (dx * dx + dz * dz < std::int64_t{r} * r) want.push_back({tx, tz, static_cast<std::uint8_t>(level)});
            }
        }
        EXPECT_EQ(got, want);
    }
    // Extreme centres and radii saturate instead of overflowing.
    auto s = lod_tiles_in_radius(2147483647, -2147483648, 64, 1);
    int count = 0;
    while (next_lod_tile_in_radius(s)) ++count;
    EXPECT_GT(count, 0);
    EXPECT_EQ(lod_level_for_radius(640), 1);
    EXPECT_EQ(lod_level_for_radius(641), 2);
    EXPECT_EQ(lod_level_for_radius(2560), 3);
    EXPECT_EQ(lod_level_for_radius(2561), 4);
}

TEST(LodTileTest, ZeroTileIsOneLongMatch) {
    const Bytes layers(2048, 0);
    // A water plane of zeros is dropped, which leaves kind 1 and 1 + 2048 bytes.
    const Bytes packed = pack_lod_tile(layers, Bytes(1024, 0));
    // size 2049; kind byte and one zero, then 2042 bytes at offset 1; 5 final literals.
    Bytes want{0x01, 0x08, 0, 0, 0x2F, 1, 0, 1, 0};
    for (int i = 0; i < 7; ++i) want.push_back(255);
    // The token 0x2F means 2 literals and a match of 4 + 15 = 19 bytes or more; the length bytes
    // add the rest, and the first one below 255 ends it.
    want.push_back(238);  // 2042 - 19 = 7 * 255 + 238
    want.push_back(0x50);
    for (int i = 0; i < 5; ++i) want.push_back(0);
    EXPECT_EQ(packed, want);
    Bytes raw(2049, 0);
    raw[0] = 1;
    EXPECT_EQ(lz4_decode(packed), raw);
    EXPECT_EQ(unpack_lod_tile(1, packed).value(), raw);
}

TEST(LodTileTest, RandomTilesDecodeWithLz4) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        Bytes layers(2048), water(1024, 0);
        const int runs = 1 + round * 3;
        // Rows repeat after `runs` rows, with one cell in eight raised by 1, so matches are broken
        // at irregular places.
        for (std::size_t i = 0; i < 1024; ++i) layers[i] = static_cast<std::uint8_t>(100 + (i / 32) % runs + (rng() % 8 == 0));
        // Surface ids stay at 0 to 47 or 255, because the unpacker refuses 48.
        for (std::size_t i = 1024; i < 2048; ++i) layers[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 255 : rng() % 48);
        if (round % 2) for (std::size_t i = 0; i < 1024; i += 1 + rng() % 50) water[i] = static_cast<std::uint8_t>(rng());
        const Bytes packed = pack_lod_tile(layers, water);
        // Taken from the bytes and not from the round, since a random water value may itself be 0.
        const bool three = std::any_of(water.begin(), water.end(), [](auto b) { return b != 0; });
        Bytes raw{static_cast<std::uint8_t>(three ? 2 : 1)};
        raw.insert(raw.end(), layers.begin(), layers.end());
        if (three) raw.insert(raw.end(), water.begin(), water.end());
        ASSERT_EQ(lz4_decode(packed), raw) << round;
        // LZ4's worst case is n + n / 255 + 16, and the size prefix adds 4.
        EXPECT_LE(packed.size(), raw.size() + raw.size() / 255 + 20);
        auto unpacked = unpack_lod_tile(static_cast<std::uint8_t>(1 + round % 4), packed);
        ASSERT_TRUE(unpacked);
        EXPECT_EQ(*unpacked, raw);
    }
    // Incompressible input stays a valid block.
    Bytes noise(2048);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng() % 48);
    EXPECT_EQ(lz4_decode(pack_lod_tile(noise, std::nullopt)).size(), 2049u);
}

TEST(LodTileTest, LiteralRunCostsLengthBytes) {
    // 15 distinct literals cost 16 bytes of literal data in the block; 14 cost 14.
    std::mt19937 rng(11);
    for (std::size_t lits : {14u, 15u, 269u, 270u}) {
        Bytes in(lits);
        for (auto& b : in) b = static_cast<std::uint8_t>(rng());
        Bytes out;
        lz4_optimal_compress(in, out);
        // A token counts up to 14 literals by itself. From 15 on, length bytes follow: 269 - 15 =
        // 254 fits in one, 270 - 15 = 255 needs a second byte of 0.
        const std::size_t extra = lits >= 15 ? 1 + (lits - 15) / 255 : 0;
        EXPECT_EQ(out.size(), 1 + extra + lits) << lits;
    }
}

TEST(LodTileTest, UnpackRejects) {
    const Bytes good2 = pack_lod_tile(Bytes(2048, 3), std::nullopt);
    Bytes water(1024, 0);
    water[7] = 70;
    const Bytes good3 = pack_lod_tile(Bytes(2048, 3), water);
    // 3073 = 1 + 3 * 1024: a single wet cell is enough to keep the water plane.
    ASSERT_EQ(good3[0] | good3[1] << 8, 3073);

    Bytes wrong_kind = good3;
    // Re-pack a 3073-byte raw tile whose kind byte says 1.
    Bytes raw(3073, 3);
    raw[0] = 1;
    wrong_kind = {0x01, 0x0C, 0, 0};
    // The compressor appends, so the size written above stays in front of the block.
    lz4_optimal_compress(raw, wrong_kind);
    Bytes bad_surface(2049, 0);
    bad_surface[0] = 1;
    // The surface plane starts at 1025, after the kind byte and 1024 heights.
    bad_surface[1025 + 9] = 48;
    Bytes surface_packed{0x01, 0x08, 0, 0};
    lz4_optimal_compress(bad_surface, surface_packed);
    Bytes bad_size = good2;
    // Claims 2050 bytes, which fits neither two planes nor three.
    bad_size[0] = 0x02;
    Bytes truncated = good2;
    truncated.pop_back();

    struct Case {
        std::uint8_t level;
        Bytes data;
        LodTileError want;
    };
    // The payload ending in a lone 0x00 token is a valid block that decodes to nothing, so it
    // fails as Length and not as Lz4.
    const Case cases[] = {
        {0, good2, {LodTileErrorKind::Level, 0}},    {5, good2, {LodTileErrorKind::Level, 5}},
        {1, {1, 8, 0}, {LodTileErrorKind::Length}},  {1, bad_size, {LodTileErrorKind::Length}},
        {1, truncated, {LodTileErrorKind::Lz4}},     {1, {1, 8, 0, 0, 0x00}, {LodTileErrorKind::Length}},
        {1, wrong_kind, {LodTileErrorKind::Format, 1}}, {2, surface_packed, {LodTileErrorKind::Block, 48}},
    };
    for (const Case& c : cases) {
        auto got = unpack_lod_tile(c.level, c.data);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want) << lod_tile_error_debug(got.error());
    }
    // The level is checked first, before the payload is looked at.
    EXPECT_EQ(unpack_lod_tile(7, {}).error(), (LodTileError{LodTileErrorKind::Level, 7}));
    const std::pair<LodTileError, const char*> shown[] = {
        {{LodTileErrorKind::Level, 7}, "Level(7)"}, {{LodTileErrorKind::Length}, "Length"},
        {{LodTileErrorKind::Lz4}, "Lz4"},           {{LodTileErrorKind::Format, 3}, "Format(3)"},
        {{LodTileErrorKind::Block, 200}, "Block(200)"},
    };
    for (const auto& [e, text] : shown) EXPECT_EQ(lod_tile_error_debug(e), text);
    // The intact three-plane tile passes at level 4, the highest level these tests accept.
    EXPECT_TRUE(unpack_lod_tile(4, good3));
}

}  // namespace
}  // namespace voxel_core::lod::lod_test
