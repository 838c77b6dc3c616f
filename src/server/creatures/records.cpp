/*
 * Keeps the herd map, the id lists per region and the tombstone count in step; store_herd_record
 * begins by removing the id, so storing a herd again replaces its record even when it has changed
 * region.
 */
#include "server/creatures/records.hpp"

#include <algorithm>

namespace server::creatures {

std::optional<life::HerdRecord> remove_herd_record(HerdRecords& records, std::uint64_t id) {
    auto it = records.records.find(id);
    if (it == records.records.end()) return std::nullopt;
    life::HerdRecord r = std::move(it->second);
    records.records.erase(it);
    if (r.tombstone()) --records.tombstone_count;
    const auto region = life::creature_region_of(r);
    if (auto list = records.by_region.find(region); list != records.by_region.end()) {
        auto& ids = list->second;
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        if (ids.empty()) records.by_region.erase(list);
    }
    return r;
}

life::CreatureRegion store_herd_record(HerdRecords& records, life::HerdRecord record) {
    (void)remove_herd_record(records, record.id);
    if (record.tombstone()) ++records.tombstone_count;
    const auto region = life::creature_region_of(record);
    records.by_region[region].push_back(record.id);
    // The id is copied out first, because passing record.id beside the moved record would tie the
    // key to a value being moved from.
    const std::uint64_t id = record.id;
    records.records.emplace(id, std::move(record));
    return region;
}

}  // namespace server::creatures
