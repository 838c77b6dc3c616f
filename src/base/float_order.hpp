#pragma once
// IEEE 754 total order of f32 values: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
// Selections by a float key compare through this, so a NaN never breaks the ordering.
#include <bit>
#include <cstdint>

namespace base {

// A signed key whose integer order is the total order of the float.
constexpr std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

constexpr bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

}  // namespace base
