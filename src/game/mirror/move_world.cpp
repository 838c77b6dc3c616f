#include "game/mirror/move_world.hpp"

namespace game::mirror {

bool ClientMoveWorld::solid_at(voxel_core::BlockPos p) const { return world_solid_at(world_, p); }

voxel_core::movement::WaterProbe ClientMoveWorld::water_at(voxel_core::BlockPos p) const {
    return {world_.fluid_level(p), world_.fluid_current(p)};
}

void ClientMoveWorld::object_boxes(const voxel_core::movement::FloatBox& q,
                                   voxel_core::movement::BoxVisitor& visitor) const {
    if (objects_ == nullptr) return;
    const objects::ObjectBox query{{q.min_x, q.min_y, q.min_z}, {q.max_x, q.max_y, q.max_z}};
    objects::for_each_listed(*objects_, objects::box_chunk_span(query), [&](std::uint64_t id) {
        const auto it = objects_->by_id.find(id);
        if (it == objects_->by_id.end()) return;
        for (const objects::ObjectBox& local : objects::object_solid_boxes(it->second)) {
            const objects::ObjectBox b = objects::object_rotate_box(it->second, local);
            if (!objects::boxes_overlap(b, query)) continue;
            visitor.visit({b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]});
        }
    });
}

}  // namespace game::mirror
