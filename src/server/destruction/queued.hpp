#pragma once
// The destruction work that waits against cells, gathered per chunk for the chunk's saved record
// and handed back when the chunk is read again: queued breaks, the blocks whose support must be
// checked again (1), and the cells of searches still running or not yet started (2).
#include <cstdint>
#include <map>

#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/queued_edits.hpp"
#include "voxel_core/schedule/drr.hpp"

namespace server::destruction {

inline constexpr std::uint8_t MARK_RECHECK = 1;
inline constexpr std::uint8_t MARK_SEARCH = 2;

using ChunkLists = std::map<voxel_core::ChunkPos, voxel_core::fluid::QueuedLists>;

// Adds the breaks and marked cells of every chunk to `out` (times relative to `now`), then
// orders each record's breaks by cell and its marks by (cell, mark) without repeats.
void collect_destruction_work(const engine::World& world, std::uint64_t now, ChunkLists& out);

// Orders a record's marks by (cell, mark) without repeats and keeps at most the record's limit.
void order_marks(voxel_core::fluid::QueuedLists& lists);

// Puts a loaded chunk's breaks back into the queue and its marks into the structural state.
void restore_destruction_work(engine::World& world, voxel_core::ChunkPos chunk,
                              const voxel_core::fluid::QueuedLists& lists, std::uint64_t now);

}  // namespace server::destruction
