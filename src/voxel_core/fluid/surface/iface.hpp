#pragma once
// The coupling between owned columns and the free cells beside them: a column pours into a lower
// neighbour cell or takes from a neighbour column that stands higher, and free water that reached
// an owned column's own cells joins the column.
#include <cstdint>

#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/surface/state.hpp"

namespace voxel_core::fluid::surface {

// The top water cell of a column's mass M over floor f: (y, mass of that cell).
std::pair<std::int32_t, std::int32_t> surface_cell_of(std::int32_t mass, std::int32_t floor);

// `stepped`: the fluid step applied chunks this tick (its changed keys are then read).
void surface_iface_pass(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, bool stepped);

// Adds `amount` (negative: removes) to the free cell at p and wakes around it.
void surface_iface_add(SurfaceOwnState& state, FluidWorld& world, BlockPos p, std::int32_t amount);

}  // namespace voxel_core::fluid::surface
