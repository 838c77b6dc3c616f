#pragma once
// The `fluid` section of the metrics report: the mass accounts and the step's figures.
#include <cstdint>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "server/fluids/state/fluid_sim.hpp"

namespace server::fluids {

// Sums over every fluid chunk: the mass, the wet cells (mass above 0) and the chunks with a wet
// cell; a compact chunk counts by its stored cells.
struct FluidTotals {
    std::uint64_t mass = 0;
    std::uint64_t wet_cells = 0;
    std::uint64_t wet_chunks = 0;
};
FluidTotals fluid_totals(const voxel_core::fluid::FluidWorld& cells);

// The fluid world's own figures; a figure nothing measures is null.
base::json::Value fluid_section(const FluidSim& fluid);
// {"compact", "dense", "settled", "settled_bytes_mean"}: the stores by form, and the mean bytes a
// settled chunk's records hold.
base::json::Value fluid_memory_section(const voxel_core::fluid::FluidWorld& cells);
// {"compacted", "decoded", "freed", "waiting_max"} of the compaction.
base::json::Value fluid_compaction_section(const CompactionState& compaction);

// The section with "mem" and "compact" added; null when the world has no fluid resource.
base::json::Value fluid_metrics_json(const engine::World& world);

}  // namespace server::fluids
