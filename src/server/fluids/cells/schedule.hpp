#pragma once
// The fluid work schedule: once a fluid tick, the stored chunks are aged and those with active
// cells or devices compete for one budget of cost units, shared fairly among the simulated
// regions; the admitted ones are the tick's due chunks. Calm and empty chunks are listed for
// compaction on the way.
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/openings.hpp"

namespace server::fluids {

inline constexpr std::uint64_t SCHEDULE_BUDGET = 9500;
inline constexpr std::uint64_t SCHEDULE_REFILL = 131072;
inline constexpr std::uint64_t MIN_CHUNK_COST = 256;
inline constexpr std::uint64_t DEVICE_COST = 1024;
inline constexpr std::uint64_t IDLE_SURCHARGE = 128;
inline constexpr std::uint32_t CALM_TICKS = 64;

// What the schedule reads and changes: its own state, the stored chunks it ages, the devices and
// tiles that compete with them, the due list it fills and the solver's flag for admitted tiles.
struct ScheduleView {
    ScheduleState& schedule;
    voxel_core::fluid::FluidWorld& cells;
    const DeviceRegistry& devices;
    const voxel_core::fluid::surface::SurfaceTiles& tiles;
    std::vector<ChunkPos>& due;
    bool& surface_changed;
};

// Fills `due`, ages every stored chunk and lists the compaction candidates.
ScheduleResult schedule_fluid_work(ScheduleView view, const RegionView& regions, const SimLevelOf& level_of);

}  // namespace server::fluids
