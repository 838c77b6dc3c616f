/*
 * Builds wire records from world objects and answers how large a list of them is on the wire.
 * Sizes come from running the codec into a scratch buffer, so they follow the encoding with no
 * separate formula.
 */
#include "server/streaming/object_records.hpp"

#include "game/objects/object_geometry.hpp"
#include "game/protocol/wire.hpp"

namespace server::streaming {

using game::protocol::world_msg::PlacedObject;

PlacedObject placed_object(const game::objects::ObjectInstance& o) {
    return PlacedObject{o.id, o.kind, {o.anchor[0], o.anchor[1], o.anchor[2]}, o.rotation, o.state};
}

std::vector<PlacedObject> chunk_objects(const game::objects::WorldObjects& objects, voxel_core::ChunkPos chunk) {
    std::vector<PlacedObject> out;
    auto listed = objects.by_chunk.find(chunk);
    if (listed == objects.by_chunk.end()) return out;
    out.reserve(listed->second.size());
    for (std::uint64_t id : listed->second) {
        // An id the index lists but by_id lacks is skipped, so the result can be shorter than the
        // index.
        if (auto it = objects.by_id.find(id); it != objects.by_id.end()) out.push_back(placed_object(it->second));
    }
    return out;
}

std::uint64_t encoded_size(std::span<const PlacedObject> records) {
    game::protocol::Bytes scratch;
    game::protocol::Writer w(scratch);
    w.length(records.size());
    for (const PlacedObject& r : records) game::protocol::Codec<PlacedObject>::put(w, r);
    return scratch.size();
}

std::uint64_t encoded_size(std::span<const std::uint64_t> ids) {
    game::protocol::Bytes scratch;
    game::protocol::Writer w(scratch);
    w.length(ids.size());
    for (std::uint64_t id : ids) w.u64(id);
    return scratch.size();
}

bool object_in_known_chunk(const game::objects::ObjectInstance& o, const ChunkSet& known) {
    if (known.empty()) return false;
    bool found = false;
    // The walk has no early exit; after the first hit, found only short-circuits the remaining set
    // lookups.
    game::objects::object_cell_span(o).for_each([&](voxel_core::ChunkPos c) { found = found || known.contains(c); });
    return found;
}

}  // namespace server::streaming
