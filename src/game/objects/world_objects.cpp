/*
 * Keeps placed objects in two linked indexes, by_id for the records and by_chunk for the ids under
 * each chunk their footprint touches, and answers box and ray queries from them. Placing and
 * removing derive the chunk keys from the same object_cell_span, so both must change together.
 * Queries gather ids by chunk, fetch the records and then test exact boxes.
 */
#include "game/objects/world_objects.hpp"

#include <algorithm>
#include <cmath>

#include "game/objects/object_box_query.hpp"

namespace game::objects {

bool place_object_checked(WorldObjects& objects, const ObjectInstance& record) {
    if (!object_is_valid(record)) return false;
    // Clears the chunk entries of an earlier record with this id, which a move would otherwise
    // leave behind. It comes after the validity check, so a rejected record changes nothing.
    remove_object_entry(objects, record.id);
    object_cell_span(record).for_each([&](voxel_core::ChunkPos key) { objects.by_chunk[key].insert(record.id); });
    objects.by_id[record.id] = record;
    return true;
}

std::optional<ObjectInstance> remove_object_entry(WorldObjects& objects, std::uint64_t id) {
    auto it = objects.by_id.find(id);
    if (it == objects.by_id.end()) return std::nullopt;
    // Copied before the erase, because the chunk keys below are computed from it.
    const ObjectInstance record = it->second;
    objects.by_id.erase(it);
    object_cell_span(record).for_each([&](voxel_core::ChunkPos key) {
        auto c = objects.by_chunk.find(key);
        if (c == objects.by_chunk.end()) return;
        c->second.erase(id);
        if (c->second.empty()) objects.by_chunk.erase(c);
    });
    return record;
}

bool object_overlapping_box(const WorldObjects& objects, const ObjectBox& box) {
    bool found = false;
    for_each_listed(objects, box_chunk_span(box), [&](std::uint64_t id) {
        // Later ids must not overwrite a hit with a miss.
        if (found) return;
        const auto it = objects.by_id.find(id);
        found = it != objects.by_id.end() && object_overlaps_box(it->second, box);
    });
    return found;
}

namespace {

struct SlabHit {
    float distance;
    Cell normal;
};

// Narrows the ray's stretch inside the box axis by axis. From x = -1 along +x, a crate solid from
// 0.05 to 0.95 is entered at 1.05 and left at 1.95, with normal x = -1. An origin inside the box
// gives distance 0 and a zero normal.
std::optional<SlabHit> slab_test(const ObjectBox& b, Vec3 origin, Vec3 dir, float length) {
    float t_enter = 0.0f;
    float t_exit = length;
    Cell normal{0, 0, 0};
    for (int axis = 0; axis < 3; ++axis) {
        // Dividing by zero here could give NaN for an origin on a face; a parallel ray only has to
        // lie between the faces, borders included.
        if (dir[axis] == 0.0f) {
            if (origin[axis] < b.min[axis] || origin[axis] > b.max[axis]) return std::nullopt;
            continue;
        }
        const float t1 = (b.min[axis] - origin[axis]) / dir[axis];
        const float t2 = (b.max[axis] - origin[axis]) / dir[axis];
        const float t_near = std::min(t1, t2);
        const float t_far = std::max(t1, t2);
        if (t_near > t_enter) {
            t_enter = t_near;
            normal = {0, 0, 0};
            normal[axis] = dir[axis] < 0.0f ? 1 : -1;
        }
        t_exit = std::min(t_exit, t_far);
        if (t_enter > t_exit) return std::nullopt;
    }
    return SlabHit{t_enter, normal};
}

}  // namespace

std::optional<RayHit> object_ray_hit(const WorldObjects& objects, Vec3 origin, Vec3 direction, float length) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(origin[i]) || !std::isfinite(direction[i])) return std::nullopt;
        if (std::fabs(origin[i]) > RAY_MAX_ORIGIN) return std::nullopt;
    }
    if (!std::isfinite(length) || !(length >= 0.0f && length <= RAY_MAX_LENGTH)) return std::nullopt;
    const float len2 = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    const float inv = 1.0f / std::sqrt(len2);
    // A zero direction makes inv infinite and an overflowing one makes it zero; both are refused.
    if (!std::isfinite(inv) || !(inv > 0.0f)) return std::nullopt;
    const Vec3 dir{direction[0] * inv, direction[1] * inv, direction[2] * inv};

    ObjectBox bounds;
    for (int i = 0; i < 3; ++i) {
        const float end = origin[i] + dir[i] * length;
        // The margin keeps a ray running exactly along a face, which the strict overlap test would
        // otherwise drop although slab_test counts it as a hit.
        bounds.min[i] = std::min(origin[i], end) - 0.001f;
        bounds.max[i] = std::max(origin[i], end) + 0.001f;
    }
    std::optional<RayHit> best;
    for_each_listed(objects, box_chunk_span(bounds), [&](std::uint64_t id) {
        auto it = objects.by_id.find(id);
        if (it == objects.by_id.end()) return;
        const ObjectInstance& o = it->second;
        if (!boxes_overlap(object_world_box(o), bounds)) return;
        for (const auto& local : object_solid_boxes(o)) {
            auto hit = slab_test(object_rotate_box(o, local), origin, dir, length);
            if (!hit) continue;
            // Equal distances go to the lower id, so the object chosen does not depend on the
            // visiting order.
            if (!best || hit->distance < best->distance || (hit->distance == best->distance && id < best->id)) {
                best = RayHit{id, hit->distance, hit->normal};
            }
        }
    });
    return best;
}

}  // namespace game::objects
