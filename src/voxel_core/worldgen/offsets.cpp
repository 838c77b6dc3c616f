/*
 * Builds the cube of cell offsets, sorts it once and shares the sorted table as a read-only span.
 */
#include "voxel_core/worldgen/offsets.hpp"

#include <algorithm>
#include <tuple>

namespace voxel_core::worldgen {

std::vector<CellOffset> build_neighbour_offsets() {
    std::vector<CellOffset> out;
    out.reserve(343);
    for (std::int32_t dy = -3; dy <= 3; ++dy)
        for (std::int32_t dx = -3; dx <= 3; ++dx)
            for (std::int32_t dz = -3; dz <= 3; ++dz) out.push_back({dx, dy, dz});
    // Squared distance ranks first, then dy, dx and dz, so no two offsets tie and the order is
    // fixed: (0, -1, 0) directly follows the centre.
    std::sort(out.begin(), out.end(), [](const CellOffset& a, const CellOffset& b) {
        const std::int32_t la = a.dx * a.dx + a.dy * a.dy + a.dz * a.dz;
        const std::int32_t lb = b.dx * b.dx + b.dy * b.dy + b.dz * b.dz;
        return std::tie(la, a.dy, a.dx, a.dz) < std::tie(lb, b.dy, b.dx, b.dz);
    });
    return out;
}

std::span<const CellOffset> neighbour_offsets() {
    static const std::vector<CellOffset> table = build_neighbour_offsets();
    return table;
}

}  // namespace voxel_core::worldgen
