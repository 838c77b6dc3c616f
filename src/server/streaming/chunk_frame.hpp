#pragma once
// One whole chunk frame to one client, and what it costs.
#include <vector>

#include "server/streaming/stream_client.hpp"

namespace server::streaming {

// Sends the chunk with the chunk's objects, books it into the window, charges both budgets
// and counts its bytes.
void send_chunk_frame(StreamSession& s, const StreamTick& tick, voxel_core::ChunkPos chunk,
                      const world::ChunkPayload& payload, std::vector<WorldMsg>& out);

}  // namespace server::streaming
