#pragma once
// A blast in the running world: its rays run as eight jobs on the compute pool, and every cell
// it destroys or sets off is handed to the break queue, which applies them in later ticks.
#include <cstdint>

#include "engine/world.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/structure/blast.hpp"

namespace server::destruction {

// Kicks the dynamic bodies whose centre of mass lies within the radius away from the centre,
// harder the nearer they are; returns how many lay within it.
std::uint64_t blast_push_bodies(sim::PhysicsWorld& physics, sim::Vec3 centre, float radius, float speed);

// Queues the blast of `count` TNT blocks at the centre cell, pushes the bodies near it and
// records its effect; returns what it found.
voxel_core::structure::BlastOutcome queue_blast(engine::World& world, voxel_core::BlockPos centre,
                                                std::uint32_t count);

}  // namespace server::destruction
