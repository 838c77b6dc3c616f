#pragma once
// The views the fluid passes take, made over a whole fluid resource the way the fluid step and
// the fluids plugin make them, for tests that drive those passes one at a time.
#include "server/fluids/changes.hpp"
#include "server/fluids/reaches/ghost_registrations.hpp"
#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/water_bodies.hpp"

namespace fluid_test {

inline server::fluids::BlockWriteView block_writes(server::fluids::FluidSim& f) {
    return {server::fluids::ChangedCells{f.cells, f.wire, f.snapshot_stale}, f.devices, f.mass, f.openings.edit_requests,
            f.surface, f.tiles};
}

inline void reach_jobs_collect(server::fluids::FluidSim& f, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind) {
    server::fluids::reach_jobs_collect(f.table_jobs, f.bodies, f.reaches, f.cells, f.prepare.reach_time, f.now, seed, kind);
}

// Backwater opens its chunks through the generated opener over `f` and `world`.
inline void reach_jobs_upkeep(server::fluids::FluidSim& f, server::world::World* world, std::uint64_t seed,
                              voxel_core::worldgen::WorldgenKind kind, const server::fluids::RegionView& regions,
                              const server::fluids::SimLevelOf& level_of) {
    server::fluids::reach_jobs_upkeep(
        server::fluids::ReachUpkeepView{f.reaches, f.rivers, f.table_jobs, f.openings, f.cells, f.generated_chunks,
                                        f.prepare.reach_time, f.now},
        world, seed, kind, regions, level_of, server::fluids::generated_opener(f, world));
}

inline void reach_pass(server::fluids::FluidSim& f, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind) {
    server::fluids::reach_pass(server::fluids::ReachPassView{f.reaches, f.rivers, f.table_jobs, f.mass, f.bodies, f.tick}, seed,
                               kind);
}

inline void ghost_chunk_registrations(server::fluids::FluidSim& f, server::world::World& world) {
    server::fluids::ghost_chunk_registrations(
        server::fluids::RegistrationView{f.reaches, f.rivers, f.bodies, f.surface, f.cells, f.tiles}, world);
}

}  // namespace fluid_test
