#pragma once
// The world's residency bookkeeping: requests counted per chunk, the queue that hands the
// best first request to a load task, the columns whose requests share a generation context,
// and the load statistics.
#include <cstdint>
#include <vector>

#include "engine/tasks.hpp"
#include "server/world/chunk_load.hpp"

namespace server::world {

inline constexpr std::size_t MAX_LOAD_TASKS = 64;
// A chunk whose load fails this often in a row is given up until it is requested afresh.
inline constexpr std::uint8_t MAX_LOAD_ATTEMPTS = 3;

struct PendingRequest {
    std::uint16_t count = 0;   // viewers waiting for the chunk
    bool started = false;      // a load task runs for it
    std::uint32_t priority = 0;  // of the first request, for a retry
    std::uint8_t failures = 0;
};

struct QueuedRequest {
    std::uint32_t priority = 0;
    std::uint64_t sequence = 0;
    ChunkPos pos;
    // Least first: priority, then sequence, then x, y, z.
    friend constexpr auto operator<=>(const QueuedRequest&, const QueuedRequest&) = default;
};

struct ColumnUsers {
    voxel_core::worldgen::SharedPlanCell context;
    std::uint16_t count = 0;  // chunks of the column with a pending request
    bool planning = false;    // a running load may be making the column's plan
};

struct RunningLoad {
    ChunkPos pos;
    engine::Task<LoadOutcome> task;
    voxel_core::worldgen::SharedPlanCell plans;  // the cell this load was first to reach, if any
};

struct LoadStats {
    std::uint64_t loads = 0;
    double load_ms_sum = 0.0;
    std::uint64_t generated_sum = 0;
    std::uint64_t encoded_sum = 0;  // loads whose task also made the chunk's wire payload
    std::uint64_t failed = 0;     // tasks that finished without a chunk
    std::uint64_t abandoned = 0;  // requests given up after MAX_LOAD_ATTEMPTS failures
    std::uint64_t discarded = 0;  // loads that finished after their last viewer left
    // Generated loads only, in microseconds: the whole task, and the chunk's blocks within it.
    std::vector<float> task_us;
    std::vector<float> chunk_us;
};

}  // namespace server::world
