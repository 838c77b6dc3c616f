#pragma once
// The 343 cell offsets of the 7x7x7 cube around a cell, nearest first.
#include <cstdint>
#include <span>
#include <vector>

namespace voxel_core::worldgen {

struct CellOffset {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t dz = 0;
    friend bool operator==(const CellOffset&, const CellOffset&) = default;
};

std::vector<CellOffset> build_neighbour_offsets();

// Built once on first use; the same table for every caller on every thread.
std::span<const CellOffset> neighbour_offsets();

}  // namespace voxel_core::worldgen
