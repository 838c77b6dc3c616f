#pragma once
// Edits the developer methods queue: applied at the start of each tick before any client's,
// without the player rules (reach, support, credit, sequence).
#include <cstdint>
#include <vector>

#include "game/objects/world_objects.hpp"
#include "server/world/chunk_changes.hpp"

namespace sim {
class PhysicsWorld;
}

namespace server::edits {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

struct DevEdit {
    BlockPos cell;
    bool set = true;  // clear: pour water into the cell
    BlockId block = 0;
};

struct DevEdits {
    std::vector<DevEdit> dev_queue;
    std::uint64_t dev_edits_skipped = 0;
};

// Takes the whole queue and applies it in order; a block that a placed object is in the way of,
// or a solid one where a debris body lies, is skipped and counted. Null bodies: none lie anywhere.
void apply_dev_edits(world::World& world, world::ChunkChanges& changes, DevEdits& dev,
                     const game::objects::WorldObjects& objects, const sim::PhysicsWorld* bodies);

}  // namespace server::edits
