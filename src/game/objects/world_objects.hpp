#pragma once
// Every placed object of a world, by id and by the chunks its footprint touches, with the
// overlap and ray queries that only visit the chunks concerned.
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "game/objects/object_geometry.hpp"

namespace game::objects {

struct WorldObjects {
    std::map<std::uint64_t, ObjectInstance> by_id;
    std::map<voxel_core::ChunkPos, std::set<std::uint64_t>> by_chunk;  // never an empty set
};

// Inserts a valid record, replacing the one with its id; false (nothing changed) when invalid.
bool place_object_checked(WorldObjects& objects, const ObjectInstance& record);
std::optional<ObjectInstance> remove_object_entry(WorldObjects& objects, std::uint64_t id);

// True when an occupied box of any placed object overlaps the box; open or closed alike.
bool object_overlapping_box(const WorldObjects& objects, const ObjectBox& box);

struct RayHit {
    std::uint64_t id = 0;
    float distance = 0.0f;
    Cell normal{};  // the entered face; zero when the ray starts inside
    friend bool operator==(const RayHit&, const RayHit&) = default;
};

inline constexpr float RAY_MAX_ORIGIN = 15064.0f;
inline constexpr float RAY_MAX_LENGTH = 64.0f;

// The nearest solid box hit within the length, ties to the smaller id; none for a ray outside
// the world, longer than 64, or without a direction.
std::optional<RayHit> object_ray_hit(const WorldObjects& objects, Vec3 origin, Vec3 direction, float length);

// Calls f(id) for every id listed under the span's chunks (an id may come more than once).
template <typename F>
void for_each_listed(const WorldObjects& objects, const ChunkSpan& span, F&& f) {
    // A wide span walks the index instead of the keys, so its cost is bounded by what exists.
    if (span.count() > objects.by_chunk.size()) {
        for (const auto& [key, ids] : objects.by_chunk) {
            if (!span.contains(key)) continue;
            for (auto id : ids) f(id);
        }
        return;
    }
    span.for_each([&](voxel_core::ChunkPos key) {
        auto it = objects.by_chunk.find(key);
        if (it == objects.by_chunk.end()) return;
        for (auto id : it->second) f(id);
    });
}

// Calls f(const ObjectBox&) with every solid box (in the object's state) of every object whose
// whole box overlaps the query, that itself overlaps the query; strict on every axis. An object
// listed under several chunks of the query comes once for each.
template <typename F>
void objects_touching_box(const WorldObjects& objects, const ObjectBox& query, F&& f) {
    if (objects.by_id.empty()) return;
    for_each_listed(objects, box_chunk_span(query), [&](std::uint64_t id) {
        const auto it = objects.by_id.find(id);
        if (it == objects.by_id.end()) return;
        const ObjectInstance& o = it->second;
        if (!boxes_overlap(object_world_box(o), query)) return;
        for (const ObjectBox& local : object_solid_boxes(o)) {
            const ObjectBox b = object_rotate_box(o, local);
            if (boxes_overlap(b, query)) f(b);
        }
    });
}

}  // namespace game::objects
