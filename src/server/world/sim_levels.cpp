/*
 * Keeps a list of anchor columns and answers how far any column lies from the nearest one, which
 * decides its level, its region and whether its work is paused. On each fixed update
 * update_sim_levels gathers the anchors and rebuild_sim_levels replaces the list if it changed,
 * relabels the regions and resumes parked chunks now in reach. drr_labels_system runs after it and
 * copies anchors and labels into SimRegions, using the transitions counter to tell whether its
 * copy is stale.
 */
#include "server/world/sim_levels.hpp"

#include <algorithm>

#include "game/protocol/messages.hpp"
#include "platform/clock.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/world/columns.hpp"
#include "server/world/player_role.hpp"

namespace server::world {

namespace vw = voxel_core::world;

NearestAnchor SimLevels::nearest_anchor(ColumnPos column) const {
    if (!enabled) {
        return {0, 0};
    }
    return vw::nearest_anchor(columns, column);
}

SimLevel SimLevels::level_at(ColumnPos column) const {
    return vw::sim_level_of(reach(), nearest_anchor(column).distance);
}

// The bound is inclusive: with distance 8 a column at 8 still runs and one at 9 is paused. The
// wake test in rebuild_sim_levels uses the same bound, and the two must agree or chunks in reach
// would stay parked.
bool SimLevels::paused_at(ColumnPos column) const { return enabled && nearest_anchor(column).distance > distance; }

std::uint32_t SimLevels::region_of(ColumnPos column) const {
    const NearestAnchor na = nearest_anchor(column);
    // The labels are empty while the levels are off, so the index 0 that nearest_anchor returns
    // then fails this test and the region is 0.
    return na.index < labels.size() ? labels[na.index] : 0;
}

std::uint32_t SimLevels::sim_order_key(float x, float z) const {
    return vw::sim_order_key(nearest_anchor(vw::column_of_position(x, z)).distance);
}

bool rebuild_sim_levels(SimLevels& levels, std::span<const ColumnPos> players, const RequestedChunks& requested,
                        voxel_core::schedule::Schedule* schedule, std::uint64_t now) {
    // Borrows the spare buffer to save an allocation on each call; both return paths below hand a
    // buffer back to scratch.
    std::vector<ColumnPos> next = std::move(levels.scratch);
    next.clear();
    // Kept with the distance unlimited too: a player arriving is what wakes work that was
    // parked in a run with a distance and restored with the world.
    next.insert(next.end(), players.begin(), players.end());
    if (levels.pin) {
        next.push_back(*levels.pin);
    } else {
        for (const auto& p : requested) {
            next.push_back(ColumnPos{p.x, p.z});
        }
    }
    // Sorted and without duplicates, the list compares equal whatever order the players and the
    // unordered set came in. Two players in one column, or requested chunks stacked at several
    // heights, give one anchor.
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    // The dirty flag forces a rebuild with unchanged anchors, because a new distance or switching
    // the levels on or off changes the labels and the set of chunks to wake.
    if (next == levels.columns && !levels.dirty) {
        levels.scratch = std::move(next);
        return false;
    }
    // After the swap next holds the old list, whose storage becomes the scratch of the following
    // call.
    std::swap(levels.columns, next);
    levels.scratch = std::move(next);
    if (levels.enabled) {
        voxel_core::fluid::drr_cluster_labels(levels.columns, levels.distance, levels.cluster_scratch, levels.labels);
    } else {
        levels.labels.clear();
    }
    levels.dirty = false;
    // Must advance whenever columns or labels change: refresh_sim_regions skips its copy while the
    // number stays the same.
    ++levels.transitions;

    if (schedule != nullptr) {
        // Positions are collected first, so that resume_chunk is not called on the schedule while
        // its chunk map is being iterated.
        std::vector<voxel_core::ChunkPos> wake;
        // Counted in items, as the work held back is.
        std::uint64_t items = 0;
        for (const auto& [pos, entry] : schedule->chunks) {
            // With the levels off every paused chunk wakes, so none stays parked after the
            // distance limit is lifted.
            if (entry.paused && (!levels.enabled || levels.nearest_anchor({pos.x, pos.z}).distance <= levels.distance)) {
                wake.push_back(pos);
                items += entry.items.size();
            }
        }
        // The chunk map's order is arbitrary; resume in a fixed order.
        std::sort(wake.begin(), wake.end());
        for (const auto& pos : wake) {
            schedule->resume_chunk(pos, now);
        }
        levels.resumes += items;
    }
    return true;
}

void refresh_sim_regions(const SimLevels& levels, SimRegions& regions) {
    // An empty version equals no number, so the first call copies even when transitions is still
    // 0.
    if (regions.version == levels.transitions) {
        return;
    }
    regions.version = levels.transitions;
    regions.anchor_mode = levels.enabled;
    regions.reach = levels.distance;
    if (levels.enabled) {
        regions.anchors = levels.columns;
        regions.labels = levels.labels;
    } else {
        regions.anchors.clear();
        regions.labels.clear();
    }
}

void update_sim_levels(engine::World& world) {
    auto& levels = world.resource_mut<SimLevels>();
    std::vector<ColumnPos> players;
    // Spectators add no anchor of their own here.
    world.query<const game::protocol::PlayerState>().without<Spectator>().each(
        [&](const game::protocol::PlayerState& s) {
            players.push_back(vw::column_of_position(s.pos.x, s.pos.z));
        });
    // Stands in for the pinned chunks when there is no World resource, so the call below can bind
    // a reference either way.
    static const RequestedChunks none;
    const World* w = world.get_resource<World>();
    const auto* tick = world.get_resource<runtime::SimTick>();
    rebuild_sim_levels(levels, players, w != nullptr ? w->pinned_chunks : none,
                       world.get_resource_mut<voxel_core::schedule::Schedule>(), tick != nullptr ? tick->value : 0);
}

void drr_labels_system(engine::World& world) {
    const std::int64_t start = platform::monotonic_ns();
    refresh_sim_regions(world.resource<SimLevels>(), world.resource_mut<SimRegions>());
    runtime::record_span_since(world, runtime::Span::SimRegions, start);
}

void SimLevelsPlugin::build(engine::App& app) const {
    SimLevels levels;
    levels.enabled = distance.has_value();
    levels.distance = distance.value_or(0);
    app.insert_resource(std::move(levels));
    // A SimRegions already inserted is kept, with its contents.
    if (app.world().get_resource<SimRegions>() == nullptr) {
        app.insert_resource(SimRegions{});
    }
    app.add_systems(engine::FixedUpdate, engine::system(std::string(UPDATE_SIM_LEVELS), update_sim_levels).in_set(SimSet));
    // Ordered after the update so that the regions get this tick's anchors, not those of the tick
    // before.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(DRR_LABELS), drr_labels_system)
                                             .in_set(SimSet)
                                             .after(UPDATE_SIM_LEVELS));
}

}  // namespace server::world
