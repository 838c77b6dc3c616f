/*
 * Serves river flows from a map keyed by chunk column, with a second index ordered by last use.
 * Single-column lookups go through the whole-column lookup, the one place that fills, refreshes
 * and evicts. An entry's stamp must match its pair in the ordered index, so both change together.
 * Seed and kind are not part of the key, so one cache has to stay with one seed and kind.
 */
#include "server/fluids/state/flow_cache.hpp"

#include "base/numeric.hpp"
#include "voxel_core/fluid/current_field.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::fluids {

std::uint64_t pack_flow(std::int32_t x, std::int32_t z) {
    // Going through 32 unsigned bits stops a negative x from sign-extending over z: (-1, 2) packs
    // to 0x00000002FFFFFFFF.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(z)) << 32);
}

std::pair<std::int32_t, std::int32_t> unpack_flow(std::uint64_t v) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(v)), static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32))};
}

std::uint64_t RiverFlowCache::river_flow_at(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t x,
                                            std::int32_t z) {
    const std::size_t index = voxel_core::column_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(x)),
                                                       static_cast<std::uint32_t>(voxel_core::local_coord_of(z)));
    return column_flows(seed, kind, voxel_core::chunk_coord_of(x), voxel_core::chunk_coord_of(z))[index];
}

const PackedFlows& RiverFlowCache::column_flows(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                                                std::int32_t cz) {
    ++clock_;
    const std::pair<std::int32_t, std::int32_t> key{cx, cz};
    auto it = entries_.find(key);
    if (it == entries_.end() && entries_.size() >= FLOW_CACHE_COLUMNS) {
        voxel_core::fluid::fluid_check(!by_stamp_.empty(), "a full cache");
        // The set sorts by stamp first, so its first pair is the least recently used column.
        const auto oldest = by_stamp_.begin()->second;
        by_stamp_.erase(by_stamp_.begin());
        entries_.erase(oldest);
    }
    if (it != entries_.end()) {
        by_stamp_.erase({it->second.stamp, key});
        it->second.stamp = clock_;
        by_stamp_.insert({clock_, key});
        return *it->second.flows;
    }
    ++misses_;
    const auto field = voxel_core::fluid::river_current_field(seed, kind, key.first, key.second);
    auto flows = std::make_unique<PackedFlows>();
    for (std::size_t i = 0; i < flows->size(); ++i) (*flows)[i] = pack_flow((*field)[i].x, (*field)[i].z);
    // This refers to the heap array, which stays put when its pointer moves into the map.
    const PackedFlows& held = *flows;
    entries_.emplace(key, Entry{std::move(flows), clock_});
    by_stamp_.insert({clock_, key});
    return held;
}

}  // namespace server::fluids
