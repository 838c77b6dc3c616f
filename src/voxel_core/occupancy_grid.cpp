/*
 * Builds a zeroed grid whose strides include the border, x varying fastest, then z, then y.
 */
#include "voxel_core/occupancy_grid.hpp"

#include <algorithm>

namespace voxel_core {

OccupancyGrid OccupancyGrid::make(std::array<std::int32_t, 3> origin, std::array<std::int32_t, 3> size) {
    OccupancyGrid g;
    g.origin = origin;
    g.dx = std::clamp(size[0], 1, 64);
    g.dy = std::clamp(size[1], 1, 64);
    g.dz = std::clamp(size[2], 1, 64);
    g.z_stride = static_cast<std::uint64_t>(g.dx + 2);
    g.y_stride = g.z_stride * static_cast<std::uint64_t>(g.dz + 2);
    const std::uint64_t bits = g.y_stride * static_cast<std::uint64_t>(g.dy + 2);
    // Rounded up to whole words: size 16 on each axis gives 18 * 18 * 18 = 5832 bits, or 92 words.
    g.first.assign((bits + 63) / 64, 0);
    g.second.assign((bits + 63) / 64, 0);
    return g;
}

}  // namespace voxel_core
