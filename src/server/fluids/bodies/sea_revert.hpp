#pragma once
// Quiet materialised water goes back to the generator: every materialised sea chunk and every
// chunk column of materialised lake and river water has a revert entry that activity keeps
// touching; a key untouched for 256 fluid ticks is examined (4 a tick). Keys whose water touches
// form a component that reverts as a whole, in one tick, once every member was found quiet,
// freshly examined and holding its generated water and blocks; it leaves the fluid store, its
// mass booked as reverted and its clients sent its whole frame. A component spanning more than
// two chunk columns in x or z never reverts.
#include <cstdint>
#include <set>
#include <vector>

#include "engine/tasks.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/bodies/sea.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

inline constexpr std::uint64_t REVERT_QUIET_TICKS = 256;
inline constexpr std::size_t REVERT_BATCH = 4;

// Schedules the key for a check 256 ticks from now, as newly queued.
void sea_revert_queue(WaterBodies& bodies, RevertKey key, std::uint64_t now);
// Puts the key back on the schedule at `due`; a key without an entry gets one.
void revert_reschedule(WaterBodies& bodies, RevertKey key, std::uint64_t due);
// Activity in the chunk: its key's quiet time starts again.
void revert_touch(WaterBodies& bodies, const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated,
                  const voxel_core::fluid::FluidWorld& cells, ChunkPos chunk, std::uint64_t now);
// The chunks of the key that hold materialised water (a column's bottom first).
std::vector<ChunkPos> revert_key_chunks(const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated,
                                        const voxel_core::fluid::FluidWorld& cells, RevertKey key);
// Removes the key's entry, its schedule element, its last examination and its block checks.
void revert_key_forget(WaterBodies& bodies, SeaBlockChecks& checks, RevertKey key);

// A sea chunk's cells against its generated water: true when every cell holds exactly it.
bool sea_chunk_is_generated(const voxel_core::fluid::FluidWorld& cells, const world::World& world, ChunkPos key);

// What a reverted chunk's records live in: the published levels and frames, the stale snapshot
// marks, the step's due list, the water bodies' sea faces and resend frames, and the springs
// whose water reaches it. A view of the fluid resource: it holds references, so it is passed by
// value.
struct RetiredChunkRecords {
    FluidWire& wire;
    std::set<ChunkPos>& snapshot_stale;
    CellStepState& step;
    WaterBodies& bodies;
    DeviceRegistry& devices;
};

// The per-chunk records of a reverted chunk dropped, the chunk listed for a whole resend, its
// world entry back to generated.
void fluid_chunk_retire(RetiredChunkRecords records, world::World& world, ChunkPos key);

// The chunk columns dry lake and river chunks left the cells from by unloading (taken from
// `rivers`): where no chunk of a column holds its river water in cells any more, the river
// pieces are unlinked from it as a revert unlinks them, so that the chunks come back as the
// reaches' generated water.
void unlink_dry_columns(ReachWorld& reaches, RiverBodies& rivers, const std::set<ChunkPos>& generated,
                        const world::World& world);

// The pass, once a fluid tick after the sea pass. `changed`: chunks were stepped or the sea
// pass moved mass. `pool` runs the block checks of edited chunks (null: inline); `in_range`
// tells the chunks inside the simulation radius (empty: all).
void sea_revert(FluidSim& fluid, world::World& world, bool changed, engine::TaskPool* pool,
                const InSimRange& in_range = {});

}  // namespace server::fluids
