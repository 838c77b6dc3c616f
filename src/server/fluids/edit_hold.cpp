#include "server/fluids/edit_hold.hpp"

#include <algorithm>

#include "server/fluids/cells/unmaterialised.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server::fluids {

namespace {

// A pour into water the fluid world holds as cells: it waits while the grants are spoken for.
bool pour_waits_for_grant(EditHoldState& hold, const HoldAsk& ask) {
    const auto request = [&] {
        hold.pour_requests.push_back({ask.since, ask.session, ask.cell});
        return true;
    };
    if (hold.pour_grant_limit == 0) return request();
    if (hold.pour_grants.empty()) return false;
    const auto it = std::lower_bound(hold.pour_grants.begin(), hold.pour_grants.end(), ask.session);
    if (it != hold.pour_grants.end() && *it == ask.session) {
        hold.pour_grants.erase(it);
        return false;
    }
    if (hold.pour_grants.size() >= hold.pour_grant_limit) return request();
    return false;
}

// Generated water of a chunk that is not cells yet and could not become cells now, for want of
// tables (asked for here). A lake that can never have tables is not waited for: its water stays
// generated.
bool lakes_unready(FluidSim& fluid, const world::World& world, ChunkPos key) {
    return generated_water_ready(fluid, world, key) == LakeTables::Waiting;
}

// The cell or a face neighbour lies in such water; a pour anywhere in such a chunk waits too, as
// its water could not become cells to pour into.
bool touches_unready_water(FluidSim& fluid, const world::World& world, const HoldAsk& ask) {
    bool unready = ask.pour && lakes_unready(fluid, world, voxel_core::chunk_pos_of(ask.cell));
    const auto at = [&](BlockPos p) {
        if (in_untouched_generated_water(world, p) && lakes_unready(fluid, world, voxel_core::chunk_pos_of(p))) unready = true;
    };
    at(ask.cell);
    for (const auto& s : voxel_core::FACE_STEPS) at({ask.cell.x + s[0], ask.cell.y + s[1], ask.cell.z + s[2]});
    return unready;
}

}  // namespace

bool water_holds_edit(FluidSim& fluid, world::World& world, const HoldAsk& ask) {
    EditHoldState& hold = fluid.hold;
    const ChunkPos key = voxel_core::chunk_pos_of(ask.cell);
    const bool cells = fluid.cells.find_chunk(key) != nullptr;
    if (ask.pour && !ask.solid && cells && !in_untouched_generated_water(world, ask.cell) &&
        pour_waits_for_grant(hold, ask)) {
        return true;
    }
    auto& slots = fluid.openings.held_grants;
    const auto slot = std::lower_bound(slots.begin(), slots.end(), ask.key);
    if (touches_unready_water(fluid, world, ask)) {
        // Listed while it waits, so that the openings keep a slot for it; once until they take the
        // list, which a standing simulation may not do for hours.
        auto& listed = fluid.openings.held_edits;
        if (std::ranges::none_of(listed, [&](const HeldEdit& e) { return e.id == ask.key; }))
            listed.push_back(HeldEdit{ask.since, ask.key, ask.cell});
        return true;
    }
    if (slot != slots.end() && *slot == ask.key) slots.erase(slot);
    if (ask.pour && !cells && unmaterialised_water_kind(fluid.cells, world, key) == Unmaterialised::None) {
        if (hold.new_fluid_chunks_this_tick >= NEW_FLUID_CHUNKS_PER_TICK) {
            hold.new_fluid_chunk_requests.push_back(key);
            return true;
        }
        ++hold.new_fluid_chunks_this_tick;
    }
    return false;
}

void hold_ended(EditHoldState& hold, std::uint64_t since, std::uint64_t now) {
    if (now > since) hold.longest_hold = std::max(hold.longest_hold, now - (since + 1));
}

void edit_hold_standing_tick(FluidSim& fluid, const world::World* world) {
    if (++fluid.hold.standing_ticks % FLUID_TICK_EVERY != 0) return;
    edit_hold_tick(fluid.hold, fluid.openings);
    if (world != nullptr)
        table_jobs_take_built(fluid.table_jobs, fluid.bodies, fluid.reaches, fluid.cells, world->seed,
                              world->generator_kind, fluid.tick);
}

void edit_hold_tick(EditHoldState& hold, OpeningState& openings) {
    std::stable_sort(hold.pour_requests.begin(), hold.pour_requests.end(),
                     [](const PourRequest& a, const PourRequest& b) { return a.since < b.since; });
    hold.pour_grants.clear();
    for (const PourRequest& r : hold.pour_requests) {
        if (hold.pour_grants.size() >= hold.pour_grant_limit) break;
        if (std::find(hold.pour_grants.begin(), hold.pour_grants.end(), r.session) == hold.pour_grants.end()) {
            hold.pour_grants.push_back(r.session);
        }
    }
    std::sort(hold.pour_grants.begin(), hold.pour_grants.end());
    hold.pour_requests.clear();
    openings.edit_requests.insert(openings.edit_requests.end(), hold.new_fluid_chunk_requests.begin(),
                                  hold.new_fluid_chunk_requests.end());
    hold.new_fluid_chunk_requests.clear();
    hold.new_fluid_chunks_this_tick = 0;
}

}  // namespace server::fluids
