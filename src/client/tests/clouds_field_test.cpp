// The cloud field's CPU side: noise, maps and their pyramids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "base/hash.hpp"
#include "client/clouds/filter.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/noise.hpp"
#include "client/clouds/map_images.hpp"

namespace client::clouds::clouds_field_test {
namespace {

// Checks the CPU side of the cloud field from hash-driven noise, through the byte maps of a seed,
// to the pyramids and images made from them. Noise arrives as floats, equalise ranks it into
// bytes, build_cloud_maps gathers the maps of one seed, and the filter functions reduce a map
// level by level for build_map_images. Small inputs are compared with hand-worked results and
// whole maps with stored hashes, so a change in an early step also shows in the later ones. The
// tests share no state: each builds its own maps from a fixed seed.
std::array<std::size_t, 256> histogram(const std::vector<std::uint8_t>& bytes) {
    std::array<std::size_t, 256> h{};
    for (std::uint8_t b : bytes) ++h[b];
    return h;
}

TEST(CloudNoise, HashAndUnitFloat) {
    // The largest 24-bit value stays below 1.
    EXPECT_LT(static_cast<float>(0xFFFFFFu) * 5.9604645e-8f, 1.0f);
    // The inputs include both ends of the 64-bit range, where a conversion that rounded up would
    // return exactly 1 and break the half-open range.
    for (std::uint64_t z : {std::uint64_t{0}, std::uint64_t{1}, base::SPLITMIX64_GAMMA, ~std::uint64_t{0}}) {
        const float u = unit24(z);
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
    }
}

TEST(CloudNoise, ValueNoiseTilesAcrossItsEdge) {
    const std::uint32_t size = 64;
    const std::vector<float> m = value_noise_map(9, size, 16, 1, 0);
    // Across the wrap the step is no larger than the steps inside the map.
    float inner = 0.0f, wrap = 0.0f;
    for (std::uint32_t z = 0; z < size; ++z) {
        // The inner loop stops one column short, so the step over the edge is left out of inner
        // and goes into wrap alone, measured between the last and first texel of the same row.
        for (std::uint32_t x = 0; x + 1 < size; ++x) inner = std::max(inner, std::fabs(m[z * size + x + 1] - m[z * size + x]));
        wrap = std::max(wrap, std::fabs(m[z * size] - m[z * size + size - 1]));
    }
    EXPECT_LE(wrap, inner * 1.01f);
    EXPECT_TRUE(std::ranges::all_of(value_noise_map(1, 8, 4, 0, 0), [](float v) { return v == 0.0f; }));
    // With 0 as the fourth argument the map above is all zeros; with 3 the values stay below 1.75,
    // which is 1 + 0.5 + 0.25.
    const std::vector<float> three = value_noise_map(3, 32, 4, 3, 7);
    EXPECT_TRUE(std::ranges::all_of(three, [](float v) { return v >= 0.0f && v < 1.75f; }));
}

TEST(CloudNoise, WorleyReachesItsWeightsOnlyNearFeaturePoints) {
    // The weights add up to 1, which is why the volume's values can be held to the range 0 to 1
    // below.
    static constexpr std::array<WorleyOctave, 3> OCT{{{2, 0.5f}, {2, 0.25f}, {2, 0.25f}}};
    const std::vector<float> v = worley_volume(4, 16, OCT, 0);
    EXPECT_TRUE(std::ranges::all_of(v, [](float x) { return x >= 0.0f && x <= 1.0f; }));
    EXPECT_GT(*std::ranges::max_element(v), 0.6f) << "voxels near feature points come close to the weights' sum";
    // A second call with the same arguments must give the same floats bit for bit, not just close
    // ones.
    EXPECT_EQ(worley_volume(4, 16, OCT, 0), v);
}

TEST(CloudNoise, OrderIsStableUnderTotalOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values{1.0f, 0.0f, -0.0f, 1.0f, nan, -1.0f};
    // Element i is the rank of value i, not the index to read next. -1 ranks 0, -0 ranks 1 and +0
    // ranks 2; the two ones take 3 and 4 in index order, and the NaN comes last with 5.
    EXPECT_EQ(order_positions(values), (std::vector<std::uint32_t>{3, 2, 1, 4, 5, 0}));
    // Equal values rise with the index rather than sharing one byte.
    const std::vector<std::uint8_t> flat = equalise(std::vector<float>(512, 0.25f));
    // 512 equal values spread over 256 bytes leave two for each byte: indices 0 and 1 get 0,
    // indices 510 and 511 get 255.
    for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_EQ(flat[i], i / 2);
}

TEST(CloudMaps, EqualisedMapsHoldEveryByteEquallyOften) {
    const CloudMaps m = build_cloud_maps(1);
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        std::size_t each;
    };
    // The expected count is the map's size divided by 256 byte values: 256 x 256 texels give 256,
    // 64 cubed gives 1024 and 32 cubed gives 128.
    for (const Case& c : {Case{"large", &m.large, 256}, Case{"medium", &m.medium, 256}, Case{"detail", &m.detail, 1024},
                          Case{"fine", &m.fine, 128}}) {
        const auto h = histogram(*c.bytes);
        EXPECT_TRUE(std::ranges::all_of(h, [&](std::size_t n) { return n == c.each; })) << c.name;
    }
    // 16384 is 128 x 128. The kinds are labels with three values, so this map is left out of the
    // equal-count check above.
    EXPECT_EQ(m.kinds.size(), 16384u);
    std::set<std::uint8_t> kinds(m.kinds.begin(), m.kinds.end());
    EXPECT_EQ(kinds, (std::set<std::uint8_t>{0, 128, 255}));
    EXPECT_EQ(m.cover_image.bytes, std::vector<std::uint8_t>{base_cover_byte(1)});
    EXPECT_EQ(m.cover_image.seed, 1u);
}

// Chains one running hash through the maps, each starting from the result of the one before. The
// order of the list is therefore part of the golden values: swapping two maps changes the hash
// though no byte has changed.
std::uint64_t maps_hash(const CloudMaps& m) {
    std::uint64_t h = base::FNV1A64_OFFSET;
    for (const auto* v : {&m.large, &m.medium, &m.kinds, &m.detail, &m.fine}) h = base::fnv1a64(*v, h);
    return base::fnv1a64(m.cover_image.bytes, h);
}

// The maps of seed 1, map by map, as a separate reading of the noise rules computes them.
TEST(CloudMaps, SeedOneMapByMap) {
    const CloudMaps m = build_cloud_maps(1);
    // Each map is hashed on its own here, so a failure names the map that changed, which the
    // single chained hash in GoldenBytes cannot do.
    EXPECT_EQ(base::fnv1a64(m.large), 0xe18a016fa9ee81a1ull);
    EXPECT_EQ(base::fnv1a64(m.medium), 0x0d7e20c9360353e5ull);
    EXPECT_EQ(base::fnv1a64(m.kinds), 0xefaca1e7eaa280fdull);
    EXPECT_EQ(base::fnv1a64(m.detail), 0xc08ae1f0d5646ab1ull);
    EXPECT_EQ(base::fnv1a64(m.fine), 0xeac09c267606c751ull);
    EXPECT_EQ(m.cover_image.bytes.at(0), 142);
}

// Every map's bytes of three seeds, from the same separate reading: any change on any machine shows here.
TEST(CloudMaps, GoldenBytes) {
    struct Case {
        std::uint32_t seed;
        std::uint64_t hash;
    };
    // Seeds 0 and 0xFFFFFFFF are the two ends of the seed range, where a special case or an
    // overflow in the seed arithmetic would show.
    for (const Case& c : {Case{0, 0xc2e4ce4f34d4f6f1ull}, Case{1, 0x689a0bd796838a3dull}, Case{0xFFFFFFFFu, 0xee0224490ed6924cull}}) {
        const CloudMaps m = build_cloud_maps(c.seed);
        EXPECT_EQ(maps_hash(m), c.hash) << "seed " << c.seed << std::hex << " hash 0x" << maps_hash(m);
        EXPECT_EQ(maps_hash(build_cloud_maps(c.seed)), maps_hash(m)) << "the same seed builds the same maps";
    }
}

TEST(CloudMaps, BaseCoverStaysInItsRange) {
    std::set<std::uint8_t> seen;
    // The byte depends on the top 8 bits of the hash only: these seeds reach all 256 of them.
    for (std::uint32_t s = 0; s < 1u << 16; ++s) seen.insert(base_cover_byte(s * 65537u));
    // The set is sorted, so its first and last elements are the least and greatest byte seen. Both
    // ends must be reached exactly, not merely respected.
    EXPECT_EQ(*seen.begin(), 56);
    EXPECT_EQ(*seen.rbegin(), 148);
}

TEST(CloudFilter, PyramidLevelsHoldMeansAndSpreads) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> map;
        std::uint32_t width;
        bool three_d, spread;
        Pyramid want;
    };
    // The mean of 0, 255, 0, 255 is 127.5 and is stored as 128. Each texel lies 127.5 from that
    // mean, so the spread byte is 128 as well. With spread on, the bytes alternate mean and
    // spread, and the finest level has spread 0 because a single texel has nothing to vary
    // against.
    const std::vector<Case> cases{
        {"2x2 no spread", {0, 255, 0, 255}, 2, false, false, {{0, 255, 0, 255}, {128}}},
        {"2x2 spread", {0, 255, 0, 255}, 2, false, true, {{0, 0, 255, 0, 0, 0, 255, 0}, {128, 128}}},
        {"constant 3-D", std::vector<std::uint8_t>(8, 77), 2, true, true, {std::vector<std::uint8_t>{77, 0, 77, 0, 77, 0, 77, 0, 77, 0, 77, 0, 77, 0, 77, 0}, {77, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_pyramid(c.map, c.map.size(), c.width, c.three_d, c.spread), c.want) << c.name;

    const Pyramid big = filter_pyramid(std::vector<std::uint8_t>(65536, 9), 65536, 256, false, false);
    std::size_t total = 0;
    for (const auto& l : big) {
        total += l.size();
        EXPECT_TRUE(std::ranges::all_of(l, [](std::uint8_t b) { return b == 9; }));
    }
    // Halving 256 down to 1 takes 9 levels, and 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 +
    // 1 is 87381 bytes.
    EXPECT_EQ(big.size(), 9u);
    EXPECT_EQ(total, 87381u);
}

TEST(CloudFilter, SampleWrapsLikeARepeatSampler) {
    // A 4-wide level whose corner texels (3, 3), (0, 3), (3, 0), (0, 0) are 255, 0, 0, 255.
    Pyramid p{std::vector<std::uint8_t>(16, 0)};
    p[0][15] = 255;
    p[0][0] = 255;
    // Coordinate 0 is a texel edge: 0 x 4 - 0.5 = -0.5, halfway between texel 3 of the
    // neighbouring tile and texel 0. The four corners weigh a quarter each, and two of them are
    // 255, hence 0.5.
    const PyramidValue at0 = pyramid_sample(p, 0, 4, false, 1, 0.0, 0.0, 0.0);
    EXPECT_FLOAT_EQ(at0.mean, 0.5f) << "four corners at equal weights";
    EXPECT_EQ(at0.spread, 0.0f);
    const PyramidValue at1 = pyramid_sample(p, 0, 4, false, 1, 1.0, 1.0, 0.0);
    EXPECT_EQ(at1.mean, at0.mean);
    // 0.125 x 4 - 0.5 = 0 falls exactly on texel 0, so no neighbour contributes.
    const PyramidValue centre = pyramid_sample(p, 0, 4, false, 1, 0.125, 0.125, 0.0);
    EXPECT_FLOAT_EQ(centre.mean, 1.0f) << "a texel centre reads the texel";
}

TEST(CloudFilter, OccupancyCarriesTheMaximumUp) {
    std::vector<std::uint8_t> map(65536, 0);
    map[200 * 256 + 37] = 200;
    const Pyramid p = occupancy_pyramid(map);
    ASSERT_EQ(p.size(), 9u);
    for (std::size_t k = 0; k < p.size(); ++k) {
        const std::size_t w = 256 >> k;
        for (std::size_t i = 0; i < p[k].size(); ++i) {
            // The one set texel is found at level k by shifting both coordinates: at level 3 it is
            // row 25, column 4 of a 32-wide level, index 804. The value stays 200 all the way up,
            // where a mean would already have dropped to 50 at level 1.
            const bool hot = i == (200 >> k) * w + (37 >> k);
            ASSERT_EQ(p[k][i], hot ? 200 : 0) << "level " << k << " texel " << i;
        }
    }
}

TEST(CloudFilter, TheSevenMapImagesHoldTheirBytes) {
    const MapImages m = build_map_images(3);
    std::size_t total = 0;
    for (const CloudImage& img : m.images) total += img.data.size();
    EXPECT_EQ(total, MAP_IMAGE_BYTES);
    struct Want {
        std::uint32_t width, levels, channels;
        bool three_d, nearest;
    };
    // A full chain has log2(width) + 1 levels: 9 for 256, 7 for 64 and 6 for 32. The 128-wide
    // image stops at one level, and only the 64-wide volume carries two channels.
    const std::array<Want, 7> want{{{256, 9, 1, false, true}, {256, 9, 1, false, true}, {256, 9, 1, false, false},
                                    {256, 9, 1, false, false}, {128, 1, 1, false, true}, {64, 7, 2, true, false},
                                    {32, 6, 1, true, false}}};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(m.images[i].width, want[i].width) << i;
        EXPECT_EQ(m.images[i].mip_levels, want[i].levels) << i;
        EXPECT_EQ(m.images[i].channels, want[i].channels) << i;
        EXPECT_EQ(m.images[i].three_d, want[i].three_d) << i;
        EXPECT_EQ(m.images[i].min == FilterMode::Nearest, want[i].nearest) << i;
    }
    EXPECT_EQ(m.images[0].address_w, AddressMode::ClampToEdge);
    EXPECT_EQ(m.images[2].address_w, AddressMode::Repeat);
    // The large pyramid's levels are the filter's, finest first.
    const CloudMaps maps = build_cloud_maps(3);
    const Pyramid large = filter_pyramid(maps.large, 65536, 256, false, false);
    for (std::uint32_t k = 0; k < 9; ++k) {
        const auto level = m.images[2].level(k);
        EXPECT_TRUE(std::ranges::equal(level, large[k])) << "level " << k;
    }
}

}  // namespace
}  // namespace client::clouds::clouds_field_test
