#pragma once
// What the lakes' and reaches' table jobs keep: the queued jobs, their results in job order, the
// running task and the jobs' figures.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "engine/tasks.hpp"
#include "server/fluids/state/reach_tables.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/lakes.hpp"

namespace server::fluids {

inline constexpr std::int64_t LAKE_JOB = -1;
inline constexpr std::uint64_t LAKE_JOB_SPACING = 8;

struct TableJob {
    std::int64_t tag = LAKE_JOB;  // else the number of keys of a reach batch
    voxel_core::worldgen::LakeId lake;
    std::vector<voxel_core::fluid::ReachId> keys;  // a reach batch's, in key order
    std::uint64_t enqueued = 0;
    std::uint64_t due = 0;
    bool is_lake() const { return tag == LAKE_JOB; }
};

struct LakeTableResult {
    voxel_core::worldgen::LakeId lake;
    // False for a lake without a basin shape: it gets no tables and its chunks stay generated.
    bool shaped = true;
    voxel_core::fluid::LakeShape shape;
    std::vector<std::pair<voxel_core::ChunkPos, std::vector<std::int64_t>>> chunks;
    float build_us = 0;
};

// One piece table per key of the batch, in the batch's order.
struct ReachTablesResult {
    std::vector<PieceTable> tables;
    float build_us = 0;
};

using TableJobResult = std::variant<LakeTableResult, ReachTablesResult>;

struct TableJobs {
    std::deque<TableJob> jobs;
    // One per started job, in job order: the job at position `results.size()` starts next.
    std::deque<TableJobResult> results;
    std::optional<engine::Task<TableJobResult>> running;
    // The pool the jobs run on; none: a job runs inline when it falls due.
    engine::TaskPool* pool = nullptr;
    std::uint64_t lake_due_tick = 0;
    std::uint64_t lake_tables_queued = 0;  // peak of jobs queued ahead of a new lake job
    std::chrono::nanoseconds lake_table_delay{0};
    std::chrono::nanoseconds reach_table_delay{0};
    std::uint64_t started = 0;
    std::uint64_t applied = 0;
    std::uint64_t waited = 0;      // due while their task still ran
    std::uint64_t ran_inline = 0;  // due before they were started
    std::uint64_t wait_max = 0;    // ticks from asking to applying
    // Jobs whose table was not ready when they fell due, by kind.
    std::uint64_t lake_late = 0;
    std::uint64_t reach_late = 0;
    // Lakes whose job found no basin shape: asking again gives the same answer.
    std::set<voxel_core::worldgen::LakeId> shapeless;
    // Reach batches: keys asked for and not applied yet, and the peak of that count; the tables
    // applied, their build times, and the longest wait from a batch's not-before tick.
    std::uint64_t pending_reach_keys = 0;
    std::uint64_t pending_max = 0;
    std::uint64_t reach_tables_built = 0;
    float reach_build_us_max = 0;
    double reach_build_us_total = 0;
    std::uint64_t reach_delay_max = 0;
};

}  // namespace server::fluids
