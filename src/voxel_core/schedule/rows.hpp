#pragma once
// A chunk's waiting items as rows relative to the current tick, so that waiting times and
// accumulated credit survive a save and a restart.
#include <cstdint>
#include <span>
#include <vector>

#include "voxel_core/schedule/schedule.hpp"

namespace voxel_core::schedule {

struct ScheduleRow {
    std::int32_t offset = 0;   // due tick minus the current tick, saturated
    std::uint32_t credit = 0;  // saturated
    std::uint16_t label = 0;   // the item's cell
    std::uint8_t group = 0;    // the item's kind
    std::uint8_t mode = 0;     // 1 when the chunk entry was held (paused) and accruing credit
    friend bool operator==(const ScheduleRow&, const ScheduleRow&) = default;
};

// Appends one row per waiting item of the chunk, sorted by (label, group).
void schedule_rows_of_chunk(const Schedule& schedule, ChunkPos chunk, std::uint64_t now,
                            std::vector<ScheduleRow>& out);

void schedule_restore_rows(Schedule& schedule, ChunkPos chunk, std::uint64_t now, std::span<const ScheduleRow> rows);

}  // namespace voxel_core::schedule
