#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"
#include "voxel_core/worldgen/structures.hpp"
#include "voxel_core/worldgen/trees.hpp"

namespace voxel_core_worldgen_hash_noise_test {

namespace vw = voxel_core::worldgen;

namespace {

TEST(WorldgenHash, KitMatchesSplitMix64) {
    // First outputs of a SplitMix64 generator seeded with 0, and the finaliser's fixed point.
    EXPECT_EQ(base::splitmix64_mix(0), 0u);
    EXPECT_EQ(base::splitmix64(0), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(base::splitmix64(base::SPLITMIX64_GAMMA), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(vw::unit(0), static_cast<double>(0xe220a8397b1dcdafULL >> 11) * 0x1.0p-53);
    EXPECT_LT(vw::unit(~0ULL), 1.0);
    // Wrapping: the increment carries out of 64 bits.
    EXPECT_EQ(base::splitmix64(~0ULL), base::splitmix64_mix(base::SPLITMIX64_GAMMA - 1));
}

// Every named hash chain with its key and tag; a change here regenerates every world.
TEST(WorldgenHash, NamedChainsArePinned) {
    const std::uint64_t seed = 12345;
    // Structure candidate: m(m(m(seed) ^ X) ^ ((salt << 32) | Z)), X and Z as u32.
    const std::uint64_t h = base::splitmix64(base::splitmix64(base::splitmix64(seed) ^ 0xffffffffULL) ^
                                           ((0x57070002ULL << 32) | 3ULL));
    const vw::StructureSite s = vw::structure_candidate(seed, -1, 3, 1);
    EXPECT_EQ(s.x, static_cast<std::int32_t>(32 * (17 * -1 + static_cast<std::int64_t>(h % 13)) + ((h >> 24) & 31)));
    EXPECT_EQ(s.z, static_cast<std::int32_t>(32 * (17 * 3 + static_cast<std::int64_t>((h >> 8) % 13)) + ((h >> 32) & 31)));
    EXPECT_EQ(s.rotation, (h >> 16) & 3);

    // Tree keys and cell hash: tag 0x7ee5 over the cell z.
    const vw::TreeKeys k = vw::tree_keys(seed);
    EXPECT_EQ(k.k1, base::splitmix64_mix(seed + base::SPLITMIX64_GAMMA));
    EXPECT_EQ(k.k2, base::splitmix64_mix((seed ^ 1) + base::SPLITMIX64_GAMMA));
    const std::uint64_t a = base::splitmix64_mix((((3ULL << 32) | 0xfffffffeULL) ^ k.k1) + base::SPLITMIX64_GAMMA);
    EXPECT_EQ(vw::tree_cell_hash(3, -2, 5, k.k1), base::splitmix64_mix((a ^ ((0x7ee5ULL << 32) | 5ULL)) + base::SPLITMIX64_GAMMA));

    // Pinned literals, so the chains cannot drift together with the kit.
    EXPECT_EQ(h, 0x149e74eff21ecf25ULL) << std::hex << h;
    EXPECT_EQ(vw::tree_cell_hash(3, -2, 5, k.k1), 0x2a27624fdbd3150aULL) << std::hex << vw::tree_cell_hash(3, -2, 5, k.k1);
}

TEST(WorldgenNoise, LatticePointsAndContinuity) {
    const std::uint64_t seed = 99;
    const std::uint64_t layer = 7;
    // At a lattice point the value is the corner value itself.
    const std::uint64_t s = seed ^ (layer * vw::K_LAYER);
    EXPECT_EQ(vw::value_noise_2d(seed, layer, 32, -48, 16),
              vw::unit(s ^ (vw::sext(2) * vw::K_X) ^ (vw::sext(-3) * vw::K_Z)));
    // x = -1 lies in cell -1 at fraction 15/16: continuous into x = 0.
    const double left = vw::value_noise_2d(seed, layer, -1, 5, 16);
    const double at0 = vw::value_noise_2d(seed, layer, 0, 5, 16);
    EXPECT_LT(std::fabs(left - at0), 0.05);
    // Another layer is another field.
    int differ = 0;
    for (int x = 0; x < 64; ++x) differ += vw::value_noise_2d(seed, layer, x * 5, 0, 16) != vw::value_noise_2d(seed, layer + 1, x * 5, 0, 16);
    EXPECT_GT(differ, 60);
}

TEST(WorldgenNoise, RangesHoldEverywhere) {
    for (std::int32_t i = -2000; i < 2000; i += 7) {
        const double v2 = vw::value_noise_2d(3, 4, i * 37, -i * 11, 3);
        EXPECT_GE(v2, 0.0);
        EXPECT_LT(v2, 1.0);
        const double v3 = vw::value_noise_3d(3, 32, i, i * 3, -i, 16, 8);
        EXPECT_GE(v3, -1.0);
        EXPECT_LT(v3, 1.0);
    }
    // The far ends of the i32 range do not overflow the lattice arithmetic.
    EXPECT_GE(vw::value_noise_2d(1, 1, INT32_MIN, INT32_MAX, 128), 0.0);
    EXPECT_GE(vw::value_noise_3d(1, 1, INT32_MIN, INT32_MAX, INT32_MIN, 48, 24), -1.0);
}

// Multiply-add must not be fused: a fused a*b+c keeps the low bits of a*b.
TEST(WorldgenNoise, BuildDoesNotContractMultiplyAdd) {
    volatile double a = 1.0 + 0x1.0p-30;
    volatile double b = 1.0 - 0x1.0p-30;
    volatile double c = -1.0;
    const double r = a * b + c;
    EXPECT_EQ(r, 0.0) << "a*b+c was fused into an FMA; -ffp-contract=off is missing";
}

}  // namespace

}  // namespace voxel_core_worldgen_hash_noise_test
