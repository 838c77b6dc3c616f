/*
 * Turns integer cell coordinates into repeatable random points, and block positions into smooth
 * noise. The results depend on the arguments alone, with no stored state, so neighbouring chunks
 * agree on shared cells. rotated_octaves prepares direction, scale and shift once, and
 * rotated_noise then uses them to map a block onto a turned lattice that lattice_noise blends.
 */
#include "voxel_core/worldgen/v5_cells.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/hash.hpp"
#include "voxel_core/worldgen/noise.hpp"

namespace voxel_core::worldgen::v5 {

namespace {

constexpr std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

struct OctaveDir {
    double dx;
    double dz;
    double length;
};
// Pythagorean directions, so every lattice has an integer scale.
constexpr std::array<OctaveDir, 4> OCTAVE_DIRS = {{{4, 3, 5}, {12, 5, 13}, {8, 15, 17}, {7, 24, 25}}};

}  // namespace

// One hash supplies both axes: f is split into a remainder and a quotient, each from 0 to e - 1.
// With jitter 8, e is 5, and f = 13 gives fx = 3 and fz = 2, so the point moves by +4 in x and 0
// in z.
CellPoint jittered_cell_point(std::uint64_t seed, std::int64_t cell, std::int64_t jitter, std::uint64_t salt,
                              std::int64_t cx, std::int64_t cz) {
    const std::uint64_t e = static_cast<std::uint64_t>(jitter / 2 + 1);
    const std::uint64_t v = base::splitmix64(seed ^ (u64(cx) * K_X) ^ (u64(cz) * K_Z) ^ (salt * K_LAYER)) >> 11;
    const std::uint64_t f = v % (e * e);
    const std::int64_t fx = static_cast<std::int64_t>(f % e);
    const std::int64_t fz = static_cast<std::int64_t>(f / e);
    return {cx * cell + cell / 2 - jitter + 4 * fx, cz * cell + cell / 2 - jitter + 4 * fz};
}

std::array<double, 9> soft_cell_weights(const std::array<std::int64_t, 9>& d2, double width) {
    std::array<double, 9> d{};
    // Starting from NaN lets the first distance become the minimum without a made-up large value.
    double m = std::nan("");
    for (std::size_t i = 0; i < 9; ++i) {
        d[i] = std::sqrt(static_cast<double>(d2[i]));
        m = min_skip_nan(m, d[i]);
    }
    std::array<double, 9> a{};
    double sum = 0.0;
    for (std::size_t i = 0; i < 9; ++i) {
        const double t = clamp((d[i] - m) / width, 0.0, 1.0);
        a[i] = 1.0 - smoothstep(t);
        sum = sum + a[i];
    }
    // The nearest cell has raw weight 1, so the sum is at least 1 and the division is defined as
    // long as width is above zero. Distances 10 and 14 with width 8, the rest far off, give 1 and
    // 0.5, hence 2/3 and 1/3.
    for (std::size_t i = 0; i < 9; ++i) a[i] = a[i] / sum;
    return a;
}

std::array<RotatedOctave, 4> rotated_octaves(std::uint32_t first, std::uint64_t set, std::int32_t cell,
                                             std::uint64_t seed) {
    std::array<RotatedOctave, 4> out{};
    for (std::uint32_t i = 0; i < 4; ++i) {
        const OctaveDir& d = OCTAVE_DIRS[(first + i) & 3];
        const std::uint64_t k = seed ^ (set * 0x5ba3fae19967f64cULL + std::uint64_t{i} * K_LAYER);
        RotatedOctave& o = out[i];
        o.dx = d.dx;
        o.dz = d.dz;
        // The cell halves with each octave, so it must be at least 8 or the last scale becomes
        // zero and rotated_noise divides by it.
        o.scale = static_cast<double>(cell >> i) * d.length;
        o.layer = 4 * set + i;
        o.offset_u = unit(k ^ 0x9e3779b97f4a7c15ULL);
        o.offset_v = unit(k ^ 0x3c6ef372fe94f82aULL);
    }
    return out;
}

double lattice_noise(std::uint64_t key, double u, double v) {
    const double fu = std::floor(u);
    const double fv = std::floor(v);
    const std::int64_t iu = base::saturating_cast<std::int64_t>(fu);
    const std::int64_t iv = base::saturating_cast<std::int64_t>(fv);
    const std::uint64_t hx0 = u64(iu) * K_X;
    // Adding K_X equals hashing iu + 1, and unsigned wrapping keeps this defined at the end of the
    // integer range.
    const std::uint64_t hx1 = hx0 + K_X;
    const std::uint64_t hz0 = u64(iv) * K_Z;
    const std::uint64_t hz1 = hz0 + K_Z;
    const double c00 = unit(key ^ hx0 ^ hz0);
    const double c10 = unit(key ^ hx1 ^ hz0);
    const double c01 = unit(key ^ hx0 ^ hz1);
    const double c11 = unit(key ^ hx1 ^ hz1);
    const double su = noise_fade(u - fu);
    const double sv = noise_fade(v - fv);
    const double a = lerp(c00, c10, su);
    const double b = lerp(c01, c11, su);
    return lerp(a, b, sv);
}

double rotated_noise(std::uint64_t seed, const RotatedOctave& o, double x, double z) {
    // The scale includes the direction's length, which cancels the length of (dx, dz). For
    // direction (4, 3) and cell 64, the block (256, 192) lies 320 blocks out and gives u = 1600 /
    // 320 = 5 and v = 0, before the offsets.
    const double u = (x * o.dx + z * o.dz) / o.scale + o.offset_u;
    const double v = (z * o.dx - x * o.dz) / o.scale + o.offset_v;
    return lattice_noise(seed ^ (o.layer * K_LAYER), u, v);
}

}  // namespace voxel_core::worldgen::v5
