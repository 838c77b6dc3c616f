#pragma once
// Simulation levels of the chunk columns by distance to the anchor columns (players, and the
// pin or the requested chunks), and the work regions the budgets share work between.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/app.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/chunk_set.hpp"
#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/schedule/schedule.hpp"
#include "voxel_core/world/column.hpp"
#include "voxel_core/world/sim_level.hpp"

namespace server::world {

using voxel_core::world::ColumnPos;
using voxel_core::world::NearestAnchor;
using voxel_core::world::SimLevel;

struct SimLevels {
    std::vector<ColumnPos> columns;
    std::vector<std::uint32_t> labels;
    bool enabled = false;
    std::uint8_t distance = 0;
    std::vector<ColumnPos> scratch;
    voxel_core::fluid::DrrClusterScratch cluster_scratch;
    std::uint64_t transitions = 0;
    std::uint64_t resumes = 0;
    std::uint64_t paused_work = 0;
    std::uint64_t paused_bodies = 0;
    std::optional<ColumnPos> pin;
    bool dirty = false;

    // (0, 0) while the levels are off.
    NearestAnchor nearest_anchor(ColumnPos column) const;
    SimLevel level_at(ColumnPos column) const;
    bool paused_at(ColumnPos column) const;
    // The region label of the nearest anchor; 0 when there is none.
    std::uint32_t region_of(ColumnPos column) const;
    std::uint32_t sim_order_key(float x, float z) const;
    std::optional<std::uint8_t> reach() const { return enabled ? std::optional<std::uint8_t>(distance) : std::nullopt; }
};

// What the budget schedulers read: the anchors and their labels while the levels are on.
struct SimRegions {
    bool anchor_mode = false;
    std::uint32_t reach = 0;
    std::vector<ColumnPos> anchors;
    std::vector<std::uint32_t> labels;
    std::uint64_t far_picks = 0;
    // The levels' transition count last copied; none before the first copy, so that a world
    // with the levels on and no anchor yet is seen as such, not as one with the levels off.
    std::optional<std::uint64_t> version;

    voxel_core::schedule::ScheduleLevels view() const { return {anchor_mode, reach, anchors, labels}; }
};

using RequestedChunks = voxel_core::ChunkPosSet;

// One rebuild: returns true when the anchor list was replaced (and parked work was woken).
bool rebuild_sim_levels(SimLevels& levels, std::span<const ColumnPos> players, const RequestedChunks& requested,
                        voxel_core::schedule::Schedule* schedule, std::uint64_t now);

// Copies the levels' anchors and labels into the regions when they changed.
void refresh_sim_regions(const SimLevels& levels, SimRegions& regions);

void update_sim_levels(engine::World& world);
void drr_labels_system(engine::World& world);

inline constexpr std::string_view UPDATE_SIM_LEVELS = "server::world::update_sim_levels";
inline constexpr std::string_view DRR_LABELS = "server::world::drr_labels_system";

struct SimLevelsPlugin {
    // Absent: levels off (--sim-distance 0); otherwise 2..=32.
    std::optional<std::uint8_t> distance = 8;

    std::string_view name() const { return "server::simlevels::SimLevelsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::world
