#pragma once
// The tick's block changes in the form the world stream sends them to every holder of a chunk.
#include <vector>

#include "server/streaming/stream_client.hpp"
#include "server/world/chunk_changes.hpp"

namespace server::streaming {

// One entry per record, in record order, carrying the record's origin.
std::vector<ChunkEdits> stream_edits(const world::ChunkChanges& changes);

}  // namespace server::streaming
