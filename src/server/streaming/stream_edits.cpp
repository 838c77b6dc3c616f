/*
 * Copies the tick's chunk change records into stream entries, with the origin of each as its seq.
 */
#include "server/streaming/stream_edits.hpp"

namespace server::streaming {

std::vector<ChunkEdits> stream_edits(const world::ChunkChanges& changes) {
    std::vector<ChunkEdits> out;
    out.reserve(changes.records.size());
    for (const world::ChunkChangeRecord& r : changes.records) out.push_back(ChunkEdits{r.chunk, r.origin, r.cells});
    return out;
}

}  // namespace server::streaming
