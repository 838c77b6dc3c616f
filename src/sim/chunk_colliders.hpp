#pragma once
// The terrain as voxel colliders, one per chunk: single block edits, and the seams between
// face neighbours, whose shared solid faces are marked inner on both sides so that nothing
// catches on them. Which chunks have colliders at all is the collider cover's business.
#include <map>
#include <memory>
#include <optional>

#include "sim/physics_world.hpp"
#include "voxel_core/chunk.hpp"

namespace sim {

struct Colliders {
    // Tracked chunks; none for a tracked chunk without a solid voxel.
    std::map<voxel_core::ChunkPos, std::optional<ColliderHandle>> collider_index;
};

// Builds the chunk's collider from its grid (no parent body, translation = chunk x 32).
ColliderHandle insert_chunk_collider(PhysicsWorld& physics, voxel_core::ChunkPos chunk,
                                     std::shared_ptr<const VoxelGrid> grid);

// One block's solidity into its chunk's collider and across the seams it lies on; creates the
// collider on the chunk's first solid voxel and removes it with the last. False when the chunk
// is not tracked (its next build reads the blocks afresh).
bool set_collider_voxel(Colliders& colliders, PhysicsWorld& physics, voxel_core::BlockPos pos, bool solid);

// Joins the seam of two face-adjacent chunks that both have colliders.
void stitch_chunk_seam(Colliders& colliders, PhysicsWorld& physics, voxel_core::ChunkPos a, voxel_core::ChunkPos b);
// Before `handle` (the chunk's collider) goes: its six neighbours forget their joins toward it.
void unstitch_chunk_seams(Colliders& colliders, PhysicsWorld& physics, voxel_core::ChunkPos chunk,
                          ColliderHandle handle);

}  // namespace sim
