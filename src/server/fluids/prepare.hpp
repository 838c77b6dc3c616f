#pragma once
// The phases of the fluid prepare pass that keep the chunk set in step with the world and open
// closed chunks: unloads, wall refreshes, the face links that find where water can leave a fluid
// chunk, immediate opens beside flood chunks, spills, generated-water openings; then the woken
// chunks, sources and sinks, and the pass's accounts.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/openings.hpp"
#include "server/fluids/cells/schedule.hpp"
#include "server/fluids/wire/wire.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// Drops a fluid chunk: its owned columns go back to the cells, its water is booked as unloaded,
// its face neighbours examine all their faces again, and a chunk a spring's water reaches waits
// to be opened once it is back.
void fluid_chunk_unload(FluidSim& fluid, ChunkPos key);

// Every fluid chunk whose chunk left the world is dropped.
void unload_missing_chunks(FluidSim& fluid, const voxel_core::fluid::FluidWorldChunks& world);

// The chunks queued for a wall refresh take their chunk's walls again.
void refresh_walls(voxel_core::fluid::FluidWorld& cells, PrepareState& prepare, const voxel_core::fluid::FluidWorldChunks& world);

// What the face links and the generated openings read of the chunk set, and the two states they
// list what they find in.
struct LinkView {
    const voxel_core::fluid::FluidWorld& cells;
    const std::set<ChunkPos>& sea_chunks;
    const std::set<ChunkPos>& generated_chunks;
    PrepareState& prepare;
    OpeningState& openings;
};

// Examines the unsettled faces of every fluid chunk: closed neighbours water can enter become open
// candidates (immediate opens beside flood chunks), generated water becomes generated openings,
// faces towards water handled by the water bodies become ghost faces (`ghost_faces`).
void face_links(LinkView links, std::vector<SeaFace>& ghost_faces, const voxel_core::fluid::FluidWorldChunks& world,
                const RegionView& regions, const SimLevelOf& level_of);

// The closed neighbours of flood chunks, opened without a budget.
void open_immediate(voxel_core::fluid::FluidWorld& cells, PrepareState& prepare, const voxel_core::fluid::FluidWorldChunks& world);

// 2: the chunk has a fluid chunk, is not loaded or holds no generated water; else 1 for sea, 0 for
// lake or river water.
std::uint8_t chunk_open_state(const voxel_core::fluid::FluidWorld& cells, const voxel_core::fluid::FluidWorldChunks& world, ChunkPos key);


// Spills whose chunk opened are woken; those still waiting for their chunk are kept.
void apply_spill_requests(OpeningState& openings, voxel_core::fluid::FluidWorld& cells, RiverBodies& rivers,
                          const std::set<ChunkPos>& generated);

// The generated openings ranked by the sea class and opened within what is left of the opening
// budget.
void open_generated(LinkView links, const RiverBodies& rivers, const voxel_core::fluid::FluidWorldChunks& world,
                    const RegionView& regions, const SimLevelOf& level_of, const ChunkOpener& open);

// The neighbour cells across the faces a device moved water through go on the wake list; the
// result is the sum of the positive flows.
std::uint64_t wake_flow_faces(PrepareState& prepare, BlockPos cell, const std::array<std::int32_t, 6>& flows);

// What the devices' step changes: the registry's due lists, the cells and their marks, the
// accounts of what the devices moved, and the prepare pass's wake list.
struct DeviceStepView {
    DeviceRegistry& devices;
    ChangedCells out;
    MassAccounts& mass;
    PrepareState& prepare;
};

// The springs and drains of the chunks stepped this tick (`due`) act; a device with a neighbour
// beyond the simulation radius waits. The chunks they changed are marked.
void step_sources_and_sinks(DeviceStepView view, std::span<const ChunkPos> due, const RegionView& regions,
                            const SimLevelOf& level_of);

// The stepped chunks and their unsealed face neighbours are reset to awake; the compact ones among
// them are listed (sorted, once each) to be expanded before the cell step.
void collect_woken_chunks(voxel_core::fluid::FluidWorld& cells, CellStepState& step, std::vector<ChunkPos>& woken);

// The tick's chunk and tile schedule, with its summary.
BridgeSummary surface_bridge(ScheduleView view, const RegionView& regions, const SimLevelOf& level_of);

// The summary into the pass's statistics, at tick `now` with the cells' chunk count.
void fold_bridge_summary(PrepareState& prepare, const voxel_core::fluid::FluidWorld& cells, std::uint64_t now,
                         const BridgeSummary& s);

// The call's wall time less reach and surface time, 0 when those exceed it.
Duration prepare_time_of(Duration wall, Duration reach, Duration surface);

Duration duration_of(std::chrono::steady_clock::duration d);

}  // namespace server::fluids
