#pragma once
// A blast in the running world: its rays run as eight jobs on the compute pool, and every cell
// it destroys or sets off is handed to the break queue, which applies them in later ticks.
#include <cstdint>

#include "engine/world.hpp"
#include "voxel_core/structure/blast.hpp"

namespace server::destruction {

// Queues the blast of `count` TNT blocks at the centre cell; returns what it found.
voxel_core::structure::BlastOutcome queue_blast(engine::World& world, voxel_core::BlockPos centre,
                                                std::uint32_t count);

}  // namespace server::destruction
