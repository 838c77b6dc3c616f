/*
 * Hashes the eight corners of the lattice cell around a block and blends them into one signed
 * noise value, first along x, then y, then z.
 */
#include "voxel_core/worldgen/noise.hpp"

namespace voxel_core::worldgen {

double value_noise_3d(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t y, std::int32_t z,
                      std::int32_t ch, std::int32_t cv) {
    const std::uint64_t s = seed ^ (layer * K_LAYER);
    // Floor division keeps the fractions in [0, 1) below zero too: with ch 16, x -1 lies in cell
    // -1 at 15/16. Both ch and cv must be positive.
    const std::int32_t xi = base::floor_div(x, ch);
    const std::int32_t yi = base::floor_div(y, cv);
    const std::int32_t zi = base::floor_div(z, ch);
    const double fx = static_cast<double>(base::floor_mod(x, ch)) / static_cast<double>(ch);
    const double fy = static_cast<double>(base::floor_mod(y, cv)) / static_cast<double>(cv);
    const double fz = static_cast<double>(base::floor_mod(z, ch)) / static_cast<double>(ch);
    // Unsigned products wrap, and a corner's hash depends only on its lattice index, so cells that
    // share a corner read the same value there.
    const std::uint64_t hx[2] = {sext(xi) * K_X, (sext(xi) + 1) * K_X};
    const std::uint64_t hy[2] = {sext(yi) * K_Y, (sext(yi) + 1) * K_Y};
    const std::uint64_t hz[2] = {sext(zi) * K_Z, (sext(zi) + 1) * K_Z};
    const double sx = noise_fade(fx);
    const double sy = noise_fade(fy);
    const double sz = noise_fade(fz);
    double along_x[2][2];  // [c][b]
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b < 2; ++b) {
            const double v0 = unit(s ^ hx[0] ^ hy[b] ^ hz[c]);
            const double v1 = unit(s ^ hx[1] ^ hy[b] ^ hz[c]);
            along_x[c][b] = lerp(v0, v1, sx);
        }
    }
    const double along_y0 = lerp(along_x[0][0], along_x[0][1], sy);
    const double along_y1 = lerp(along_x[1][0], along_x[1][1], sy);
    const double r = lerp(along_y0, along_y1, sz);
    return 2.0 * r - 1.0;
}

}  // namespace voxel_core::worldgen
