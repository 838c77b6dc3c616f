// torchlight and overlook: hold the camera for the light watch, in front of a stone wall with a
// torch, swaying sideways, or circling the spawn 80 m out high over the land.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using St = ScriptStage;

constexpr float LOOK_DOWN = -0.2617994f;     // -15 degrees
constexpr float OVERLOOK_PITCH = -0.4363323f;  // -25 degrees
// A patch's centre lies 3 past its corner, so a centre 48 m back puts the corner 51 back. On the
// far side the corner is at most 45 out and its last column 50, so 51 covers both ends.
constexpr std::int32_t HALF = 51;               // the search block is 103 x 103 columns
constexpr std::int32_t SIDE = 2 * HALF + 1;

std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

std::uint32_t in_stage(const ScriptState& s) { return s.tick - s.stage_tick; }

// Lays out cells 0 to 8 as a wall three wide and three high, lowest row first, and cell 9 as the
// torch. For corner (10, 70, 20) the wall fills x 11 to 13, y 71 to 73 at z 20, and the torch
// stands at (12, 71, 22). run_torchlight depends on the torch being last.
TorchSite torch_site_at(BlockPos corner) {
    TorchSite t;
    t.corner = corner;
    std::size_t i = 0;
    for (std::int32_t dy = 1; dy <= 3; ++dy) {
        for (std::int32_t dx = 1; dx <= 3; ++dx) t.cells[i++] = {corner.x + dx, corner.y + dy, corner.z};
    }
    t.cells[i] = {corner.x + 2, corner.y + 1, corner.z + 2};
    return t;
}

// The nearest flat patch of 6 x 6 bare columns whose centre lies within 48 m of (cx, cz).
std::optional<BlockPos> find_torch_patch(const game::mirror::ClientWorld& w, float cx, float cz) {
    const std::int32_t ox = floor_i(cx), oz = floor_i(cz);
    constexpr std::int32_t NONE = INT32_MIN;
    std::array<std::int32_t, SIDE * SIDE> top{};  // the usable columns' tops, NONE elsewhere
    for (std::int32_t j = 0; j < SIDE; ++j) {
        for (std::int32_t i = 0; i < SIDE; ++i) {
            const std::int32_t x = ox - HALF + i, z = oz - HALF + j;
            std::int32_t& slot = top[static_cast<std::size_t>(j * SIDE + i)];
            slot = NONE;
            const auto t = script_world_probe(w, x, z);
            if (!t) continue;
            const auto b = w.block_at({x, *t, z});
            const bool bare = b && (*b == blocks::STONE || *b == blocks::DIRT || *b == blocks::SAND || *b == blocks::GRAVEL);
            const auto above = w.block_at({x, *t + 1, z});
            // Any block that can't be read, above or at the top, leaves the column at NONE, as
            // does fluid over it.
            if (bare && above && *above == blocks::AIR && w.fluid_level({x, *t + 1, z}) == 0) slot = *t;
        }
    }
    std::optional<BlockPos> best;
    float best_d = 0.0f;
    for (std::int32_t j = 0; j + 5 < SIDE; ++j) {
        for (std::int32_t i = 0; i + 5 < SIDE; ++i) {
            const std::int32_t x = ox - HALF + i, z = oz - HALF + j;
            const float d = std::hypot(static_cast<float>(x + 3) - cx, static_cast<float>(z + 3) - cz);
            // The distance test comes first because it is far cheaper than comparing 36 columns.
            // The strict comparison lets the first patch found win a tie.
            if (d > 48.0f || (best && !(d < best_d))) continue;
            const std::int32_t h = top[static_cast<std::size_t>(j * SIDE + i)];
            // Without the NONE test, 36 unusable columns would all equal each other and pass as
            // flat.
            bool flat = h != NONE;
            for (std::int32_t b = 0; b < 6 && flat; ++b) {
                for (std::int32_t a = 0; a < 6 && flat; ++a) flat = top[static_cast<std::size_t>((j + b) * SIDE + i + a)] == h;
            }
            if (!flat) continue;
            best = BlockPos{x, h, z};
            best_d = d;
        }
    }
    return best;
}

// Small steps onto a spot with the view fixed on -z; true once no key is needed on the ground.
bool fine_position(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx, float x, float z) {
    out.yaw = 0.0f;
    out.pitch = LOOK_DOWN;
    out.speed = SPEED_NORMAL;
    const float dz = z - ctx.pos.z, dx = x - ctx.pos.x;
    // At yaw 0 forward is -z, so a spot further along +z needs a step back, while +x is a strafe
    // to the right. Within 0.04 m on an axis no key is pressed, which stops the player from
    // stepping to and fro.
    out.forward = dz > 0.04f ? -1 : (dz < -0.04f ? 1 : 0);
    out.strafe = dx > 0.04f ? 1 : (dx < -0.04f ? -1 : 0);
    const bool moving = out.forward != 0 || out.strafe != 0;
    out.jump = moving && s.stuck_ticks > 31;
    return !moving && ctx.grounded;
}

// The signed angle from one radial direction to the next, by the fly script's arc cosine.
float signed_angle(float ax, float az, float bx, float bz) {
    const float la = std::hypot(ax, az), lb = std::hypot(bx, bz);
    // A direction of no length has no angle, and dividing by it would spoil the sum kept in
    // swept_angle.
    if (!(la > 0.0f) || !(lb > 0.0f)) return 0.0f;
    const float a = fly_acos(std::clamp((ax * bx + az * bz) / (la * lb), -1.0f, 1.0f));
    // The cross product gives the sign: turning from +x toward +z is positive, so (1, 0) to (0, 1)
    // is a positive quarter turn.
    return ax * bz - az * bx < 0.0f ? -a : a;
}

}  // namespace

// Works in two halves. Until a site is found it alternates between Seek, flying to the round's
// centre, and Pick, searching round it; with a site it goes through Walk, Build, Approach and
// Watch. Rest is where it stays when no site was found.
void run_torchlight(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    if (!s.torch_site) {
        // The rounds search round points 0, 64, 128 and 192 m along +x from the spawn.
        const float cx = ctx.spawn.x + 64.0f * static_cast<float>(s.search_round), cz = ctx.spawn.z;
        switch (s.stage) {
            case St::Seek:
                if (fly_to(out, ctx, cx, cz)) enter_stage(s, St::Pick);
                return;
            case St::Pick:
            case St::Rest:
                out = idle_frame();
                // The idle frame asks for no flight, so the present state is put back to keep a
                // flying player in the air.
                out.fly = ctx.flying;
                if (s.stage == St::Rest) return;
                if (const auto corner = find_torch_patch(*ctx.world, cx, cz)) {
                    s.torch_site = torch_site_at(*corner);
                    enter_stage(s, St::Walk);
                } else if (++s.search_round >= 4) {
                    // Reached when the fourth round fails, since the counter was raised just
                    // before the test.
                    s.no_site = true;
                    ++s.search_failures;
                    enter_stage(s, St::Rest);
                } else {
                    enter_stage(s, St::Seek);
                }
                return;
            default: stage_fault(s);
        }
    }
    const BlockPos t = s.torch_site->cells.back();
    // Both spots are on the torch's +z side, so at yaw 0 the player looks at the torch with the
    // wall behind it. With the torch at z 22, building is done from 24.5, still on the flat patch,
    // and watching from 27.
    const float bx = static_cast<float>(t.x) + 0.5f, bz = static_cast<float>(t.z) + 2.5f;
    const float vx = bx, vz = static_cast<float>(t.z) + 5.0f;
    switch (s.stage) {
        case St::Walk: {
            const float d = horizontal_distance(ctx.pos, bx, bz);
            const bool stuck = s.stuck_ticks > 320;
            // A player already in the air goes on flying inside 20 m, until fly_to reports
            // arrival; one on foot takes off only when further away than that.
            const bool by_air = (!stuck && (ctx.flying || d > 20.0f)) || (stuck && (ctx.flying || d > 3.0f));
            bool settled = false;
            // fly_to writes its keys even on the call that reports arrival, so the frame has to be
            // emptied before going on by foot.
            const bool on_the_way = by_air && !fly_to(out, ctx, bx, bz);
            if (!on_the_way) {
                // Arrived by air, or near enough to walk: on foot from here.
                out = idle_frame();
                if (d > 3.0f) {
                    walk_rule(out, s, ctx, bx, bz);
                } else {
                    settled = fine_position(out, s, ctx, bx, bz);
                }
            }
            // After more than 320 stuck ticks it builds from where it stands instead of waiting
            // for a spot it may not reach.
            if (settled || stuck) enter_stage(s, St::Build);
            return;
        }
        case St::Build: {
            out.yaw = 0.0f;
            out.pitch = LOOK_DOWN;
            const TorchSite& site = *s.torch_site;
            if (paced_build(out, s, ctx, 10, [&](std::uint64_t i) {
                    // Index 9 is the torch, as torch_site_at laid the cells out; the others are
                    // the wall.
                    return BuildCell{site.cells[i], i == 9 ? blocks::TORCH : blocks::STONE};
                })) {
                enter_stage(s, St::Approach);
            }
            return;
        }
        case St::Approach: {
            bool settled = false;
            if (horizontal_distance(ctx.pos, vx, vz) > 3.0f) {
                walk_rule(out, s, ctx, vx, vz);
            } else {
                settled = fine_position(out, s, ctx, vx, vz);
            }
            if (settled || s.stuck_ticks > 320) {
                s.watch_started = true;
                s.watch_start_tick = s.tick;
                // Taken from the real position and not from vx, so a player who got stuck short of
                // the spot sways about where it stands.
                s.sway_x = ctx.pos.x;
                enter_stage(s, St::Watch);
            }
            return;
        }
        case St::Watch: {
            out.yaw = 0.0f;
            out.pitch = LOOK_DOWN;
            const std::uint32_t ts = in_stage(s);
            // Still for 192 ticks, then one metre toward +x and back every 256. At ts = 192 w is
            // 0, at 320 it is 128 and the target is sway_x + 1, at 448 it is 0 again.
            if (ts >= 192) {
                const std::uint32_t w = (ts + 64) % 256;
                const float target = s.sway_x + static_cast<float>(std::min(w, 256 - w)) / 128.0f;
                out.strafe = target > ctx.pos.x + 0.04f ? 1 : (target < ctx.pos.x - 0.04f ? -1 : 0);
            }
            // The first full sway ends at ts = 448; ts = 192 is its start and isn't counted.
            if (ts > 192 && ts % 256 == 192) ++s.done_count;
            return;
        }
        default: stage_fault(s);
    }
}

// Climbs to a height over the land round the spawn, flies out to about 80 m and then circles by
// strafing with the view turned outward. (ux, uz), the unit vector from the spawn to the player,
// steers all of it.
void run_overlook(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const float rx = ctx.pos.x - ctx.spawn.x, rz = ctx.pos.z - ctx.spawn.z;
    const float d = std::hypot(rx, rz);
    // Within half a metre of the spawn the outward direction is too unsteady to use, so the
    // script's heading replaces it.
    const float ux = d > 0.5f ? rx / d : std::cos(s.heading), uz = d > 0.5f ? rz / d : std::sin(s.heading);
    out.fly = true;
    if (!s.cruise_known) {
        // The scan probes nearly 13,000 columns, so it is tried only once in 64 ticks. One known
        // column is enough to fix the cruise height for good; until then the player hovers.
        if (s.tick % 64 == 1) {
            const std::int32_t sx = floor_i(ctx.spawn.x), sz = floor_i(ctx.spawn.z);
            std::optional<std::int32_t> highest;
            for (std::int32_t dz = -64; dz <= 64; ++dz) {
                for (std::int32_t dx = -64; dx <= 64; ++dx) {
                    if (dx * dx + dz * dz > 4096) continue;
                    const auto t = script_world_probe(*ctx.world, sx + dx, sz + dz);
                    if (t && (!highest || *t > *highest)) highest = t;
                }
            }
            if (highest) {
                // With the highest block at y 70 this is 191: 71 for its upper face plus 120 m.
                s.cruise_height = static_cast<float>(*highest + 1 + 120);
                s.cruise_known = true;
            }
        }
        if (!s.cruise_known) return;
    }
    out.pitch = OVERLOOK_PITCH;
    out.up = ctx.pos.y < s.cruise_height;
    out.down = ctx.pos.y > s.cruise_height + 0.5f;
    out.yaw = yaw_toward(ux, uz);
    switch (s.stage) {
        case St::Pick:
        case St::Rise:
            if (ctx.pos.y >= s.cruise_height) {
                s.orbit_started = true;
                s.orbit_start_tick = s.tick;
                enter_stage(s, St::Out);
            }
            return;
        case St::Out:
            // The view points away from the spawn, so the forward key alone carries the player
            // outward.
            out.forward = d < 79.91484f ? 1 : 0;
            if (d >= 79.91484f) enter_stage(s, St::Watch);
            return;
        case St::Watch: {
            if (s.last_pos) {
                s.swept_angle += signed_angle(s.last_pos->x - ctx.spawn.x, s.last_pos->z - ctx.spawn.z, rx, rz);
                // Either sense of rotation counts. The sum restarts from 0, so what was swept past
                // the full turn is dropped.
                if (std::fabs(s.swept_angle) >= 2.0f * std::numbers::pi_v<float>) {
                    ++s.done_count;
                    s.swept_angle = 0.0f;
                }
            }
            // Aims for a point on the 80 m circle slightly further round, 80 * 0.002128906 = 0.17
            // m along it.
            const float a = std::atan2(rz, rx) + 0.002128906f;
            const float wx = ctx.spawn.x + 80.0f * std::cos(a) - ctx.pos.x, wz = ctx.spawn.z + 80.0f * std::sin(a) - ctx.pos.z;
            const float lw = std::hypot(wx, wz);
            float c = 0.0f;
            if (lw > 0.0f) {
                const float dot = -(ux * wx + uz * wz);
                const float sign = dot > 0.0f ? 1.0f : (dot < 0.0f ? -1.0f : 0.0f);
                // The arc cosine is the angle between the player's right-hand direction and the
                // way to the aim point; the sign turns the view so that strafing right drifts
                // inward when that point is nearer the spawn, and outward when it is further off.
                // The clamp allows half a degree a tick.
                c = sign * fly_acos(std::clamp((ux * wz - uz * wx) / lw, -1.0f, 1.0f));
                c = std::clamp(c, -0.008726646f, 0.008726646f);
            }
            const float turned = std::atan2(uz, ux) + c;
            out.yaw = yaw_toward(std::cos(turned), std::sin(turned));
            // Spreads the strafe key over the ticks, pressing it on about 55 in 100. From 0 the
            // phase goes to 0.09375 with no key, then to 0.1875, which presses it and leaves
            // 0.0171875.
            s.strafe_phase += 0.09375f;
            if (s.strafe_phase >= 0.1703125f) {
                s.strafe_phase -= 0.1703125f;
                out.strafe = 1;
            }
            return;
        }
        default: stage_fault(s);
    }
}

}  // namespace client::autopilot
