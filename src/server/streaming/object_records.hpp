#pragma once
// Placed objects as the wire carries them, and the sizes the stream charges for them.
#include <cstdint>
#include <span>
#include <vector>

#include "game/objects/world_objects.hpp"
#include "game/protocol/world_msg.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::streaming {

game::protocol::world_msg::PlacedObject placed_object(const game::objects::ObjectInstance& o);

// The objects the chunk's object index lists, in index order.
std::vector<game::protocol::world_msg::PlacedObject> chunk_objects(const game::objects::WorldObjects& objects,
                                                                    voxel_core::ChunkPos chunk);

// Encoded size of a list of records, its length included.
std::uint64_t encoded_size(std::span<const game::protocol::world_msg::PlacedObject> records);
std::uint64_t encoded_size(std::span<const std::uint64_t> ids);

// Some chunk the object's cells cover is held by the client.
bool object_in_known_chunk(const game::objects::ObjectInstance& o, const ChunkSet& known);

}  // namespace server::streaming
