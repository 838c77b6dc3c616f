#pragma once
// The square-ring order in which world generation and the play scripts' searches visit column
// offsets; it decides their ties. Ring 0 is the centre, ring r >= 1 has 8r points.
#include <cstdint>

#include "voxel_core/worldgen/spawn.hpp"

namespace voxel_core::worldgen {

// Visits rings `first` to `last` with offsets scaled by `spacing`, skipping points whose squared
// scaled offset exceeds `limit_sq` (negative: no limit). `visit(dx, dz)` returns true to stop;
// the walk then answers true.
template <typename Visit>
bool ring_walk(std::int32_t first, std::int32_t last, std::int32_t spacing, std::int64_t limit_sq, Visit&& visit) {
    for (std::int32_t r = first; r <= last; ++r) {
        const std::int32_t n = r == 0 ? 1 : 8 * r;
        for (std::int32_t k = 0; k < n; ++k) {
            const auto [i, j] = spawn_ring_point(r, k);
            const std::int64_t dx = std::int64_t{i} * spacing, dz = std::int64_t{j} * spacing;
            if (limit_sq >= 0 && dx * dx + dz * dz > limit_sq) continue;
            if (visit(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dz))) return true;
        }
    }
    return false;
}

}  // namespace voxel_core::worldgen
