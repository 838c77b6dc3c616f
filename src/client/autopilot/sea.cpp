// sea and boat: the sea digs an inlet from a shore into the land, lets the sea run into its basin,
// swims in it and fills it in, then moves along the coast; the boat finds open water (or flies to
// the nearest generated river), swims, boards and rides with the current, leaves the boat and
// boards it again.
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/autopilot/searches.hpp"
#include "client/autopilot/water_sites.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using St = ScriptStage;

constexpr float PI = std::numbers::pi_v<float>;
constexpr std::uint64_t INLET_CELLS = 30;
// The hover band over the inlet: high enough that the body never overlaps a cell at y 62.
constexpr float HOVER_LOW = 64.649994f;
constexpr float HOVER_HIGH = 65.25f;

std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }
std::uint32_t in_stage(const ScriptState& s) { return s.tick - s.stage_tick; }

// Cell j of the inlet: Dig opens the basin first and the channel last, Fill closes the channel's
// sea end first, each column's lower cell before its upper one when filling.
BlockPos inlet_cell(const ScriptState& s, std::uint64_t j, bool fill) {
    const auto f = static_cast<std::int32_t>(fill ? INLET_CELLS - 1 - j : j);
    const InletStep st = inlet_step(f / 2);
    const BlockPos& d = s.sea_dir;
    return {s.site.x + st.along * d.x - st.across * d.z, 62 + st.along * d.y - f % 2,
            s.site.z + st.along * d.z + st.across * d.x};
}

Xz basin_centre(const ScriptState& s) {
    return {static_cast<float>(s.site.x + 8 * s.sea_dir.x) + 0.5f, static_cast<float>(s.site.z + 8 * s.sea_dir.z) + 0.5f};
}

BlockPos basin_floor(const ScriptState& s) {
    return {s.site.x + 8 * s.sea_dir.x, 61 + 8 * s.sea_dir.y, s.site.z + 8 * s.sea_dir.z};
}

// Flight in the hover band toward (x, z), forward while farther than 0.3 m.
void hover_toward(ScriptOutput& out, const ScriptContext& ctx, float x, float z, bool move) {
    out.yaw = yaw_from_to(ctx.pos, x, z);
    out.pitch = 0.0f;
    out.forward = move && horizontal_distance(ctx.pos, x, z) > 0.3f ? 1 : 0;
    out.fly = true;
    out.speed = SPEED_NORMAL;
    out.up = ctx.pos.y < HOVER_LOW;
    out.down = ctx.pos.y > HOVER_HIGH;
}

void search_sea(ScriptState& s, const ScriptContext& ctx, float x, float z) {
    find_launch_site(s, *ctx.world, x, z);
    if (s.stage == St::Approach) s.sea_flooded = false;
}

// The site is done with: the next search starts 40 m along the coast, away from it.
void next_sea_site(ScriptState& s) {
    const float cx = static_cast<float>(s.site.x) + 0.5f, cz = static_cast<float>(s.site.z) + 0.5f;
    s.sea_resume = Xz{cx - 40.0f * static_cast<float>(s.sea_dir.z), cz + 40.0f * static_cast<float>(s.sea_dir.x)};
    s.last_sea_site = s.site;
    enter_stage(s, St::Pick);
}

// All 15 inlet columns are land at the sea's height with nothing higher than 2 above it.
bool inlet_is_land(const ScriptState& s, const game::mirror::ClientWorld& w) {
    for (std::int32_t k = 0; k < 15; ++k) {
        const BlockPos c = inlet_cell(s, static_cast<std::uint64_t>(2 * k), false);
        if (!game::mirror::world_solid_at(w, c)) return false;
        const auto top = script_world_probe(w, c.x, c.z);
        if (!top || *top > c.y + 2) return false;
    }
    return true;
}

// One tick of Dig or Fill: every fourth tick the current cell gets its edit unless it is done;
// a cell refused for over 319 ticks is given up. Each cell done restarts the clock. True after
// the last.
bool work_inlet(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, bool fill) {
    const auto done = [&](BlockPos c) {
        if (fill) return game::mirror::world_solid_at(*ctx.world, c);
        const auto b = ctx.world->block_at(c);
        return b && (*b == blocks::AIR || *b == blocks::FIRE);
    };
    const auto next = [&] {
        ++s.step;
        s.stage_tick = s.tick;
    };
    if (in_stage(s) % 4 == 0) {
        while (s.step < INLET_CELLS && done(inlet_cell(s, s.step, fill))) next();
        if (s.step >= INLET_CELLS) return true;
        const BlockPos c = inlet_cell(s, s.step, fill);
        out.edit = emit_edit(ctx, c, set_request(fill ? blocks::DIRT : blocks::AIR));
        if (out.edit) {
            next();
        } else if (in_stage(s) > 319) {
            s.sea_cell_failed = true;
            next();
        }
        return s.step >= INLET_CELLS;
    }
    const BlockPos c = inlet_cell(s, s.step, fill);
    hover_toward(out, ctx, static_cast<float>(c.x) + 0.5f, static_cast<float>(c.z) + 0.5f, true);
    return false;
}

void approach_basin(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const Xz b = basin_centre(s);
    const bool roofed = roofed_at(*ctx.world, ctx.pos);
    bool arrived = false;
    if (roofed && s.stuck_ticks >= 33 && s.open_sky) {
        (void)fly_to(out, ctx, s.open_sky->x, s.open_sky->z);
    } else {
        arrived = fly_to(out, ctx, b.x, b.z);
        const auto top = script_world_probe(*ctx.world, floor_i(ctx.pos.x), floor_i(ctx.pos.z));
        const bool far = horizontal_distance(ctx.pos, b.x, b.z) >= 1.5f;
        if (far && !roofed && top && ctx.pos.y < static_cast<float>(*top + 1) + 30.0f - 0.5f) {
            out.forward = 0;
            out.sprint = false;
        }
    }
    if (arrived) {
        if (inlet_is_land(s, *ctx.world)) {
            enter_stage(s, St::Dig);
        } else {
            next_sea_site(s);
        }
    } else if (in_stage(s) >= 5760) {
        next_sea_site(s);
    }
}

}  // namespace

void run_sea(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    switch (s.stage) {
        case St::Pick: {
            out = idle_frame();
            const Xz at = s.sea_resume ? *s.sea_resume
                                       : Xz{ctx.pos.x + 48.0f * std::cos(s.heading), ctx.pos.z + 48.0f * std::sin(s.heading)};
            search_sea(s, ctx, at.x, at.z);
            return;
        }
        case St::Seek:
            (void)fly_to(out, ctx, ctx.pos.x + 100.0f * std::cos(s.heading), ctx.pos.z + 100.0f * std::sin(s.heading));
            if (in_stage(s) % 64 == 63) search_sea(s, ctx, ctx.pos.x, ctx.pos.z);
            if (s.stage == St::Seek && in_stage(s) >= 3840) {
                ++s.search_failures;
                s.heading += PI / 2.0f;
                enter_stage(s, St::Seek);
            }
            return;
        case St::Approach: approach_basin(out, s, ctx); return;
        case St::Dig:
            if (work_inlet(out, s, ctx, false)) {
                if (!s.sea_cell_failed) ++s.dig_count;
                enter_stage(s, St::Soak);
            }
            return;
        case St::Soak: {
            const Xz b = basin_centre(s);
            hover_toward(out, ctx, b.x, b.z, true);
            if (ctx.world->fluid_level(basin_floor(s)) > 0) {
                ++s.flood_count;
                s.sea_flooded = true;
                enter_stage(s, St::Swim);
            } else if (in_stage(s) >= 1280) {
                enter_stage(s, St::Fill);
            }
            return;
        }
        case St::Swim: {
            const Xz b = basin_centre(s);
            if (horizontal_distance(ctx.pos, b.x, b.z) < 0.4f) {
                stand_facing(out, s, ctx, ctx.pos.x + 1.0f, ctx.pos.z);
            } else {
                walk_rule(out, s, ctx, b.x, b.z);
            }
            if (in_stage(s) >= 384) enter_stage(s, St::Climb);
            return;
        }
        case St::Climb: {
            if (s.open_sky && roofed_at(*ctx.world, ctx.pos)) {
                hover_toward(out, ctx, s.open_sky->x, s.open_sky->z, true);
            } else {
                hover_toward(out, ctx, ctx.pos.x, ctx.pos.z, false);
            }
            if (ctx.pos.y >= HOVER_LOW || in_stage(s) > 319) enter_stage(s, St::Fill);
            return;
        }
        case St::Fill:
            if (work_inlet(out, s, ctx, true)) {
                if (s.sea_flooded) ++s.done_count;
                next_sea_site(s);
            }
            return;
        default: stage_fault(s);
    }
}

void run_boat(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    ++s.boat_ticks;
    const BlockPos feet{floor_i(ctx.pos.x), floor_i(ctx.pos.y + 0.6f), floor_i(ctx.pos.z)};
    const bool deep = ctx.world->fluid_level(feet) >= 4;
    bool press = false;
    const auto face_heading = [&] {
        out.yaw = yaw_toward(std::cos(s.heading), std::sin(s.heading));
        out.pitch = 0.0f;
        out.speed = SPEED_NORMAL;
    };
    if (ctx.in_boat) {
        if (std::isfinite(s.moved)) {
            s.ride += s.moved;
            s.distance += s.moved;
        }
        // A still cell has no current and leaves the heading as it is.
        const std::uint8_t current = ctx.world->fluid_current(feet);
        if (s.stuck_ticks < 32 && (current & 15) != 0) {
            s.heading = static_cast<float>(current >> 4) * (PI / 8.0f);
        }
        if (s.stuck_ticks != 0 && s.stuck_ticks % 32 == 0) s.heading += s.turn_dir * PI / 2.0f;
        face_heading();
        out.forward = 1;
        out.sprint = s.boat_ticks % 512 < 192;
        if ((s.boat_ticks > 2559 || s.ride >= 200.0f) && !s.boat_latch) {
            press = true;
            s.boat_ticks = 0;
            s.ride = 0.0f;
        }
    } else if ((ctx.in_water && !ctx.flying) || deep) {
        face_heading();
        out.jump = true;
        out.forward = 0;
        if (s.boat_ticks > 127 && !s.boat_latch) {
            press = true;
            ++s.done_count;
            s.boat_ticks = 0;
            s.ride = 0.0f;
        }
    } else {
        if (!s.walk_target || s.tick % 128 == 0) {
            const std::int32_t y = floor_i(ctx.pos.y);
            constexpr ColumnOffset own[] = {{0, 0}};
            auto found = water_surface_near(*ctx.world, feet.x, feet.z, own, y);
            for (std::int32_t n = 1; n <= 24 && !found; ++n) found = water_surface_ring(*ctx.world, feet.x, feet.z, n, y);
            if (found) s.walk_target = found;
        }
        if (s.walk_target) {
            walk_rule(out, s, ctx, s.walk_target->x, s.walk_target->z);
        } else if (pick_water_site(s, {ctx.spawn.x, ctx.spawn.z}, {ctx.pos.x, ctx.pos.z}, 48, false, ctx.search_pool)
                           .value_or(false) &&
                   s.water.river) {
            const RiverSite& r = *s.water.river;
            (void)fly_to(out, ctx, static_cast<float>(r.x) + 0.5f, static_cast<float>(r.z) + 0.5f);
        } else {
            walk_rule(out, s, ctx, ctx.pos.x + std::cos(s.heading), ctx.pos.z + std::sin(s.heading));
        }
    }
    out.boat = press;
    s.boat_latch = press;
}

}  // namespace client::autopilot
