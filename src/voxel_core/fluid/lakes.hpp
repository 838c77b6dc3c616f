#pragma once
// Lakes as reservoirs: while a lake's chunks hold no fluid cells its water is one mass figure,
// and its surface follows the mass through the lake's volume table (the mass held at each level
// index, index 0 at the rim). The level moves at most one index a step, with a hysteresis of one
// eighth of the step between two indices so that a lake on a boundary does not flicker.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core::fluid {

using worldgen::LakeId;

struct LakeShape {
    std::int32_t cell_x = 0;
    std::int32_t cell_z = 0;
    std::int32_t centre_x = 0;
    std::int32_t centre_z = 0;
    std::int32_t radius = 0;
    std::uint16_t rim = 0;   // block y of the full lake's surface
    std::int16_t depth = 0;  // blocks below the rim the basin may hold
    friend bool operator==(const LakeShape&, const LakeShape&) = default;
    bool holds_column(std::int32_t x, std::int32_t z) const;
};

// The lake of a lake-lattice cell: the flat-river world's one lake, the pit lakes of terrain-v4
// and terrain-v5, and terrain-v5's ponds (whose ids lie outside the lake lattice's range).
std::optional<LakeShape> reservoir_pond_shape(std::uint64_t seed, worldgen::WorldgenKind kind, std::int32_t x,
                                              std::int32_t z);

// One chunk's own volume table (depth + 1 entries): per level n the cells of the basin's columns
// from above the ground up to rim - n, each 4096 + 82 (rim - n - y).
using GroundOf = std::function<std::int32_t(std::int32_t x, std::int32_t z)>;
std::vector<std::int64_t> chunk_lake_volumes(const LakeShape& shape, ChunkPos chunk, const GroundOf& ground);

// The chunks of the lake's box whose table holds water, x outermost, then z, then y.
std::vector<std::pair<ChunkPos, std::vector<std::int64_t>>> lake_chunk_tables(const LakeShape& shape,
                                                                              const GroundOf& ground);

struct LakeEntry {
    std::vector<std::int64_t> volumes;  // depth + 2 entries, the last 0
    LakeShape shape;
    std::uint64_t level_index = 0;
    std::int64_t mass = 0;
    std::map<ChunkPos, std::vector<std::int64_t>> chunk_tables;  // chunks not held in cells
    // Tables of the chunks whose water fluid cells hold; a save counts their water at the level.
    std::map<ChunkPos, std::vector<std::int64_t>> held_tables;
    // The index the registered mass counted the water of chunks still in `chunk_tables` at.
    std::uint64_t counted_index = 0;
    std::int16_t level() const { return static_cast<std::int16_t>(shape.rim - static_cast<std::int64_t>(level_index)); }
};

struct LakeLevelChange {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int16_t level = 0;
    friend bool operator==(const LakeLevelChange&, const LakeLevelChange&) = default;
};

struct StoredLake {
    std::int64_t mass = 0;
    std::int64_t level_index = 0;
};

struct LakeState {
    std::map<LakeId, LakeEntry> lakes;
    std::map<LakeId, StoredLake> stored;        // saved states of lakes not registered yet
    std::vector<LakeLevelChange> pending;       // level changes not yet applied to the world
    std::vector<float> table_us;                // table build times
    std::uint64_t level_changes = 0;
    bool clamp_rebuild = false;
};

// Registers the lake from its chunks' tables; chunks held in cells contribute nothing (their
// tables are kept apart), and for
// a chunk listed twice the later table counts. A saved state is resumed (mass at least 0, index
// at most depth + 1), else the lake starts full.
void reservoir_register(LakeState& state, const LakeShape& shape,
                        std::vector<std::pair<ChunkPos, std::vector<std::int64_t>>> chunks, float build_us,
                        const std::function<bool(ChunkPos)>& held_in_cells);

// The state a save keeps of a lake: its mass with the water of its chunks held in cells counted
// at the lake's level, as if they were generated water still, and its level index. A lake
// registered from it counts those chunks at that index until they load with their cells. A
// held chunk for which `saved_dry` answers true leaves no cells in the save and comes back as
// generated water the lake must pay for: it is not counted.
StoredLake lake_saved_state(const LakeEntry& lake, const std::function<bool(ChunkPos)>& saved_dry);

// A chunk of the lake's tables that now holds its water in cells (materialised, or loaded with
// saved cells): its table leaves the lake's volumes. Returns the mass the lake's figure counted
// for it at `index`, which the caller takes from the mass; 0 when the chunk was not in the tables.
std::int64_t lake_chunk_to_cells(LakeEntry& lake, ChunkPos chunk, std::uint64_t index);

// A chunk whose cells went back to generated water: its table joins the lake's volumes again
// (the caller gives the lake the water). False when the chunk's water was not the lake's.
bool lake_chunk_from_cells(LakeEntry& lake, ChunkPos chunk);

// The index the lake's mass moves it to this step; none when it stays.
std::optional<std::uint64_t> lake_level_step(std::span<const std::int64_t> volumes, std::uint64_t index,
                                             std::int64_t mass);

// The lake's surface head in 1/4096 block.
std::int64_t lake_head_from_mass(const LakeEntry& lake);

// The lake chunks a level change queues for ghost faces: the fluid chunks of the lake's box.
std::vector<ChunkPos> lake_box_chunks(const LakeShape& shape, const std::function<bool(ChunkPos)>& is_fluid_chunk);

// Every ready lake one step towards its mass, in key order; each change is counted, queued as a
// pending level change and its lake's fluid chunks appended to `ghost_chunks`.
void lake_level_steps(LakeState& state, const std::function<bool(ChunkPos)>& is_fluid_chunk,
                      std::vector<ChunkPos>& ghost_chunks);

}  // namespace voxel_core::fluid
