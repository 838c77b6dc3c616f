#pragma once
// Two bits per cell over a box of cells with a one-cell border, so that neighbour reads at the
// box's edge need no bounds test. What the bits mean is the caller's.
#include <array>
#include <cstdint>
#include <vector>

namespace voxel_core {

struct OccupancyGrid {
    std::vector<std::uint64_t> first;
    std::vector<std::uint64_t> second;
    std::uint64_t x_stride = 1;
    std::uint64_t z_stride = 0;
    std::uint64_t y_stride = 0;
    std::array<std::int32_t, 3> origin{};
    std::int32_t dx = 1;
    std::int32_t dy = 1;
    std::int32_t dz = 1;

    // Each size is clamped to 1..64.
    static OccupancyGrid make(std::array<std::int32_t, 3> origin, std::array<std::int32_t, 3> size);

    // Bordered coordinates, 0..size + 1 on each axis.
    std::uint64_t bit_index(std::int32_t bx, std::int32_t by, std::int32_t bz) const {
        return static_cast<std::uint64_t>(bx) * x_stride + static_cast<std::uint64_t>(bz) * z_stride +
               static_cast<std::uint64_t>(by) * y_stride;
    }
};

}  // namespace voxel_core
