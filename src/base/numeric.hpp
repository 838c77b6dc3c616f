#pragma once
// Integer helpers whose plain C++ forms are undefined or round the wrong way.
#include <cmath>
#include <concepts>
#include <limits>

namespace base {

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
