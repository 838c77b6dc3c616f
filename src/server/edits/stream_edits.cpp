/*
 * Copies each change record's chunk, origin and cells into a new list for the stream, leaving the
 * records untouched.
 */
#include "server/edits/stream_edits.hpp"

namespace server::edits {

std::vector<streaming::ChunkEdits> stream_edits(const ChunkChanges& changes) {
    std::vector<streaming::ChunkEdits> out;
    out.reserve(changes.records.size());
    for (const ChunkChangeRecord& r : changes.records) out.push_back(streaming::ChunkEdits{r.chunk, r.origin, r.cells});
    return out;
}

}  // namespace server::edits
