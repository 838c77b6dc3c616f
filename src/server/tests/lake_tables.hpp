#pragma once
// The flat-river lake's tables, built by its table job and applied at once, for tests that start
// from a ready lake.
#include <limits>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/world/columns.hpp"

namespace server_test {

inline void build_lake_tables(server::fluids::FluidSim& fluid, const server::world::World& world) {
    (void)server::fluids::lake_tables_request(fluid.table_jobs, fluid.rivers, fluid.bodies, fluid.tick, world, {4, 2, 2});
    server::fluids::table_jobs_apply(fluid.table_jobs, fluid.bodies, fluid.reaches, fluid.cells, world,
                                     std::numeric_limits<std::uint64_t>::max());
}

}  // namespace server_test
