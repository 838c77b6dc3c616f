/*
 * Decides how actively a column is simulated from its distance to the closest anchor. A position
 * becomes a column, nearest_anchor searches the sorted anchors, and sim_level_of turns the
 * resulting distance into a level. The functions keep no state between calls.
 */
#include "voxel_core/world/sim_level.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"

namespace voxel_core::world {

std::string_view sim_level_name(SimLevel level) {
    switch (level) {
        case SimLevel::Active:
            return "active";
        case SimLevel::Slow:
            return "slow";
        case SimLevel::Paused:
            return "paused";
    }
    return "active";
}

namespace {
// Subtracts as unsigned because the gap between two int32 values can exceed INT32_MAX.
std::uint32_t abs_diff(std::int32_t a, std::int32_t b) {
    return a > b ? static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)
                 : static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a);
}
}  // namespace

std::uint32_t column_distance(ColumnPos a, ColumnPos b) { return std::max(abs_diff(a.x, b.x), abs_diff(a.z, b.z)); }

ColumnPos column_of_position(float x, float z) {
    const auto bx = base::saturating_cast<std::int32_t>(std::floor(x));
    const auto bz = base::saturating_cast<std::int32_t>(std::floor(z));
    return {chunk_coord_of(bx), chunk_coord_of(bz)};
}

// Starts at the first anchor with x >= column.x and walks outwards, first up, then down. Example:
// column (5, 0) with anchors (3, 0), (5, 9), (7, 0) goes from distance 9 to 2 at index 2, then
// index 0 wins the tie.
NearestAnchor nearest_anchor(std::span<const ColumnPos> anchors, ColumnPos column) {
    const auto i0 = static_cast<std::size_t>(
        std::lower_bound(anchors.begin(), anchors.end(), column.x, [](ColumnPos a, std::int32_t x) { return a.x < x; }) -
        anchors.begin());
    NearestAnchor best{NO_ANCHOR, NO_ANCHOR};
    auto visit = [&](std::size_t i) {
        const std::uint32_t dx = abs_diff(anchors[i].x, column.x);
        const std::uint32_t d = std::max(dx, abs_diff(anchors[i].z, column.z));
        const auto index = static_cast<std::uint32_t>(i);
        if (d < best.distance || (d == best.distance && index < best.index)) {
            best = {d, index};
        }
        // Further anchors on this side have at least this dx, so none can be closer. Equality must
        // go on, since the downward walk may still find a tie with a lower index.
        return dx > best.distance;
    };
    for (std::size_t i = i0; i < anchors.size(); ++i) {
        if (visit(i)) {
            break;
        }
    }
    for (std::size_t i = i0; i-- > 0;) {
        if (visit(i)) {
            break;
        }
    }
    return best;
}

SimLevel sim_level_of(std::optional<std::uint8_t> distance, std::uint32_t d) {
    if (!distance) {
        return SimLevel::Active;
    }
    const std::uint32_t reach = *distance;
    // Saturates so that NO_ANCHOR does not wrap round to 1 and count as active. With a reach of 4,
    // distances 0..2 are Active, 3..4 Slow and 5 upwards Paused.
    const std::uint32_t d2 = d > NO_ANCHOR - 2 ? NO_ANCHOR : d + 2;
    if (d2 <= reach) {
        return SimLevel::Active;
    }
    return d <= reach ? SimLevel::Slow : SimLevel::Paused;
}

}  // namespace voxel_core::world
