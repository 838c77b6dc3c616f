#pragma once
// Integer helpers whose plain C++ forms are undefined or round the wrong way.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace base {

// From the 32-bit counter's reading `from` to `to`, a reading kept in a double that may run past
// 2^32 or start again near 0 after the counter went round: the nearest of the gaps that differ
// by whole turns. The common case, no turn between them, is tested first, as callers ask per
// entity each frame.
inline double wrapped_gap(double to, std::uint32_t from) {
    constexpr double TURN = 4294967296.0;
    const double d = to - static_cast<double>(from);
    if (d >= -TURN / 2.0 && d < TURN / 2.0) return d;
    return d - TURN * std::floor((d + TURN / 2.0) / TURN);
}

// Float to integer without UB: NaN gives 0, out-of-range values clamp, others truncate toward zero.
template <std::integral Int, std::floating_point F>
constexpr Int saturating_cast(F value) {
    if (value != value) {
        return 0;
    }
    constexpr F lo = static_cast<F>(std::numeric_limits<Int>::min());
    // max() may not be representable; 2^bits as a float is exact and is the first value out of range.
    constexpr F hi_exclusive = static_cast<F>(std::numeric_limits<Int>::max() / 2 + 1) * F(2);
    if (value <= lo) {
        return std::numeric_limits<Int>::min();
    }
    if (value >= hi_exclusive) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(value);
}

// Division rounding toward negative infinity; divisor must be positive.
template <std::signed_integral Int>
constexpr Int floor_div(Int a, Int b) {
    Int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Remainder with the sign of the divisor, so floor_mod(-1, 32) == 31.
template <std::signed_integral Int>
constexpr Int floor_mod(Int a, Int b) {
    Int r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

}  // namespace base
