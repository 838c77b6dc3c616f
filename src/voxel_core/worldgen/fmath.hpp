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

}  // namespace voxel_core::worldgen
