// river, dam and drain: the river swims down a river with its current and flies back; the dam
// fills a narrow river's cross-section with dirt, watches and clears it; the drain digs a lake's
// trench, watches the lake run out and fills the trench in again.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/autopilot/water_sites.hpp"
#include "engine/fatal.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using St = ScriptStage;

constexpr float PI = std::numbers::pi_v<float>;
constexpr float SWIM_GOAL_M = 64.0f;
constexpr std::uint32_t SWIM_LAST_TICK = 2879;
constexpr std::uint32_t SWIM_STUCK_TICKS = 191;
constexpr std::uint32_t DAM_WATCH_TICKS = 1920;
constexpr std::uint32_t DRAIN_WATCH_TICKS = 640;

std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }
std::uint32_t in_stage(const ScriptState& s) { return s.tick - s.stage_tick; }
float centre(std::int32_t v) { return static_cast<float>(v) + 0.5f; }

[[noreturn]] void missing_site(const ScriptState& s) {
    engine::fatal(fmt::format("internal error: the {} script is in stage {} without its water site",
                              script_name(s.kind), stage_name(s.stage)));
}

const RiverSite& river_of(const ScriptState& s) {
    if (!s.water.river) missing_site(s);
    return *s.water.river;
}

const LakeSite& lake_of(const ScriptState& s) {
    if (!s.water.lake) missing_site(s);
    return *s.water.lake;
}

// Pick for all three: standing still until the search ends, then the site, or standing still
// for the rest of the run.
void pick_stage(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, std::int32_t widest, bool lake) {
    out = idle_frame();
    const auto found = pick_water_site(s, {ctx.spawn.x, ctx.spawn.z}, {ctx.pos.x, ctx.pos.z}, widest, lake,
                                       ctx.search_pool);
    if (!found) return;  // the search still runs
    if (*found) {
        enter_stage(s, St::Approach);
    } else {
        ++s.search_failures;
        enter_stage(s, St::Rest);
    }
}

// Flight toward (x, z), forward while farther than 0.3 m, holding the feet within 0.3 m of h.
void hover_at(ScriptOutput& out, const ScriptContext& ctx, float x, float z, float h) {
    out.yaw = yaw_from_to(ctx.pos, x, z);
    out.pitch = 0.0f;
    out.forward = horizontal_distance(ctx.pos, x, z) > 0.3f ? 1 : 0;
    out.fly = true;
    out.speed = SPEED_NORMAL;
    out.up = ctx.pos.y < h - 0.3f;
    out.down = ctx.pos.y > h + 0.3f;
}

void start_swim(ScriptState& s) {
    const RiverSite& r = river_of(s);
    s.swum = 0.0f;
    s.flow_dir = {r.flow_x, r.flow_z};
    enter_stage(s, St::Swim);
}

void swim(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    (void)river_of(s);
    if (s.last_pos) {
        const float along = (ctx.pos.x - s.last_pos->x) * s.flow_dir.x + (ctx.pos.z - s.last_pos->z) * s.flow_dir.z;
        const float gain = std::max(0.0f, along);
        s.swum += gain;
        s.distance += gain;
    }
    const BlockPos feet{floor_i(ctx.pos.x), floor_i(ctx.pos.y + 0.6f), floor_i(ctx.pos.z)};
    if (const std::uint8_t current = ctx.world->fluid_current(feet); current != 0) {
        const float a = static_cast<float>(current >> 4) * (PI / 8.0f);
        s.flow_dir = {std::cos(a), std::sin(a)};
    }
    out.yaw = yaw_toward(s.flow_dir.x, s.flow_dir.z);
    out.pitch = 0.0f;
    out.forward = 1;
    out.jump = true;  // to stay afloat
    out.speed = SPEED_NORMAL;
    if (s.swum >= SWIM_GOAL_M || in_stage(s) > SWIM_LAST_TICK || s.stuck_ticks > SWIM_STUCK_TICKS) {
        enter_stage(s, St::Back);
    }
}

// The dam's axis across the river, turned so that it does not point against the flow.
Xz dam_axis(const RiverSite& r) {
    const float ax = static_cast<float>(r.axis_x), az = static_cast<float>(r.axis_z);
    return ax * r.flow_x + az * r.flow_z < 0.0f ? Xz{-ax, -az} : Xz{ax, az};
}

Xz dam_stand(const RiverSite& r, BlockPos cell) {
    const Xz a = dam_axis(r);
    return {centre(cell.x) + 2.0f * a.x, centre(cell.z) + 2.0f * a.z};
}

// One tick of the dam's Build or Break: toward the current cell's stand point just under the
// water, its edit every fourth tick. True once every cell is done.
bool work_dam(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, bool breaking) {
    const RiverSite& r = river_of(s);
    const std::uint64_t n = r.cells.size();
    if (s.step >= n) return true;
    const BlockPos cell = r.cells[breaking ? n - 1 - s.step : s.step];
    const Xz stand = dam_stand(r, cell);
    hover_at(out, ctx, stand.x, stand.z, static_cast<float>(std::min(r.level - 1, cell.y + 1)));
    out.edit = paced_edit(s, ctx, cell, set_request(breaking ? blocks::AIR : blocks::DIRT), n);
    return s.step >= n;
}

// One tick of the drain's Dig or Fill: over the current cell at two above it, its edit every
// fourth tick. True once every cell is done (at once for an empty trench).
bool work_trench(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, bool filling) {
    const LakeSite& l = lake_of(s);
    const std::uint64_t n = l.dig_cells.size();
    if (s.step >= n) return true;
    const BlockPos cell = l.dig_cells[filling ? n - 1 - s.step : s.step];
    hover_at(out, ctx, centre(cell.x), centre(cell.z), static_cast<float>(cell.y + 2));
    out.edit = paced_edit(s, ctx, cell, set_request(filling ? blocks::DIRT : blocks::AIR), n);
    return s.step >= n;
}

void rest(ScriptOutput& out) { out = idle_frame(); }

}  // namespace

void run_river(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    switch (s.stage) {
        case St::Pick: pick_stage(out, s, ctx, 48, false); return;
        case St::Rest: rest(out); return;
        case St::Approach: {
            const RiverSite& r = river_of(s);
            if (fly_to(out, ctx, centre(r.x), centre(r.z))) {
                start_swim(s);
            } else if (in_stage(s) >= s.travel_budget) {
                enter_stage(s, St::Swim);
            }
            return;
        }
        case St::Swim: swim(out, s, ctx); return;
        case St::Back: {
            const RiverSite& r = river_of(s);
            const bool arrived = fly_to(out, ctx, centre(r.x), centre(r.z));
            if (arrived) ++s.done_count;
            if (arrived || in_stage(s) >= s.travel_budget) start_swim(s);
            return;
        }
        default: stage_fault(s);
    }
}

void run_dam(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    switch (s.stage) {
        case St::Pick: pick_stage(out, s, ctx, 12, false); return;
        case St::Rest: rest(out); return;
        case St::Approach: {
            const RiverSite& r = river_of(s);
            const Xz stand = r.cells.empty() ? Xz{centre(r.x), centre(r.z)} : dam_stand(r, r.cells.front());
            if (fly_to(out, ctx, stand.x, stand.z) || in_stage(s) >= s.travel_budget) enter_stage(s, St::Build);
            return;
        }
        case St::Build:
            if (work_dam(out, s, ctx, false)) {
                if (!s.failed_cell) ++s.build_count;
                s.failed_cell = false;
                enter_stage(s, St::Watch);
            }
            return;
        case St::Watch: {
            const RiverSite& r = river_of(s);
            hover_at(out, ctx, centre(r.x), centre(r.z), static_cast<float>(r.level + 3));
            if (in_stage(s) >= DAM_WATCH_TICKS) enter_stage(s, St::Break);
            return;
        }
        case St::Break:
            if (work_dam(out, s, ctx, true)) {
                ++s.done_count;
                enter_stage(s, St::Build);
            }
            return;
        default: stage_fault(s);
    }
}

void run_drain(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    // The trench's first column, or the pond's centre for an empty trench.
    const auto first_column = [&] {
        const LakeSite& l = lake_of(s);
        if (l.dig_cells.empty()) return Xz{centre(l.pond.centre_x), centre(l.pond.centre_z)};
        return Xz{centre(l.dig_cells.front().x), centre(l.dig_cells.front().z)};
    };
    switch (s.stage) {
        case St::Pick: pick_stage(out, s, ctx, 0, true); return;
        case St::Rest: rest(out); return;
        case St::Approach: {
            const Xz at = first_column();
            if (fly_to(out, ctx, at.x, at.z) || in_stage(s) >= s.travel_budget) enter_stage(s, St::Dig);
            return;
        }
        case St::Dig:
            if (work_trench(out, s, ctx, false)) {
                if (!s.failed_cell) ++s.build_count;
                s.failed_cell = false;
                enter_stage(s, St::Watch);
            }
            return;
        case St::Watch: {
            const Xz at = first_column();
            hover_at(out, ctx, at.x, at.z, static_cast<float>(lake_of(s).pond.level + 3));
            if (in_stage(s) >= DRAIN_WATCH_TICKS) enter_stage(s, St::Fill);
            return;
        }
        case St::Fill:
            if (work_trench(out, s, ctx, true)) {
                ++s.done_count;
                enter_stage(s, St::Dig);
            }
            return;
        default: stage_fault(s);
    }
}

}  // namespace client::autopilot
