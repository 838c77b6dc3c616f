#pragma once
// Stored herds in memory: records by herd id, indexed by the 128-block creature region of each
// record's position. Records enter and leave only through store and remove.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "life/herd_record.hpp"

namespace server::creatures {

struct HerdRecords {
    std::vector<life::CreatureRegion> pending;
    std::unordered_map<std::uint64_t, life::HerdRecord> records;
    std::map<life::CreatureRegion, std::vector<std::uint64_t>> by_region;
    std::uint64_t tombstone_count = 0;
};

std::optional<life::HerdRecord> remove_herd_record(HerdRecords& records, std::uint64_t id);
life::CreatureRegion store_herd_record(HerdRecords& records, life::HerdRecord record);

// What the creature metrics count.
struct CreatureStats {
    std::uint64_t materialised = 0;
    std::uint64_t folded = 0;
    std::uint64_t cells_computed = 0;
    std::uint64_t stored = 0;
    std::uint64_t stored_live = 0;  // stored records that are not tombstones
    std::size_t queue_peak = 0;
    std::uint64_t spawn_task_failures = 0;
    std::uint64_t thinks = 0;
    std::array<std::uint64_t, 64> think_wait{};  // admitted thinks by ticks late, the last bucket 63 and more
    float stretch_max = 0.0f;                    // the worst (lateness + interval) / interval
    std::uint64_t motor_steps = 0;
    std::uint64_t rays = 0;
    std::uint64_t acts[2][8] = {};
    std::uint64_t shown = 0, reveals = 0, hides = 0;
    std::uint64_t bytes = 0;  // creature view bytes sent, over all clients
    float factor_min = 1.0f;  // the smallest view factor of a view that showed a creature
};

}  // namespace server::creatures
