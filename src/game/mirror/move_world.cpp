/*
 * Answers the movement step's questions about solid cells, water and object boxes by forwarding
 * them to the mirror and the placed objects. Nothing is cached, so each answer reflects the world
 * at the time of the call.
 */
#include "game/mirror/move_world.hpp"

namespace game::mirror {

bool ClientMoveWorld::solid_at(voxel_core::BlockPos p) const { return world_solid_at(world_, p); }

voxel_core::movement::WaterProbe ClientMoveWorld::water_at(voxel_core::BlockPos p) const {
    return {world_.fluid_level(p), world_.fluid_current(p)};
}

void ClientMoveWorld::object_boxes(const voxel_core::movement::FloatBox& q,
                                   voxel_core::movement::BoxVisitor& visitor) const {
    // Null objects means that there are none to collide with, so the visitor is not called.
    if (objects_ == nullptr) return;
    const objects::ObjectBox query{{q.min_x, q.min_y, q.min_z}, {q.max_x, q.max_y, q.max_z}};
    // The same query as the server's, so prediction meets the same boxes.
    objects::objects_touching_box(*objects_, query, [&](const objects::ObjectBox& b) {
        visitor.visit({b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]});
    });
}

}  // namespace game::mirror
