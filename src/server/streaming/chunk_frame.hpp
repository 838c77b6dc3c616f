#pragma once
// One whole chunk frame to one client, and what it costs.
#include <functional>
#include <span>
#include <vector>

#include "engine/world.hpp"
#include "server/streaming/stream_client.hpp"

namespace server::streaming {

// Installed by the fluids: whether the fluid wire publishes the chunk's levels. Such a chunk's
// water reaches clients as fluid frames, so its chunk frame carries no generated water. Without
// it every chunk frame carries the chunk's generated water.
struct LevelMemoryHook {
    std::function<bool(const engine::World&, voxel_core::ChunkPos)> holds;
};

// Installed by the fluids: the chunks whose water went back to its generated state this tick.
// Every client holding one gets the whole chunk again, its generated water with it.
struct ChunkResendHook {
    std::function<std::span<const voxel_core::ChunkPos>(const engine::World&)> chunks;
};

// Sends the chunk with its generated water (unless the fluid wire holds its levels) and its
// objects, books it into the window, charges both budgets and counts its bytes.
void send_chunk_frame(StreamSession& s, const StreamTick& tick, voxel_core::ChunkPos chunk,
                      const world::ChunkPayload& payload, std::vector<WorldMsg>& out);

}  // namespace server::streaming
