#include "server/world/chunk_changes.hpp"

#include <tuple>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace server::world {

namespace {

namespace blocks = voxel_core::blocks;

// The chunk's latest record when it has this origin, else a new one.
std::size_t record_for(ChunkChanges& changes, ChunkPos chunk, std::uint32_t origin) {
    auto it = changes.record_of_chunk.find(chunk);
    if (it != changes.record_of_chunk.end() && changes.records[it->second].origin == origin) return it->second;
    const std::size_t index = changes.records.size();
    changes.records.push_back(ChunkChangeRecord{chunk, origin, {}});
    changes.record_of_chunk[chunk] = index;
    changes.estimated_bytes += RECORD_BYTES;
    return index;
}

// A cell changed back to what it held before its first change in the record leaves the record.
void drop_undone_cell(ChunkChanges& changes, ChunkChangeRecord& record, ChunkCell key, std::size_t slot) {
    const std::size_t last = record.cells.size() - 1;
    if (slot != last) {
        record.cells[slot] = record.cells[last];
        changes.cell_index[ChunkCell{record.chunk, record.cells[slot].cell}].slot = slot;
    }
    record.cells.pop_back();
    changes.cell_index.erase(key);
    changes.estimated_bytes -= CELL_BYTES;
}

void record_cell(ChunkChanges& changes, std::size_t r, ChunkCell key, BlockId before, BlockId after) {
    ChunkChangeRecord& record = changes.records[r];
    auto it = changes.cell_index.find(key);
    if (it != changes.cell_index.end() && it->second.record == r) {
        if (after == it->second.first_block) {
            drop_undone_cell(changes, record, key, it->second.slot);
        } else {
            record.cells[it->second.slot].kind = after;
        }
        return;
    }
    changes.cell_index[key] = CellEntry{r, record.cells.size(), before};
    record.cells.push_back(CellChange{key.cell, after});
    changes.estimated_bytes += CELL_BYTES;
}

// Player edits and the world's systems open a cell whose support must then be searched; the
// destruction systems search their own.
bool needs_support_search(BlockId before, BlockId after, std::uint32_t origin) {
    const bool origin_searches = origin == ORIGIN_EDIT || origin >= ORIGIN_SYSTEMS;
    return origin_searches && voxel_core::block_is_solid(before) && after < voxel_core::BLOCK_KIND_COUNT &&
           !voxel_core::block_is_solid(after);
}

bool is_special(BlockId block) { return block == blocks::RUBBLE || block == blocks::TNT_LIT || block == blocks::FIRE; }

}  // namespace

BlockPos support_region(BlockPos p) {
    return {base::floor_div(p.x, 4), base::floor_div(p.y, 4), base::floor_div(p.z, 4)};
}

bool SupportOrder::operator()(const BlockPos& a, const BlockPos& b) const {
    return std::tuple{support_region(a), a} < std::tuple{support_region(b), b};
}

void cell_set_insert(CellSet& set, BlockPos cell) {
    if (set.cells.insert(cell).second) ++set.count;
}

void ChunkChanges::clear() {
    CellSet kept = std::move(support_cells);
    const std::optional<BlockPos> cursor = support_cursor;
    *this = ChunkChanges{};
    support_cells = std::move(kept);
    support_cursor = cursor;
}

void apply_block_edit(world::World& world, ChunkChanges& changes, BlockPos cell, BlockId block, std::uint32_t origin) {
    const std::optional<BlockId> before = world.block_at(cell);
    if (!before || *before == block) return;
    // The fluid world's warning of the coming write belongs here once the fluids exist.
    if (!world.set_block(cell, block)) return;

    const ChunkPos chunk = voxel_core::chunk_pos_of(cell);
    const auto index = static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(cell)));
    record_cell(changes, record_for(changes, chunk, origin), ChunkCell{chunk, index}, *before, block);
    changes.changed_cells.push_back(cell);
    if (needs_support_search(*before, block, origin)) cell_set_insert(changes.support_cells, cell);
    if (is_special(block)) changes.placed_specials.push_back(PlacedSpecial{cell, block, origin});
    if (block == blocks::FIRE) ++changes.fires_placed;
    if (voxel_core::block_is_solid(*before) != voxel_core::block_is_solid(block)) {
        changes.solidity_edits.push_back(SolidityEdit{cell, voxel_core::block_is_solid(block)});
    }
    // The fluid world's solid cells and its springs and drains follow here once the fluids exist.
}

}  // namespace server::world
