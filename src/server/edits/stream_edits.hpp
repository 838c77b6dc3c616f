#pragma once
// The tick's block changes in the form the world stream sends them to every holder of a chunk.
#include <vector>

#include "server/edits/chunk_changes.hpp"
#include "server/streaming/stream_client.hpp"

namespace server::edits {

// One entry per record, in record order, carrying the record's origin.
std::vector<streaming::ChunkEdits> stream_edits(const ChunkChanges& changes);

}  // namespace server::edits
