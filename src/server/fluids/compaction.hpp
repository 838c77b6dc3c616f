#pragma once
// Calm chunks keep their water in the compact cell store; a chunk about to be stepped, or next
// to one, is made dense again first. Empty chunks with no wet neighbour are freed.
#include "server/fluids/fluid_world.hpp"

namespace server::fluids {

// The due chunks and their stored face neighbours: woken from compaction and their idle count
// reset.
void compact_wake(FluidWorld& fluid);

// Compacts the tick's calm chunks and frees its isolated empty ones.
void compact_calm_chunks(FluidWorld& fluid);

}  // namespace server::fluids
