/*
 * Computes a ground height and a top/under block pair for a column from the seed, the kind and its
 * coordinates. Noise kinds blend weighted octaves around 64 and round once at the end; flat kinds
 * use integer rules that ignore the seed. For noise kinds the surface rule depends on the height
 * passed in, so it must be that column's own height.
 */
#include "voxel_core/worldgen/heightmap.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/block_ids.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/noise.hpp"

namespace voxel_core::worldgen {
namespace {

double n(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t z, std::int32_t cell) {
    return signed_noise_2d(seed, layer, x, z, cell);
}

// 12.8 * (n(4, 128) + 0.5 n(5, 64)): the coarse half of the large field.
double v2_base(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    // 12.8 is 24 / 1.875, the scale of the large field in terrain-v1; layers 6 and 7 follow in the
    // detail term.
    return 12.8 * (n(seed, 4, x, z, 128) + 0.5 * n(seed, 5, x, z, 64));
}

// The small roughness field of layers 8..11, before its division by 1.875.
double roughness_sum(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    return octave_sum(n(seed, 8, x, z, 24), n(seed, 9, x, z, 12), n(seed, 10, x, z, 6), n(seed, 11, x, z, 3));
}

}  // namespace

std::int32_t terrain_v1_height(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    const double a = octave_sum(n(seed, 4, x, z, 128), n(seed, 5, x, z, 64), n(seed, 6, x, z, 32), n(seed, 7, x, z, 16));
    const double b = roughness_sum(seed, x, z);
    return round_to_i32((64.0 + 24.0 * a / 1.875) + 4.0 * b / 1.875);
}

std::int32_t terrain_v2_height(std::uint64_t seed, std::int32_t x, std::int32_t z) {
    // Differences span 16 blocks, 8 to each side, so the 0.0625 below turns them into rise per
    // block.
    const double dx = v2_base(seed, wrap_add(x, 8), z) - v2_base(seed, wrap_add(x, -8), z);
    const double dz = v2_base(seed, x, wrap_add(z, 8)) - v2_base(seed, x, wrap_add(z, -8));
    const double slope = std::sqrt(dz * dz + dx * dx) * 0.0625;
    const double t = clamp((slope - 0.15) / 0.2, 0.0, 1.0);
    // The weight runs from 0.1 at slopes up to 0.15 to 1.0 from 0.35 on, which keeps level land
    // smooth. A slope of 0.25 gives t = 0.5 and w = 0.55. Regrouping the factors can change the
    // last bit and so a rounded height.
    const double w = 0.9 * t * t * (3.0 - 2.0 * t) + 0.1;
    const double detail = 4.0 * roughness_sum(seed, x, z) / 1.875 +
                          12.8 * (0.25 * n(seed, 6, x, z, 32) + 0.125 * n(seed, 7, x, z, 16));
    return round_to_i32(w * detail + (v2_base(seed, x, z) + 64.0));
}

std::int32_t flat_coast_height(std::int32_t x) { return x < 0 ? 52 : 64; }

bool flat_river_in_basin(std::int32_t x, std::int32_t z) {
    const std::int64_t dx = static_cast<std::int64_t>(x) - 128;
    const std::int64_t dz = static_cast<std::int64_t>(z) - 64;
    // 577 is 24 * 24 + 1, so a column exactly 24 blocks from the centre still counts.
    return dx * dx + dz * dz < 577;
}

bool flat_river_on_channel_strip(std::int32_t z) {
    // Adding 4 centres each nine-block strip on a multiple of 128: z = -4..4 gives q = 0, z =
    // 892..900 gives q = 7. Floor division puts z = -5 in q = -1, outside.
    const std::int64_t zz = static_cast<std::int64_t>(z) + 4;
    const std::int64_t r = base::floor_mod<std::int64_t>(zz, 128);
    const std::int64_t q = base::floor_div<std::int64_t>(zz, 128);
    return r <= 8 && q >= 0 && q <= 7;
}

std::int32_t flat_river_height(std::int32_t x, std::int32_t z) {
    if (x < 0) return 52;
    if (flat_river_in_basin(x, z)) return 66;
    if (x > 1023) return 72;
    // Rises one block per 128 columns, from 59 at x = 0 to 66 at x = 1023.
    if (flat_river_on_channel_strip(z)) return 59 + x / 128;
    return 72;
}

std::int32_t heightmap_column_height(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z) {
    switch (kind) {
        case WorldgenKind::TerrainV2: return terrain_v2_height(seed, x, z);
        case WorldgenKind::Flat: return 64;
        case WorldgenKind::FlatCoast: return flat_coast_height(x);
        case WorldgenKind::FlatRiver: return flat_river_height(x, z);
        default: return terrain_v1_height(seed, x, z);
    }
}

SurfacePair heightmap_column_surface(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z,
                                     std::int32_t height) {
    constexpr SurfacePair GRASS{block::GRASS, block::DIRT};
    constexpr SurfacePair SAND{block::SAND, block::SANDSTONE};
    switch (kind) {
        case WorldgenKind::Flat: return GRASS;
        case WorldgenKind::FlatRiver:
            // These are the region tests of flat_river_height; the two must change together or
            // sand and lowered ground drift apart.
            if (x < 0 || flat_river_in_basin(x, z) || (x <= 1023 && flat_river_on_channel_strip(z))) return SAND;
            return GRASS;
        case WorldgenKind::FlatCoast: return x < 0 ? SAND : GRASS;
        default: break;
    }
    if (height < SEA_LEVEL) return {block::SAND, block::SAND};
    const double g = octave_sum(n(seed, 12, x, z, 16), n(seed, 13, x, z, 8), n(seed, 14, x, z, 4),
                                n(seed, 15, x, z, 2)) / 1.875;
    if (g > 0.3) return {block::GRAVEL, block::GRAVEL};
    return GRASS;
}

}  // namespace voxel_core::worldgen
