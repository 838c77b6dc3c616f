#pragma once
// Simulation levels by column distance to the nearest anchor column.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "voxel_core/world/column.hpp"

namespace voxel_core::world {

enum class SimLevel : std::uint8_t { Active, Slow, Paused };

std::string_view sim_level_name(SimLevel level);

inline constexpr std::uint32_t NO_ANCHOR = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint32_t ORDER_DISTANCE_CAP = 1048576;

struct NearestAnchor {
    std::uint32_t distance = 0;
    std::uint32_t index = 0;
    friend bool operator==(const NearestAnchor&, const NearestAnchor&) = default;
};

// Chebyshev distance between columns.
std::uint32_t column_distance(ColumnPos a, ColumnPos b);

// The column of a world position: floored, saturated to i32 (NaN is 0), floor-divided by 32.
ColumnPos column_of_position(float x, float z);

// Over anchors sorted by (x, z) without duplicates; ties go to the lowest index. With no
// anchors both values are NO_ANCHOR.
NearestAnchor nearest_anchor(std::span<const ColumnPos> anchors, ColumnPos column);

// distance absent means unlimited (every column active); otherwise D in 2..=32.
SimLevel sim_level_of(std::optional<std::uint8_t> distance, std::uint32_t d);

// Sort key of the creature pass and the debris admission: one column weighs 16 ticks.
constexpr std::uint32_t sim_order_key(std::uint32_t d) {
    return (d < ORDER_DISTANCE_CAP ? d : ORDER_DISTANCE_CAP) * 16u;
}

}  // namespace voxel_core::world
