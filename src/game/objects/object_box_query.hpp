#pragma once
// The world cell query on placed objects: does any object listed under a box's chunks claim
// space inside the box.
#include "game/objects/world_objects.hpp"
#include "voxel_core/world/cells.hpp"

namespace game::objects {

// True when an occupied box of the object overlaps the box (strict; open or closed alike).
bool object_overlaps_box(const ObjectInstance& o, const ObjectBox& box);

// Walks the box's chunk enumeration (voxel_core::world::chunk_box_of) and tests every object
// listed under those chunks; an id listed under several chunks is tested again, harmlessly.
bool box_overlaps_object(voxel_core::world::BoxCursor chunks_of_box, const WorldObjects& objects,
                         const voxel_core::world::FloatBox& box);

}  // namespace game::objects
