#pragma once
// The one write path for blocks of the running world, and the tick's record of what it wrote:
// per chunk and origin the changed cells for the clients, every written cell for the systems
// that react to edits, the cells whose support must be searched and the fire, lit TNT and
// rubble placed. Emptied at the start of every tick, read by the systems after the writers.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "game/protocol/world_msg.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/chunk.hpp"

namespace server::world {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// Write causes; other values name a debris body or an impact.
inline constexpr std::uint32_t ORIGIN_EDIT = 0;
inline constexpr std::uint32_t ORIGIN_SYSTEMS = 0xFFFFFF00;  // this and above: the world's own systems
inline constexpr std::uint32_t ORIGIN_BLAST_CELLS = 0xFFFFFF01;
inline constexpr std::uint32_t ORIGIN_IMPACT = 0xFFFFFF02;
inline constexpr std::uint32_t ORIGIN_CANNON = 0xFFFFFF03;
inline constexpr std::uint32_t ORIGIN_BURNING = 0xFFFFFF04;
inline constexpr std::uint32_t ORIGIN_RUBBLE_CLEARING = 0xFFFFFF05;
inline constexpr std::uint32_t ORIGIN_FIRE_SPREAD = 0xFFFFFF06;

inline constexpr std::uint64_t RECORD_BYTES = 16;
inline constexpr std::uint64_t CELL_BYTES = 6;

using CellChange = game::protocol::world_msg::BlockChange;  // cell index x + z*32 + y*1024, block

struct ChunkChangeRecord {
    ChunkPos chunk;
    std::uint32_t origin = 0;
    std::vector<CellChange> cells;
};

struct ChunkCell {
    ChunkPos chunk;
    std::uint16_t cell = 0;
    friend constexpr bool operator==(const ChunkCell&, const ChunkCell&) = default;
};

struct ChunkCellHash {
    std::size_t operator()(const ChunkCell& k) const noexcept {
        return voxel_core::ChunkPosHash{}(k.chunk) ^ (std::size_t{k.cell} * 0x9E3779B97F4A7C15ULL);
    }
};

// Where a cell's latest change sits, and what the cell held before its first change there.
struct CellEntry {
    std::size_t record = 0;
    std::size_t slot = 0;
    BlockId first_block = 0;
};

// The 4-cube region of a cell.
BlockPos support_region(BlockPos p);

// Ordered by the 4-cube a cell lies in, then by the cell, so that neighbours are searched together.
struct SupportOrder {
    bool operator()(const BlockPos& a, const BlockPos& b) const;
};

struct CellSet {
    std::set<BlockPos, SupportOrder> cells;
    std::size_t count = 0;
};

// Inserts the cell unless it is there already.
void cell_set_insert(CellSet& set, BlockPos cell);

struct PlacedSpecial {
    BlockPos cell;
    BlockId block = 0;
    std::uint32_t origin = 0;
    bool dev = false;  // written by a developer edit: a lit fuse then burns longer
};

// A write that changed whether the cell is solid.
struct SolidityEdit {
    BlockPos cell;
    bool closed = false;
};

struct ChunkChanges {
    std::vector<ChunkChangeRecord> records;
    std::map<ChunkPos, std::size_t> record_of_chunk;  // the chunk's latest record
    std::unordered_map<ChunkCell, CellEntry, ChunkCellHash> cell_index;
    std::vector<BlockPos> changed_cells;  // one per write, in order
    std::vector<PlacedSpecial> placed_specials;
    std::vector<BlockPos> pours;  // accepted pours, for the fluid world
    std::vector<SolidityEdit> solidity_edits;  // writes that opened or closed a cell, in order
    // The cells whose support must be searched and the 4-cube region served last: both wait
    // across ticks until the structural check has served them.
    CellSet support_cells;
    std::optional<BlockPos> support_cursor;
    std::uint64_t estimated_bytes = 0;
    std::uint64_t fires_placed = 0;

    // Starts the tick's record; the support cells and their cursor are kept.
    void clear();
};

// Writes the block with its origin: nothing when the chunk is not loaded or the cell already
// holds it. The chunk is written copy-on-write, its wire payload dropped, its edit stamp
// raised and it is marked for saving; the change is recorded in `changes`.
void apply_block_edit(world::World& world, ChunkChanges& changes, BlockPos cell, BlockId block, std::uint32_t origin);

}  // namespace server::world
