#pragma once
// A lake's chunk tables and a river piece's table cost milliseconds of the generator, too much
// for the tick: the first chunk that needs a lake without tables queues a job for it, reaches
// that wait for their piece tables queue batches of at most 16 keys, and all of them run one at a
// time on the async pool in the order asked for. Each job is applied (the lake registered, the
// reaches given their tables) when it falls due, lake jobs 8 ticks apart. A job due before its
// task finished is waited for, one never started is run inline: never twice. Chunks that waited
// for a lake's tables materialise once they exist.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "engine/tasks.hpp"
#include "server/fluids/state/bodies_state.hpp"
#include "server/fluids/state/reach_tables.hpp"
#include "server/fluids/state/reaches.hpp"
#include "server/fluids/state/table_jobs_state.hpp"
#include "server/fluids/state/rivers_state.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/lakes.hpp"

namespace server::world {
class World;
}

namespace voxel_core::fluid {
class FluidWorld;
}

namespace server::fluids {

struct FluidSim;

// Whether a chunk's lakes all have their tables: a job is queued, from `now`, for each lake that
// has none and none queued yet; never once a lake of the chunk has no basin shape.
enum class LakeTables : std::uint8_t { Ready, Waiting, Never };
LakeTables lake_tables_ask(TableJobs& jobs, const WaterBodies& bodies, std::uint64_t now, const world::World& world,
                           voxel_core::ChunkPos chunk);

// Asks for the tables of every lake of the chunk: true when they all exist; else the chunk
// waits (listed once on the rivers' `waiting_chunks`, with the origin that asked) and a job is
// queued for each lake that has none queued yet, from `now`.
bool lake_tables_request(TableJobs& jobs, RiverBodies& rivers, const WaterBodies& bodies, std::uint64_t now,
                         const world::World& world, voxel_core::ChunkPos chunk,
                         std::optional<voxel_core::BlockPos> origin = std::nullopt);

// The cell whose opening asked for a waiting chunk: it is woken once the chunk materialised, as
// it would have been had the water been there at once. Nothing for a chunk that is not waiting.
void waiting_chunk_origin(RiverBodies& rivers, voxel_core::ChunkPos chunk, voxel_core::BlockPos origin);

// A chunk one of whose lakes has no basin shape: it never materialises, so it waits for nothing.
bool lake_shapeless(const TableJobs& jobs, const world::World& world, voxel_core::ChunkPos chunk);

// Queues the keys (sorted, each once) in batches of at most REACH_TABLE_BATCH, from `enqueued`
// and due at `due`.
void reach_tables_request(TableJobs& jobs, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                          std::vector<voxel_core::fluid::ReachId> keys, std::uint64_t enqueued, std::uint64_t due);

// The due tick of the queued batch that lists each key, for a save.
std::map<voxel_core::fluid::ReachId, std::uint64_t> reach_jobs_due(const TableJobs& jobs);

// Starts the next job on the pool unless a job task is running or every job has its result.
void table_jobs_start_next(TableJobs& jobs, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind);

// The job body: the lake's shape and its chunk tables, or the batch's piece tables, from the
// generator.
TableJobResult table_job_run(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, const TableJob& job,
                             std::chrono::nanoseconds delay);

// Collects finished tasks, then applies every job due at `now`, in queue order: a lake job
// registers its lake, a reach batch gives its pending reaches their tables. Returns the time the
// reach batches took. The lakes go into `bodies` (their boxes told which chunks hold cells), the
// tables to `reaches`.
std::chrono::nanoseconds table_jobs_apply(TableJobs& jobs, WaterBodies& bodies, ReachWorld& reaches,
                                          const voxel_core::fluid::FluidWorld& cells, std::uint64_t seed,
                                          voxel_core::worldgen::WorldgenKind kind, std::uint64_t now);
void table_jobs_apply(TableJobs& jobs, WaterBodies& bodies, ReachWorld& reaches, const voxel_core::fluid::FluidWorld& cells,
                      const world::World& world, std::uint64_t now);

// While the simulation stands no fluid tick applies the jobs: the ones whose task has finished
// are applied as they would be, in queue order from the head, whatever their due tick; none is
// waited for or built here. The next job then starts on the pool.
void table_jobs_take_built(TableJobs& jobs, WaterBodies& bodies, ReachWorld& reaches,
                           const voxel_core::fluid::FluidWorld& cells, std::uint64_t seed,
                           voxel_core::worldgen::WorldgenKind kind, std::uint64_t now);



}  // namespace server::fluids
