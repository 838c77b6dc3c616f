#pragma once
// What materialising generated water into cells touches besides the chunk set it joins: the
// cells, the two records a new chunk must reach (the wire, the chunks whose save snapshot is
// stale), the water bodies' books, the openings' budget it spends, and the tick its revert watch
// starts at.
#include <cstdint>
#include <set>

#include "server/fluids/state/fluid_sim.hpp"

namespace server::fluids {

// A view of the fluid resource: it holds references, so it is passed by value.
struct Materialise {
    voxel_core::fluid::FluidWorld& cells;
    FluidWire& wire;
    std::set<ChunkPos>& snapshot_stale;
    WaterBodies& bodies;
    std::uint64_t& opening_budget;
    std::uint64_t tick = 0;
};

}  // namespace server::fluids
