#pragma once
// Where the surface solver's columns meet a lake that is still one mass figure, the lake column
// across the tile border becomes a ghost column held at the lake's head: the solver then moves
// water between the lake and its columns like between two of its own, within a per-step budget
// of ghost references shared with the ghost faces, and what crossed each clamp face is booked to
// the lake's mass after the step.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

struct FluidWorld;

// Dirs point from the solver column to the column outside: +x, -x, +z, -z.
struct ClampRef {
    std::uint32_t tile = 0;  // the solver column's tile slot
    std::uint16_t column = 0;
    std::uint8_t dir = 0;
};

struct ClampRecord {
    voxel_core::worldgen::LakeId lake;
    std::uint32_t tile = 0;  // the ghost column's tile slot
    std::uint16_t column = 0;
    std::int32_t level = 0;
    std::int16_t floor = 0;
    std::uint32_t first = 0;  // its references
    std::uint32_t end = 0;
    bool over_budget = false;
    std::int32_t level_top() const { return level * 4096 + 4096; }
};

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
    std::map<std::pair<std::int32_t, std::int32_t>, std::optional<std::unique_ptr<CachedColumn>>> cache;
    std::uint64_t cursor = 0;
    std::uint64_t deferred = 0;
    std::uint64_t admitted = 0;
    std::uint64_t rebuilds = 0;
    std::uint64_t lake_face_out = 0;  // water the clamps took into lakes
    std::uint64_t lake_face_in = 0;   // and gave out of them
};

// The change digest the rebuild is keyed on.
std::uint64_t clamp_digest(const FluidWorld& fluid, const world::World& world);

// Once a fluid step, before the solver runs: rebuilds the clamps when something they depend on
// changed, then spends the budget and writes every ghost's head and flow bounds.
void reservoir_tile_clamps(FluidWorld& fluid, const world::World& world);

// After the solver's step: what crossed each clamp face, booked to its lake.
void clamp_face_settlement(FluidWorld& fluid);

// The clamps' figures, into the metrics' `lakes` object.
void add_clamp_metrics(const TileClamps& clamps, base::json::Value& lakes);

}  // namespace server::fluids
