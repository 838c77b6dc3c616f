/*
 * Turns what a script wants, such as a spot to reach or a block to change, into the keys, view and
 * edits of one tick. The movers write just the output fields they need, so the caller's frame must
 * be right in the rest, and a later call overrides an earlier one. What lasts between ticks is in
 * ScriptState: enter_stage restarts the stage's clock and counters, and the stuck count decides on
 * jumping, climbing and picking anew. A site goes from pick_site to walk_to_site or
 * travel_to_site, which enters the caller's next stage on arrival.
 */
#include "client/autopilot/moves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "engine/fatal.hpp"
#include "game/mirror/eye_ray.hpp"

namespace client::autopilot {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TAU = 2.0f * PI;

std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

std::optional<std::int32_t> top_under(const ScriptContext& ctx) {
    return script_world_probe(*ctx.world, floor_i(ctx.pos.x), floor_i(ctx.pos.z));
}

// Up below the band, down above it; nothing while the height is unknown.
void hold_height(ScriptOutput& out, float y, std::optional<float> h, float band) {
    if (!h) return;
    out.up = y < *h - band;
    out.down = y > *h + band;
}

float site_centre_x(const ScriptState& s) { return static_cast<float>(s.site.x) + 0.5f; }
float site_centre_z(const ScriptState& s) { return static_cast<float>(s.site.z) + 0.5f; }

}  // namespace

float yaw_toward(float dx, float dz) {
    float yaw = std::atan2(-dx, -dz);
    // Yaw 0 faces -z and +x is minus a quarter turn. atan2 can return +PI, which is folded to -PI
    // so that the result stays in [-PI, PI).
    if (yaw >= PI) yaw -= TAU;
    return yaw;
}

float yaw_from_to(Vec3 from, float x, float z) { return yaw_toward(x - from.x, z - from.z); }

float horizontal_distance(Vec3 p, float x, float z) { return std::hypot(x - p.x, z - p.z); }

ScriptOutput idle_frame() { return ScriptOutput{}; }

// Entering the present stage again is allowed and restarts it. The stuck count must be cleared
// here, or a stage would begin with the count of the one before and could give up at once.
void enter_stage(ScriptState& s, ScriptStage stage) {
    s.stage = stage;
    s.stage_tick = s.tick;
    s.step = 0;
    s.stuck_ticks = 0;
    s.stuck_latch = false;
    s.soak_sum = UINT32_MAX;
    s.soak_change = 0;
}

// Leaves fly as it was, so a caller coming from fly_to has to clear it first.
void walk_rule(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx, float x, float z) {
    out.yaw = yaw_from_to(ctx.pos, x, z);
    out.pitch = s.look_pitch;
    out.forward = 1;
    out.speed = SPEED_NORMAL;
    out.jump = s.stuck_ticks > 31;
}

bool fly_to(ScriptOutput& out, const ScriptContext& ctx, float x, float z) {
    const auto top = top_under(ctx);
    const bool near = horizontal_distance(ctx.pos, x, z) < 1.5f;
    // This is the ground under the player, not under the target, so the flight follows the land.
    const std::optional<float> ground = top ? std::optional(static_cast<float>(*top + 1)) : std::nullopt;
    out.yaw = yaw_from_to(ctx.pos, x, z);
    out.pitch = 0.0f;
    out.forward = near ? 0 : 1;
    out.sprint = !near;
    out.fly = true;
    out.speed = SPEED_NORMAL;
    if (ground) hold_height(out, ctx.pos.y, *ground + (near ? 1.0f : 30.0f), 0.5f);
    // With the top block at y 70 the ground is 71; near the target the player settles between 71.5
    // and 72.5 and has arrived at 73 or below. Over an unknown column it never reports arrival.
    return near && ground && ctx.pos.y <= *ground + 2.0f;
}

void stand_facing(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx, float x, float z) {
    out.yaw = yaw_from_to(ctx.pos, x, z);
    out.pitch = s.look_pitch;
    out.forward = 0;
    out.speed = SPEED_NORMAL;
}

void pick_site(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, float radius, Range xs, Range zs) {
    out = idle_frame();
    const float u1 = s.draw();
    const float u2 = s.draw();
    // The square root spreads the points evenly over the disc; without it they would crowd at the
    // centre. A draw of 0.25 gives half the radius.
    const float r = radius * std::sqrt(u1);
    const float theta = TAU * u2;
    const std::int32_t cx = floor_i(ctx.spawn.x + s.spawn_offset.x + std::cos(theta) * r);
    const std::int32_t cz = floor_i(ctx.spawn.z + s.spawn_offset.z + std::sin(theta) * r);
    const auto top = script_world_probe(*ctx.world, cx, cz);
    if (!top) return;
    const auto take = [&] {
        s.site = voxel_core::BlockPos{cx, *top, cz};
        enter_stage(s, ScriptStage::Walk);
    };
    // An empty z range asks for no check of the surroundings.
    if (zs.hi < zs.lo) {
        take();
        return;
    }
    bool clear = true, flat = true;
    for (std::int32_t dx = xs.lo; dx <= xs.hi; ++dx) {
        for (std::int32_t dz = zs.lo; dz <= zs.hi; ++dz) {
            const auto t = script_world_probe(*ctx.world, cx + dx, cz + dz);
            if (!t) {
                // An unknown neighbour spoils only flatness, so it can be accepted once the search
                // is late.
                flat = false;
                continue;
            }
            if (*t != *top) flat = false;
            if (ctx.world->fluid_level(voxel_core::BlockPos{cx + dx, *t + 1, cz + dz}) != 0) clear = false;
        }
    }
    const bool late = s.tick - s.stage_tick > 319;
    // After 319 ticks uneven ground will do, but fluid on a column still rules the site out.
    if (clear && (flat || late)) {
        take();
    } else if (!clear && late) {
        // Draws the centre of the search 2 percent closer to the spawn on each late try that meets
        // fluid, about half way after 35 tries.
        s.spawn_offset.x *= 0.98f;
        s.spawn_offset.z *= 0.98f;
    }
}

void walk_to_site(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, ScriptStage next) {
    const float tx = site_centre_x(s), tz = site_centre_z(s);
    if (horizontal_distance(ctx.pos, tx, tz) < SITE_ARRIVAL_M && ctx.grounded) {
        enter_stage(s, next);
        stand_facing(out, s, ctx, static_cast<float>(s.site.x) + 1.5f, tz);
        return;
    }
    // Read before enter_stage can zero the stuck count, and written back after walk_rule, which
    // would then see 0.
    const bool jump = s.stuck_ticks > 31;
    if (s.stuck_ticks > 128) {
        // The next pick is centred on where the player got stuck.
        s.spawn_offset = {ctx.pos.x - ctx.spawn.x, ctx.pos.z - ctx.spawn.z};
        enter_stage(s, ScriptStage::Pick);
    }
    walk_rule(out, s, ctx, tx, tz);
    out.jump = jump;
}

// Flies when over 20 m away and walks when nearer. Once stuck for more than 32 ticks it latches
// into climbing over the obstacle, so the 128-tick limit in walk_to_site isn't reached from here.
void travel_to_site(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, ScriptStage next) {
    const float tx = site_centre_x(s), tz = site_centre_z(s);
    const float d = horizontal_distance(ctx.pos, tx, tz);
    if (d > 20.0f) {
        const auto top = top_under(ctx);
        out.yaw = yaw_from_to(ctx.pos, tx, tz);
        out.pitch = 0.0f;
        out.forward = 1;
        out.speed = SPEED_NORMAL;
        out.sprint = true;
        out.fly = true;
        if (top) hold_height(out, ctx.pos.y, static_cast<float>(*top + 1 + 30), 0.5f);
        return;
    }
    // A latch is needed because the stuck count may fall as soon as the climb moves the player,
    // which would send it back against the same obstacle.
    if (s.stuck_ticks > 32) s.stuck_latch = true;
    if (!s.stuck_latch) {
        walk_to_site(out, s, ctx, next);
        return;
    }
    // The clock runs from the start of the stage, flight included, but is looked at only while
    // latched.
    if (s.tick - s.stage_tick >= 960) {
        s.spawn_offset = {ctx.pos.x - ctx.spawn.x, ctx.pos.z - ctx.spawn.z};
        enter_stage(s, ScriptStage::Pick);
        out = idle_frame();
        return;
    }
    // Under a roof a climb would be blocked, so it walks to the open sky first.
    if (s.open_sky && roofed_at(*ctx.world, ctx.pos)) {
        walk_rule(out, s, ctx, s.open_sky->x, s.open_sky->z);
        return;
    }
    if (d < 0.3f) {
        // Right over the site the latch is released, and walk_to_site takes over until the player
        // is grounded.
        s.stuck_latch = false;
        stand_facing(out, s, ctx, static_cast<float>(s.site.x) + 1.5f, tz);
        return;
    }
    // Climb over what blocks the walk: up to 8 m over the site first, then across.
    const float h = static_cast<float>(s.site.y + 1 + 8);
    // For a site at y 70, h is 79: the player rises on the spot to 78.5 and only then moves
    // across.
    const bool rise_first = ctx.pos.y < h - 0.5f;
    const float ax = rise_first ? ctx.pos.x : tx, az = rise_first ? ctx.pos.z : tz;
    out.yaw = yaw_from_to(ctx.pos, tx, tz);
    out.pitch = 0.0f;
    out.forward = horizontal_distance(ctx.pos, ax, az) > 0.3f ? 1 : 0;
    out.fly = true;
    out.speed = SPEED_NORMAL;
    hold_height(out, ctx.pos.y, h, 0.3f);
}

// Returns true within 0.5 m of the stand and less than 1.5 m above it. Without a stand it returns
// false and writes nothing.
bool go_to_stand(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    if (!s.tree_stand) return false;
    const Vec3 t = *s.tree_stand;
    const float d = horizontal_distance(ctx.pos, t.x, t.z);
    out.yaw = yaw_from_to(ctx.pos, t.x, t.z);
    out.pitch = 0.0f;
    out.fly = true;
    out.speed = SPEED_NORMAL;
    if (d >= 1.5f) {
        out.sprint = true;
        const auto top = top_under(ctx);
        const float h = top ? static_cast<float>(*top + 1 + 30) : 0.0f;
        const bool rising = top && ctx.pos.y < h - 0.5f;
        out.up = rising;
        out.down = top && ctx.pos.y > h + 0.5f;
        // Forward while rising only from under cover: in the open the climb comes first.
        bool covered = false;
        const std::int32_t head = floor_i(ctx.pos.y + 1.8f);
        for (std::int32_t k = 0; k < 12 && !covered; ++k) {
            covered = game::mirror::world_solid_at(*ctx.world, {floor_i(ctx.pos.x), head + k, floor_i(ctx.pos.z)});
        }
        // Under cover the climb is blocked, so waiting for it to finish would hold the player
        // there.
        out.forward = covered || !rising ? 1 : 0;
        return false;
    }
    out.forward = d > 0.3f ? 1 : 0;
    out.up = ctx.pos.y < t.y - 0.3f;
    out.down = ctx.pos.y > t.y + 0.3f;
    return ctx.pos.y < t.y + 1.5f && d < 0.5f;
}

// One call in twenty removes the top block of a column 20 m away; the others cast a ray at the
// ground nearby and break and place in turn. An empty result leaves place_next alone, so the same
// kind of edit is tried next time.
std::optional<ScriptEdit> build_edit_pick(ScriptState& s, const ScriptContext& ctx) {
    const float u1 = s.draw();
    const float u2 = s.draw();
    const Vec3 p = ctx.pos;
    if (u1 < 0.05f) {
        const float theta = TAU * u2;
        const std::int32_t x = floor_i(p.x + 20.0f * std::cos(theta)), z = floor_i(p.z + 20.0f * std::sin(theta));
        const auto top = script_world_probe(*ctx.world, x, z);
        if (!top) return std::nullopt;
        ScriptEdit e = set_request(0);
        e.cell = {x, *top, z};
        e.direct = true;
        return e;
    }
    const float theta = TAU * s.draw();
    const float dist = 2.0f + 2.0f * u2;
    const std::array<float, 3> eye{p.x, p.y + EYE_HEIGHT, p.z};
    // Aims 2 to 4 m out and half a metre below the feet. The pitch is kept in look_pitch even when
    // the ray hits nothing, and walk_rule and stand_facing use it later.
    const std::array<float, 3> dir{std::cos(theta) * dist, (p.y - 0.5f) - eye[1], std::sin(theta) * dist};
    const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (len > 0.0f) s.look_pitch = std::clamp(std::asin(dir[1] / len), -PITCH_LIMIT, PITCH_LIMIT);
    const auto hit = game::mirror::raycast_block(*ctx.world, eye, dir);
    // A hit with no face gives no neighbouring cell to place in.
    if (!hit || hit->normal == std::array<std::int32_t, 3>{0, 0, 0}) return std::nullopt;
    voxel_core::BlockPos cell{hit->block[0], hit->block[1], hit->block[2]};
    if (s.place_next) cell = {cell.x + hit->normal[0], cell.y + hit->normal[1], cell.z + hit->normal[2]};
    if (body_overlaps_cell(p, cell)) return std::nullopt;
    const bool placing = s.place_next;
    s.place_next = !s.place_next;
    ScriptEdit e = set_request(0);
    e.cell = cell;
    if (placing) {
        s.rng = xorshift64(s.rng);
        // Gives a block from 1 to 8; the generator is stepped first so that each placement draws a
        // new value.
        e.block = static_cast<std::uint16_t>(1 + s.rng % 8);
    } else {
        // Only breaks made by ray are counted, not placements or the direct edits above.
        ++s.done_count;
    }
    return e;
}

// Called by the scripts when the stage has no case in their switch.
void stage_fault(const ScriptState& s) {
    engine::fatal(fmt::format("internal error: stage {} is not a stage of the {} script", stage_name(s.stage),
                              script_name(s.kind)));
}

}  // namespace client::autopilot
