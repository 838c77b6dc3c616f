/*
 * Tests placed objects against a box in two stages, a quick reject on the whole turned footprint
 * and then each occupied box of the kind turned into the world; the chunk walk finds candidate ids
 * in by_chunk and their records in by_id.
 */
#include "game/objects/object_box_query.hpp"

namespace game::objects {

bool object_overlaps_box(const ObjectInstance& o, const ObjectBox& box) {
    if (!boxes_overlap(object_world_box(o), box)) return false;
    const ObjectKindDef* kind = object_kind(o.kind);
    // An unknown kind has a zero-size world box, which still overlaps when its anchor lies
    // strictly inside the box.
    if (kind == nullptr) return false;
    for (const ObjectBox& local : kind->occupied) {
        if (boxes_overlap(object_rotate_box(o, local), box)) return true;
    }
    return false;
}

bool box_overlaps_object(voxel_core::world::BoxCursor chunks_of_box, const WorldObjects& objects,
                         const voxel_core::world::FloatBox& box) {
    if (objects.by_chunk.empty()) return false;
    const ObjectBox b{{box.min_x, box.min_y, box.min_z}, {box.max_x, box.max_y, box.max_z}};
    while (auto p = chunks_of_box.next()) {
        const auto listed = objects.by_chunk.find(voxel_core::ChunkPos{p->x, p->y, p->z});
        if (listed == objects.by_chunk.end()) continue;
        for (const std::uint64_t id : listed->second) {
            const auto it = objects.by_id.find(id);
            if (it != objects.by_id.end() && object_overlaps_box(it->second, b)) return true;
        }
    }
    return false;
}

}  // namespace game::objects
