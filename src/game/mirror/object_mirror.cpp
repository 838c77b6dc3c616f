/*
 * Tracks which mirrored chunks list each placed object, so that an object crossing chunk borders
 * is removed only with the last of them. chunk_sets holds the ids by chunk and counts the number
 * of sets holding each id; the two must change together. Snapshots replace a chunk's whole set,
 * while upserts and removals change one object across all its chunks.
 */
#include "game/mirror/object_mirror.hpp"

namespace game::mirror {

using protocol::world_msg::PlacedObject;

objects::ObjectInstance object_instance(const PlacedObject& r) {
    return objects::ObjectInstance{r.id, r.kind, {r.anchor.x, r.anchor.y, r.anchor.z}, r.rotation, r.state};
}

bool apply_object_snapshot(ObjectResidency& residency, voxel_core::ChunkPos chunk,
                           std::span<const PlacedObject> records, objects::WorldObjects& objects) {
    std::unordered_set<std::uint64_t> ids;
    for (const PlacedObject& r : records) {
        const objects::ObjectInstance o = object_instance(r);
        // Every record is checked before anything changes, so that a bad one late in the list
        // cannot leave half a snapshot applied.
        if (!objects::object_is_valid(o) || !objects::object_cell_span(o).contains(chunk) || !ids.insert(r.id).second) {
            return false;
        }
    }
    // The old listing is withdrawn first, or a repeated snapshot would count twice: an object in
    // two chunks goes from 2 to 1 here and back to 2 below.
    residency.unload_chunk(chunk, objects);
    for (const PlacedObject& r : records) {
        (void)objects::place_object_checked(objects, object_instance(r));
        ++residency.counts[r.id];
    }
    residency.chunk_sets[chunk] = std::move(ids);
    return true;
}

void ObjectResidency::unload_chunk(voxel_core::ChunkPos chunk, objects::WorldObjects& objects) {
    const auto set = chunk_sets.find(chunk);
    if (set == chunk_sets.end()) return;
    for (std::uint64_t id : set->second) {
        const auto count = counts.find(id);
        if (count == counts.end()) continue;
        if (count->second <= 1) {
            counts.erase(count);
            (void)objects::remove_object_entry(objects, id);
        } else {
            --count->second;
        }
    }
    chunk_sets.erase(set);
}

void ObjectResidency::remove_object(std::uint64_t id, objects::WorldObjects& objects) {
    if (const auto removed = objects::remove_object_entry(objects, id)) {
        // The removed entry's own span tells which sets may hold the id, so not every chunk has to
        // be searched.
        objects::object_cell_span(*removed).for_each([&](voxel_core::ChunkPos c) {
            if (auto it = chunk_sets.find(c); it != chunk_sets.end()) it->second.erase(id);
        });
    }
    counts.erase(id);
}

void ObjectResidency::upsert_object(const PlacedObject& record, objects::WorldObjects& objects) {
    const objects::ObjectInstance o = object_instance(record);
    if (!objects::object_is_valid(o)) return;
    const objects::ChunkSpan span = objects::object_cell_span(o);
    std::uint64_t listed = 0;
    // A chunk whose snapshot was empty still has a set and counts here; a chunk that is not
    // mirrored has none.
    span.for_each([&](voxel_core::ChunkPos c) { listed += chunk_sets.contains(c) ? 1 : 0; });
    if (listed == 0) return;
    // A moved object leaves the sets of the chunks it no longer touches; else a later unload of
    // such a chunk would remove the live object.
    if (const auto old = objects.by_id.find(o.id); old != objects.by_id.end()) {
        objects::object_cell_span(old->second).for_each([&](voxel_core::ChunkPos c) {
            if (span.contains(c)) return;
            if (auto it = chunk_sets.find(c); it != chunk_sets.end()) it->second.erase(o.id);
        });
    }
    span.for_each([&](voxel_core::ChunkPos c) {
        if (auto it = chunk_sets.find(c); it != chunk_sets.end()) it->second.insert(o.id);
    });
    // Assigned rather than added, so sending the same record again leaves the count right. An
    // object moved from chunks A and B to B and C, all mirrored, ends with 2.
    counts[o.id] = listed;
    (void)objects::place_object_checked(objects, o);
}

}  // namespace game::mirror
