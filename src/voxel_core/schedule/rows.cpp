/*
 * Turns a chunk's waiting items into rows with due ticks relative to now, and puts such rows back
 * into a schedule against its own now. Credit earned during a pause is added to the row when it is
 * written. Restoring into a chunk that is not yet paused starts the pause afresh, so the time
 * already credited is not counted twice.
 */
#include "voxel_core/schedule/rows.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace voxel_core::schedule {

void schedule_rows_of_chunk(const Schedule& schedule, ChunkPos chunk, std::uint64_t now,
                            std::vector<ScheduleRow>& out) {
    auto it = schedule.chunks.find(chunk);
    if (it == schedule.chunks.end()) {
        return;
    }
    const ScheduleChunk& e = it->second;
    const std::size_t first = out.size();
    for (const auto& [key, due] : e.items) {
        std::uint64_t credit = 0;
        if (auto c = e.credit.find(key); c != e.credit.end()) {
            credit = c->second;
        }
        if (e.paused) {
            // Credit runs from the later of the due tick and the start of the pause: due 100,
            // paused at 120 and now 150 add 30. An item not yet due earns none.
            const std::uint64_t start = std::max(due, e.paused_since);
            if (now >= start) {
                credit = fluid::sat_add(credit, now - start);
            }
        }
        // Unsigned difference read as signed, then narrowed with saturation.
        std::int64_t offset = 0;
        if (due >= now) {
            const std::uint64_t ahead = due - now;
            offset = ahead > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                         ? std::numeric_limits<std::int32_t>::max()
                         : static_cast<std::int64_t>(ahead);
        } else {
            const std::uint64_t behind = now - due;
            // Exactly 2147483648 is let through, since its negative is the lowest i32.
            offset = behind > 2147483648ULL ? std::numeric_limits<std::int32_t>::min()
                                            : -static_cast<std::int64_t>(behind);
        }
        out.push_back({static_cast<std::int32_t>(offset),
                       static_cast<std::uint32_t>(std::min<std::uint64_t>(credit, 4294967295ULL)), key.cell, key.kind,
                       static_cast<std::uint8_t>(e.paused ? 1 : 0)});
    }
    // Only the rows added by this call are sorted; what out held before stays in place.
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                     [](const ScheduleRow& a, const ScheduleRow& b) {
                         return std::tie(a.label, a.group) < std::tie(b.label, b.group);
                     });
}

void schedule_restore_rows(Schedule& schedule, ChunkPos chunk, std::uint64_t now, std::span<const ScheduleRow> rows) {
    // One held row pauses the whole chunk, because the pause belongs to the entry and not to an
    // item.
    const bool any_held = std::any_of(rows.begin(), rows.end(), [](const ScheduleRow& r) { return r.mode == 1; });
    if (any_held) {
        ScheduleChunk& e = schedule.entry(chunk);
        if (!e.paused) {
            // Items already waiting here join the paused count only on the change to paused.
            for (const auto& [key, due] : e.items) {
                ++schedule.paused_items[key.kind];
            }
            e.paused = true;
            e.paused_since = now;
            e.state = ChunkArm::Idle;
        }
    }
    for (const ScheduleRow& r : rows) {
        if (r.group >= DUE_KINDS) {
            continue;
        }
        std::uint64_t due = 0;
        if (r.offset >= 0) {
            due = fluid::sat_add(now, static_cast<std::uint64_t>(r.offset));
        } else {
            // Widening before the negation keeps the lowest i32 from overflowing. A due tick that
            // would fall before 0 becomes 0, as with now 30 and offset -50.
            const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(r.offset));
            due = now > back ? now - back : 0;
        }
        schedule.push_credited(chunk, r.label, static_cast<DueItemKind>(r.group), due, r.credit);
    }
}

}  // namespace voxel_core::schedule
