#include "server/streaming/chunk_frame.hpp"

#include <limits>

#include "server/streaming/object_records.hpp"

namespace server::streaming {

void send_chunk_frame(StreamSession& s, const StreamTick& tick, voxel_core::ChunkPos chunk,
                      const world::ChunkPayload& payload, std::vector<WorldMsg>& out) {
    game::protocol::world_msg::Chunk frame;
    frame.pos = chunk;
    frame.payload = *payload;
    frame.objects = chunk_objects(tick.objects, chunk);
    const std::uint64_t size = encoded_size(frame.objects) + frame.payload.size();
    out.push_back(WorldMsg{std::move(frame)});

    const auto size32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
    s.known_chunks.insert(chunk);
    s.in_flight.push_back(size32);
    s.in_flight_bytes += size32;
    ++s.frames_sent;

    const std::int64_t cost = packet_cost(size + FRAME_HEADER);
    s.send_budget -= cost;
    tick.bucket -= cost;

    s.bytes_sent += size;
    s.second_bytes += size32;
    s.window.add(size);
}

}  // namespace server::streaming
