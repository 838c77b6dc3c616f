#pragma once
// The one hash kit of world generation. Every site, corner and per-column draw is built from
// base::splitmix64 and these helpers with its own key and tag; all arithmetic wraps modulo 2^64.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/hash.hpp"

#if defined(__FAST_MATH__) || defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "world generation must be built without fast-math: generated worlds would differ between builds"
#endif

namespace voxel_core::worldgen {

// A double in [0, 1) holding exactly the top 53 bits of splitmix64(k).
constexpr double unit(std::uint64_t k) {
    return static_cast<double>(base::splitmix64(k) >> 11) * 0x1.0p-53;
}

// Two's complement low 32 bits of a signed value, as the low half of a key word.
constexpr std::uint64_t low32(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Sign extension of a lattice index before it is multiplied.
constexpr std::uint64_t sext(std::int32_t v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// i32 addition that wraps instead of overflowing (coordinates near the i32 ends).
constexpr std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// i32 addition that stops at the ends of the block range instead of wrapping round: a chunk
// column's window of nearby sites at the first or last column.
constexpr std::int32_t clamped_add(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}
// The lowest block of a chunk coordinate, wrapping for chunks past the ends of the block range.
constexpr std::int32_t wrap_chunk_origin(std::int32_t chunk) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(chunk) * 32u);
}

}  // namespace voxel_core::worldgen
