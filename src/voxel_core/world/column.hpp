#pragma once
// A chunk column: the chunk x and z that all layers of the column share.
#include <compare>
#include <cstdint>

namespace voxel_core::world {

struct ColumnPos {
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend constexpr auto operator<=>(const ColumnPos&, const ColumnPos&) = default;
};

// One 64-bit key: cz in the high half, cx in the low half.
constexpr std::uint64_t column_key(ColumnPos c) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.z)) << 32) | static_cast<std::uint32_t>(c.x);
}

}  // namespace voxel_core::world
