#pragma once
// The steady river flow of generated rivers, per world column, from a bounded cache of whole
// chunk columns: a miss computes the chunk column's field once, and past 1024 chunk columns the
// least recently used one makes room.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace server::fluids {

inline constexpr std::size_t FLOW_CACHE_COLUMNS = 1024;

// Low half: the flow across the column's +x face; high half: across its +z face (both i32).
using PackedFlows = std::array<std::uint64_t, voxel_core::CHUNK_COLUMNS>;

std::uint64_t pack_flow(std::int32_t x, std::int32_t z);
std::pair<std::int32_t, std::int32_t> unpack_flow(std::uint64_t v);

class RiverFlowCache {
public:
    // The packed flow of world column (x, z).
    std::uint64_t river_flow_at(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t x,
                                std::int32_t z);
    // The packed flows of the whole chunk column; valid until the next call.
    const PackedFlows& column_flows(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                                    std::int32_t cz);
    std::size_t size() const { return entries_.size(); }
    bool holds(std::int32_t cx, std::int32_t cz) const { return entries_.contains({cx, cz}); }
    std::uint64_t misses() const { return misses_; }

private:
    struct Entry {
        std::unique_ptr<PackedFlows> flows;
        std::uint64_t stamp = 0;
    };
    std::map<std::pair<std::int32_t, std::int32_t>, Entry> entries_;
    std::set<std::pair<std::uint64_t, std::pair<std::int32_t, std::int32_t>>> by_stamp_;
    std::uint64_t clock_ = 0;
    std::uint64_t misses_ = 0;
};

}  // namespace server::fluids
