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

// Fills `due`, ages every stored chunk and lists the compaction candidates.
ScheduleResult schedule_fluid_work(FluidSim& fluid, const RegionView& regions, const SimLevelOf& level_of);

}  // namespace server::fluids
