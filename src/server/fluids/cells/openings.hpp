#pragma once
// Chunk openings within the tick's budgets: closed chunks that water can enter are opened from
// their blocks by the open-water class (8 a tick, edit requests first, then nearest and longest
// waiting); held block edits are granted by the held-edits class out of the shared opening budget;
// deferred openings use what is left.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "server/fluids/state/fluid_sim.hpp"

namespace server::fluids {

// Distance in chunk columns to the nearest anchor, and that anchor's index.
struct SimLevel {
    std::uint32_t distance = 0;
    std::uint32_t anchor = 0;
};
using SimLevelOf = std::function<SimLevel(ChunkPos)>;

// What the openings read of the simulation regions.
struct RegionView {
    bool enabled = false;
    std::uint32_t radius = 0;
    std::span<const std::uint32_t> labels;  // one per anchor
};

// The waiting closed chunks ranked and the picked ones opened from their blocks: the pending set's
// rest, this tick's open candidates and the edit requests join the wait list first.
void open_water(OpeningState& openings, voxel_core::fluid::FluidWorld& cells, std::uint64_t now,
                const voxel_core::fluid::FluidWorldChunks& world, const RegionView& regions, const SimLevelOf& level_of);

// Grants held edits out of the opening budget; the granted ids end up in `held_grants`.
void grant_held_edits(OpeningState& openings, const RegionView& regions, const SimLevelOf& level_of);

// Opens one chunk for a request (the generated-water opening belongs to the water bodies, which
// bind the states it changes): true when it opened. It lowers the opening budget for every
// generated opening it makes.
using ChunkOpener = std::function<bool(ChunkPos, std::optional<BlockPos>)>;

// Opens through `open`; a cell that opened a chunk of generated water is booked for its column's
// ownership, so that the tile upkeep hands the columns beside it back to the cells after the
// chunk's tile was scanned.
bool open_chunk_with_cell(OpeningState& openings, const std::set<ChunkPos>& generated_chunks, ChunkPos key,
                          std::optional<BlockPos> cell, const ChunkOpener& open);

// Opens at once while grants stay below the budget, else queues the opening (once per chunk;
// a later request with a cell waits as a spill request).
void open_or_defer_chunk(OpeningState& openings, const std::set<ChunkPos>& generated_chunks, ChunkPos key,
                         std::optional<BlockPos> cell, const ChunkOpener& open);

// Carries out deferred openings, oldest first, while grants stay below the opening budget.
void run_deferred_openings(OpeningState& openings, voxel_core::fluid::FluidWorld& cells,
                           const std::set<ChunkPos>& generated_chunks, const ChunkOpener& open);

}  // namespace server::fluids
