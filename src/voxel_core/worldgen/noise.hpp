#pragma once
// Hashed value noise on an integer lattice: every noise field of world generation is one layer.
#include <array>
#include <cstdint>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"

namespace voxel_core::worldgen {

inline constexpr std::uint64_t K_LAYER = 0xd6e8feb86659fd93ULL;
inline constexpr std::uint64_t K_X = 0xff51afd7ed558ccdULL;
inline constexpr std::uint64_t K_Z = 0xc4ceb9fe1a85ec53ULL;
inline constexpr std::uint64_t K_Y = 0x9e3779b97f4a7c15ULL;

// Noise smoothstep s(f) = (3 - 2f) * (f * f).
constexpr double noise_fade(double f) { return (3.0 - 2.0 * f) * (f * f); }

// The values at the four corners of lattice cell (xi, zi) of one noise layer.
struct LatticeCorners {
    double c00, c10, c01, c11;
};
inline LatticeCorners lattice_corners(std::uint64_t seed, std::uint64_t layer, std::int32_t xi, std::int32_t zi) {
    const std::uint64_t s = seed ^ (layer * K_LAYER);
    const std::uint64_t hx0 = sext(xi) * K_X;
    const std::uint64_t hx1 = hx0 + K_X;
    const std::uint64_t hz0 = sext(zi) * K_Z;
    const std::uint64_t hz1 = hz0 + K_Z;
    return {unit(s ^ hx0 ^ hz0), unit(s ^ hx1 ^ hz0), unit(s ^ hx0 ^ hz1), unit(s ^ hx1 ^ hz1)};
}

// In [0, 1). cell > 0.
inline double value_noise_2d(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t z,
                             std::int32_t cell) {
    const LatticeCorners c = lattice_corners(seed, layer, base::floor_div(x, cell), base::floor_div(z, cell));
    const double fx = static_cast<double>(base::floor_mod(x, cell)) / static_cast<double>(cell);
    const double fz = static_cast<double>(base::floor_mod(z, cell)) / static_cast<double>(cell);
    const double sx = noise_fade(fx);
    const double sz = noise_fade(fz);
    const double a = lerp(c.c00, c.c10, sx);
    const double b = lerp(c.c01, c.c11, sx);
    return lerp(a, b, sz);
}

// In [-1, 1). ch applies to x and z, cv to y.
double value_noise_3d(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t y, std::int32_t z,
                      std::int32_t ch, std::int32_t cv);

// 2 * value_noise_2d - 1.
inline double signed_noise_2d(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t z,
                              std::int32_t cell) {
    return 2.0 * value_noise_2d(seed, layer, x, z, cell) - 1.0;
}

// ((n0 + 0.5 n1) + 0.25 n2) + 0.125 n3: the weighted octave sum before the division by 1.875.
constexpr double octave_sum(double n0, double n1, double n2, double n3) {
    return ((n0 + 0.5 * n1) + 0.25 * n2) + 0.125 * n3;
}

// The 4-octave fBm in (-1, 1): layers L..L+3 at the given cells.
inline double fbm4(std::uint64_t seed, std::uint64_t layer, std::int32_t x, std::int32_t z,
                   const std::array<std::int32_t, 4>& cells) {
    const double n0 = signed_noise_2d(seed, layer, x, z, cells[0]);
    const double n1 = signed_noise_2d(seed, layer + 1, x, z, cells[1]);
    const double n2 = signed_noise_2d(seed, layer + 2, x, z, cells[2]);
    const double n3 = signed_noise_2d(seed, layer + 3, x, z, cells[3]);
    return octave_sum(n0, n1, n2, n3) / 1.875;
}

}  // namespace voxel_core::worldgen
