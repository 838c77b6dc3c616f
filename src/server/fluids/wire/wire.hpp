#pragma once
// The published water levels: every 8th tick the rows whose water changed become one delta
// frame per chunk against the levels last published, which are kept for the full frames and
// the level lookups.
#include <optional>
#include <set>

#include "engine/tasks.hpp"
#include "server/fluids/state/fluid_sim.hpp"

namespace server::fluids {

// More changed chunks than this go to the compute pool.
inline constexpr std::size_t INLINE_LEVEL_CHUNKS = 16;

enum class MemoryAction : std::uint8_t { None, Drop, Keep, Replace };

struct LevelResult {
    ChunkPos key;
    std::optional<std::vector<std::uint8_t>> payload;
    MemoryAction action = MemoryAction::None;
    std::unique_ptr<LevelBytes> buffer;  // for Replace
};

// The cells and the two records a change of them must reach: the wire's changed rows and the
// chunks whose save snapshot is stale. A view of the fluid resource, passed by value.
struct ChangedCells {
    voxel_core::fluid::FluidWorld& cells;
    FluidWire& wire;
    std::set<ChunkPos>& snapshot_stale;
};

// All 1024 rows of the chunk are to be compared again.
void mark_chunk_changed(FluidWire& wire, ChunkPos key);
// Moves the chunk's changed rows into the wire's marks.
void take_chunk_rows(FluidWire& wire, voxel_core::fluid::FluidWorld& cells, ChunkPos key);
// A chunk that was materialised holding no water still has published levels, all zero: without
// them a client that comes to the chunk later is sent its generated water instead.
void claim_zero_levels(const voxel_core::fluid::FluidWorld& cells, FluidWire& wire, ChunkPos key);

// One chunk's frame against its memory entry (updated in place when dense), written into `frame`'s
// memory. May run on a pool thread: it reads the store and writes only `memory`, `scratch` and
// `payload`.
LevelResult chunk_level_frame(const voxel_core::fluid::FluidWorld& store, ChunkPos key, bool keep_empty,
                              RowMask mask, LevelBytes* memory, LevelBytes& scratch, std::vector<std::uint8_t>& payload,
                              std::vector<std::uint8_t> frame);

// One build: the previous deltas dropped, this window's made from the marks, which are emptied.
void build_level_frames(FluidWire& wire, const voxel_core::fluid::FluidWorld& cells, const std::set<ChunkPos>& sea_chunks,
                        const std::set<ChunkPos>& generated_chunks, engine::TaskPool* pool);

// The full frame of a chunk from its published levels, built once a window.
const std::vector<std::uint8_t>& full_level_frame(FluidWire& wire, ChunkPos key);

}  // namespace server::fluids
