/*
 * Builds one chunk message from the encoded payload, the generated water and the chunk's objects,
 * appends it to the caller's list and books it in the session. A single size, taken from those
 * three parts, feeds the in-flight window, the budgets and the byte totals.
 */
#include "server/streaming/chunk_frame.hpp"

#include <chrono>
#include <limits>

#include "server/streaming/chunk_payloads.hpp"
#include "server/streaming/object_records.hpp"

namespace server::streaming {

namespace {

// The chunk's generated water for its frame: none without a record, or when the fluid wire
// holds the chunk's levels (its water follows as fluid frames).
std::optional<std::vector<std::uint8_t>> generated_water_bytes(const StreamTick& tick, voxel_core::ChunkPos chunk) {
    const world::WorldChunk* entry = tick.world.chunk_at(chunk);
    if (entry == nullptr || !entry->fluid) return std::nullopt;
    if (tick.levels_held && tick.levels_held(chunk)) return std::nullopt;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes = build_fluid_frame_record(entry->fluid->water, entry->records);
    // Timing is recorded only when the tick supplies a list for it.
    if (tick.sea_encode_ms != nullptr) {
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
        tick.sea_encode_ms->push_back(static_cast<float>(ms.count()));
    }
    return bytes;
}

}  // namespace

void send_chunk_frame(StreamSession& s, const StreamTick& tick, voxel_core::ChunkPos chunk,
                      const world::ChunkPayload& payload, std::vector<WorldMsg>& out) {
    game::protocol::world_msg::Chunk frame;
    frame.pos = chunk;
    frame.payload = *payload;
    frame.water = generated_water_bytes(tick, chunk);
    frame.objects = chunk_objects(tick.objects, chunk);
    // Measured before the frame is moved into the list, since its buffers can't be relied on
    // afterwards.
    const std::uint64_t size =
        encoded_size(frame.objects) + frame.payload.size() + (frame.water ? frame.water->size() : 0);
    out.push_back(WorldMsg{std::move(frame)});

    // The same clamped value goes into the queue and the running sum, so taking the entry off
    // later can cancel it exactly.
    const auto size32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
    s.known_chunks.insert(chunk);
    s.framed_chunks.push_back(chunk);
    s.in_flight.push_back(size32);
    s.in_flight_bytes += size32;
    ++s.frames_sent;

    // Both budgets pay for the header as well, while bytes_sent counts the content alone. Nothing
    // here refuses a frame for lack of budget.
    const std::int64_t cost = packet_cost(size + FRAME_HEADER);
    s.send_budget -= cost;
    tick.bucket -= cost;

    s.bytes_sent += size;
    s.second_bytes += size32;
    s.window.add(size);
}

}  // namespace server::streaming
