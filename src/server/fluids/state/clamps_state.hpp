#pragma once
// What the tile clamps keep between fluid steps: the clamp records and their references into the
// solver's tiles, the ghost columns, the lakes' shares, the cached columns and the clamps' figures.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/coupling.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server::fluids {

// Dirs point from the solver column to the column outside: +x, -x, +z, -z.
struct ClampRef {
    std::uint32_t tile = 0;  // the solver column's tile slot
    std::uint16_t column = 0;
    std::uint8_t dir = 0;
};

// What the ghost column stands for. A sink is a lake or the sea that a river drains into; a
// reach edge is the dry column beside a river whose reach is held in cells.
enum class ClampKind : std::uint8_t { River = 0, ReachRiver = 1, Sink = 2, Lake = 3, ReachEdge = 4 };
enum class SinkInto : std::uint8_t { UnregisteredLake = 0, Lake = 1, Sea = 2 };

struct ClampRecord {
    ClampKind kind = ClampKind::Lake;
    SinkInto into = SinkInto::Lake;
    voxel_core::worldgen::LakeId lake;   // lakes and lake sinks
    voxel_core::worldgen::ReachId reach;  // reach rivers
    std::int32_t rate = 0;                // rivers and sinks: the generated flow across the edge
    std::int64_t flow_sum = 0;            // rivers and sinks: the current across the ghost's faces;
                                          // reach edges: the current into the solver column
    bool upstream = false;                // rivers: the river enters the solver here
    bool cells = false;                   // rivers: the water behind is held in far fluid cells
    std::int64_t result = 0;              // upstream reach rivers: the grant per reference;
                                          // reach edges: what the solver's high head held back
    bool sample = false;                  // rivers and sinks: the river current of the ghost's column
    std::int32_t sample_x = 0;            // across its +x face
    std::int32_t sample_z = 0;            // and its +z face
    std::uint32_t tile = 0;  // the ghost column's tile slot
    std::uint16_t column = 0;
    std::int32_t level = 0;
    std::int16_t floor = 0;
    std::uint32_t first = 0;  // its references
    std::uint32_t end = 0;
    bool over_budget = false;
    std::int32_t level_top() const { return level * 4096 + 4096; }
};

// An upstream reach river's face, as the reach network is told of it: the ghost's world column,
// the first reference's dir and the clamp's flow sum.
using RiverFace = voxel_core::fluid::RiverFace;

struct LakeShare {
    voxel_core::worldgen::LakeId lake;
    std::uint64_t count = 0;
    std::uint64_t share = 0;
    std::int32_t head = 0;
};

// Generated data of a chunk column no chunk of which is loaded.
struct CachedColumn {
    voxel_core::worldgen::ColumnHeights heights{};
    voxel_core::worldgen::WaterTable table;
};

// A lake share of this much or more is handed to the solver as this, which no step reaches.
inline constexpr std::uint64_t SHARE_SATURATED = 1073741824;
inline constexpr std::size_t CLAMP_CACHE_LIMIT = 257;

struct TileClamps {
    std::uint64_t digest = 0;
    std::vector<ClampRecord> clamps;
    std::vector<ClampRef> refs;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> ghosts;  // (tile slot, column), sorted
    std::vector<LakeShare> shares;
    std::vector<RiverFace> river_faces;  // this step's upstream reach river faces
    std::map<std::pair<std::int32_t, std::int32_t>, std::optional<std::unique_ptr<CachedColumn>>> cache;
    std::uint64_t cursor = 0;
    std::uint64_t deferred = 0;
    std::uint64_t admitted = 0;
    std::uint64_t rebuilds = 0;
    std::uint64_t lake_face_out = 0;  // water the clamps took into lakes
    std::uint64_t lake_face_in = 0;   // and gave out of them
    std::uint64_t river_face_in = 0;  // water rivers gave the solver across their ghosts
    std::uint64_t river_face_out = 0; // and took from it
    std::uint64_t sink_face_out = 0;  // water the solver drained into the sea or unlisted lakes
    // Reach edges: while non-zero the clamps make no reach-edge ghosts. Nothing sets it in a
    // running server.
    std::uint8_t reach_edge_switch = 0;
};

}  // namespace server::fluids
