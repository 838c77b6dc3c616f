#pragma once
// Floating-point helpers with one fixed evaluation order, and the explicit NaN rules of the
// generators. Every generator formula that needs one of these calls it, never a local variant.
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/hash.hpp"

namespace voxel_core::worldgen {

// s(t) = (t * t) * (3 - 2t); the same value as (3 - 2t) * (t * t), since * commutes exactly.
constexpr double smoothstep(double t) { return (t * t) * (3.0 - 2.0 * t); }

// p + (q - p) * t: the blend of every lattice and spline.
constexpr double lerp(double p, double q, double t) { return p + (q - p) * t; }

// NaN passes through (callers never feed NaN where a clamp decides).
constexpr double clamp(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Floor to i32: saturating, NaN gives 0.
inline std::int32_t floor_to_i32(double v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// Round half away from zero to i32: saturating, NaN gives 0.
inline std::int32_t round_to_i32(double v) { return base::saturating_cast<std::int32_t>(std::round(v)); }

// The smaller of two values where a NaN operand is skipped (both NaN gives NaN).
constexpr double min_skip_nan(double a, double b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}

constexpr double max_of(double a, double b) { return b > a ? b : a; }

inline constexpr double INF = std::numeric_limits<double>::infinity();

// floor(sqrt(v)) exactly, for every u64.
constexpr std::uint64_t isqrt_u64(std::uint64_t v) {
    if (v < 2) return v;
    std::uint64_t r = 0;
    std::uint64_t bit = std::uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// floor(sqrt(v)) of a non-negative i64 (negative gives 0).
constexpr std::int64_t isqrt_i64(std::int64_t v) {
    return v <= 0 ? 0 : static_cast<std::int64_t>(isqrt_u64(static_cast<std::uint64_t>(v)));
}

// 128-bit products for exact ratio comparisons.
__extension__ using i128 = __int128;
__extension__ using u128 = unsigned __int128;

}  // namespace voxel_core::worldgen
