// Reading and writing the loaded chunks, and the dirty marks that saving clears.
#include "server/world/columns.hpp"

namespace server::world {

const WorldChunk* World::chunk_at(ChunkPos p) const {
    auto it = chunks.find(p);
    return it == chunks.end() ? nullptr : &it->second;
}

std::optional<voxel_core::BlockId> World::block_at(voxel_core::BlockPos p) const {
    const WorldChunk* entry = chunk_at(voxel_core::chunk_pos_of(p));
    // An entry without blocks counts as not loaded, so a caller can tell "nothing known here" from
    // a cell that holds some block.
    if (entry == nullptr || entry->chunk == nullptr) {
        return std::nullopt;
    }
    return entry->chunk->block_at(voxel_core::local_pos_of(p));
}

std::optional<voxel_core::BlockId> World::set_block(voxel_core::BlockPos p, voxel_core::BlockId id) {
    const ChunkPos cp = voxel_core::chunk_pos_of(p);
    auto it = chunks.find(cp);
    if (it == chunks.end() || it->second.chunk == nullptr) {
        return std::nullopt;
    }
    WorldChunk& entry = it->second;
    const voxel_core::LocalPos local = voxel_core::local_pos_of(p);
    const voxel_core::BlockId before = entry.chunk->block_at(local);
    // Writing the same block succeeds but leaves the stamp, the payload and the dirty mark alone,
    // so it costs neither a resend nor a save.
    if (before == id) {
        return before;
    }
    // make_chunk_mut comes first because the blocks are shared copy-on-write: whoever still holds
    // the old pointer keeps reading the old blocks.
    voxel_core::chunk_set_block(voxel_core::make_chunk_mut(entry.chunk), local, id);
    // The stamp stops at its top rather than wrap back onto an old version.
    if (entry.edit_stamp != UINT32_MAX) ++entry.edit_stamp;
    entry.edit_marks.mark(voxel_core::cell_index(local));
    entry.payload.reset();
    mark_chunk_dirty(cp);
    return before;
}

void World::mark_chunk_dirty(ChunkPos p) {
    auto it = chunks.find(p);
    if (it == chunks.end()) {
        return;
    }
    it->second.dirty = true;
    // Each marking takes a new number, which tells a save whether the chunk changed after it was
    // taken. A save taken at mark 7 followed by an edit at mark 8 reports 7, matches nothing in
    // mark_chunk_saved, and the chunk stays dirty for the next save.
    it->second.dirty_mark = ++dirty_count;
    dirty_chunks.insert(p);
    it->second.edited = true;
    it->second.clean = false;
    it->second.side_payload.reset();
    dirty_regions.insert(voxel_core::region_key_of(p));
}

void World::mark_chunk_saved(ChunkPos p, std::uint64_t dirty_mark) {
    auto it = chunks.find(p);
    if (it == chunks.end() || !it->second.dirty || it->second.dirty_mark != dirty_mark) {
        return;
    }
    it->second.dirty = false;
    dirty_chunks.erase(p);
    // Its last viewer left while it waited for this save.
    if (it->second.refs == 0) {
        unload_chunk(p);
    }
}

}  // namespace server::world
