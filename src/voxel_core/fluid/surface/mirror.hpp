#pragma once
// After the kernel moved water between owned columns, the mirror pass writes each changed column
// back into its cells, one job per tile in parallel, then wakes what lost its ownership and
// releases the columns that filled up to their ceiling.
#include <cstdint>
#include <vector>

#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/surface/state.hpp"

namespace engine {
class TaskPool;
}

namespace voxel_core::fluid::surface {

// `pool` may be null (everything on the calling thread); `workers` is the pool's thread count.
void surface_mirror_jobs(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, engine::TaskPool* pool,
                         std::uint64_t workers);

// Frees the ownership records jobs still hold and empties the vector, keeping its storage.
std::vector<MirrorJob>& mirror_candidates_free(std::vector<MirrorJob>& jobs);

}  // namespace voxel_core::fluid::surface
