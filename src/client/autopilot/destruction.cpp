// tnt, cannon, wreck and fire: build a small structure near the spawn point and destroy it with
// one of the player's tools, then start over at a fresh site.
#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/autopilot/searches.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using St = ScriptStage;

// Floors before the cast, so -0.5 becomes -1 where a plain cast would give 0; values beyond the
// integer range are clamped to it.
std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// Unsigned subtraction, so the result survives tick wrapping past zero.
std::uint32_t in_stage(const ScriptState& s) { return s.tick - s.stage_tick; }

// The player faces the structure, (sx + 1.5, sz + 0.5), and stands still.
void face_site(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx) {
    stand_facing(out, s, ctx, static_cast<float>(s.site.x) + 1.5f, static_cast<float>(s.site.z) + 0.5f);
}

// Fly held and nothing else: the player hangs where it is.
void hover(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx) {
    face_site(out, s, ctx);
    out.fly = true;
}

// Toward a point with the walk rule; within 0.4 m it stops facing +x.
void walk_or_face_east(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx, float x, float z) {
    // Close to the target the aim point is taken from the player's own position, which keeps the
    // heading steady at +x.
    if (horizontal_distance(ctx.pos, x, z) < 0.4f) {
        stand_facing(out, s, ctx, ctx.pos.x + 1.0f, ctx.pos.z);
    } else {
        walk_rule(out, s, ctx, x, z);
    }
}

std::optional<ScriptEdit> tool_at(const ScriptContext& ctx, BlockPos cell, std::uint8_t op) {
    return emit_edit(ctx, cell, tool_request(op));
}

BlockPos at(const ScriptState& s, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    return {s.site.x + dx, s.site.y + dy, s.site.z + dz};
}

// tnt: a 4 x 3 x 4 plank box built layer by layer round a 2 x 2 x 2 tnt core.
BuildCell tnt_cell(const ScriptState& s, std::uint64_t t) {
    const auto i = static_cast<std::int32_t>(t);
    // z runs fastest, then x, then y. For i = 21 the offsets are dx 3, dy 2, dz 0, a core cell.
    const BlockPos c = at(s, 2 + (i / 4) % 4, 1 + i / 16, -1 + i % 4);
    // The core fills dx 3 to 4, dy 1 to 2, dz 0 to 1. Planks close its sides and the third layer
    // its top; nothing is built beneath it.
    const bool core = c.x >= s.site.x + 3 && c.x <= s.site.x + 4 && c.y >= s.site.y + 1 && c.y <= s.site.y + 2 &&
                      c.z >= s.site.z && c.z <= s.site.z + 1;
    return {c, core ? blocks::TNT : blocks::PLANKS};
}

// cannon: a brick pillar and a plank bridge from its top.
BuildCell cannon_cell(const ScriptState& s, std::uint64_t t) {
    const auto i = static_cast<std::int32_t>(t);
    // t 0 to 5 raise the pillar to dy 6 at dz -2; t 6 to 9 extend the bridge from there to dz 2.
    if (i < 6) return {at(s, 2, 1 + i, -2), blocks::BRICKS};
    return {at(s, 2, 6, -1 + (i - 6)), blocks::PLANKS};
}

// wreck: the gallows post, a plank tower with its roof, the post's top and the arm.
BuildCell wreck_cell(const ScriptState& s, std::uint64_t t) {
    // Walks round a 3 x 3 square in order and leaves its middle, (3, 2), open.
    static constexpr std::int32_t RING[8][2] = {{2, 1}, {3, 1}, {4, 1}, {4, 2}, {4, 3}, {3, 3}, {2, 3}, {2, 2}};
    const auto i = static_cast<std::int32_t>(t);
    // The order matters to run_wreck: t 0 to 46 are placed from the ground and t 47 to 54 from the
    // air. The post stops at dy 6 here and goes on at t 47.
    if (i <= 5) return {at(s, 2, 1 + i, -2), blocks::STONE};
    if (i <= 37) {
        // Four ring layers, dy 1 to 4. For t = 20, k is 14, which gives ring entry 6 in layer dy
        // 2: (2, 2, 3).
        const std::int32_t k = i - 6;
        return {at(s, RING[k % 8][0], 1 + k / 8, RING[k % 8][1]), blocks::PLANKS};
    }
    if (i <= 46) {
        const std::int32_t k = i - 38;
        return {at(s, 2 + k % 3, 5, 1 + k / 3), blocks::PLANKS};
    }
    if (i <= 50) return {at(s, 2, 7 + (i - 47), -2), blocks::STONE};
    // The last cell, t = 54, is (2, 10, 2), the arm's end from which Hang works.
    return {at(s, 2, 10, -1 + (i - 51)), blocks::STONE};
}

// fire: a plank hut, two rings and a roof.
BuildCell fire_cell(const ScriptState& s, std::uint64_t t) {
    // The middle cell (3, 0) stays empty in both rings; ignite_site aims at it in the lower one.
    static constexpr std::int32_t RING[8][2] = {{2, -1}, {3, -1}, {4, -1}, {4, 0}, {4, 1}, {3, 1}, {2, 1}, {2, 0}};
    const auto i = static_cast<std::int32_t>(t);
    if (i < 16) return {at(s, RING[i % 8][0], 1 + i / 8, RING[i % 8][1]), blocks::PLANKS};
    // The roof covers all nine cells at dy 3, the middle included; t = 24 is its last, (4, 3, 1).
    const std::int32_t k = i - 16;
    return {at(s, 2 + k % 3, 3, -1 + k / 3), blocks::PLANKS};
}

// How many chunks a block span lies from a chunk, along one axis.
std::int32_t chunk_gap(std::int32_t chunk, std::int32_t lo_block, std::int32_t hi_block) {
    // The shift rounds down for negative blocks too, so block -1 lies in chunk -1. For a span over
    // chunks 3 to 4, chunk 1 and chunk 6 both give 2, and a chunk inside the span gives 0.
    const std::int32_t lo = lo_block >> voxel_core::CHUNK_SHIFT, hi = hi_block >> voxel_core::CHUNK_SHIFT;
    return chunk < lo ? lo - chunk : (chunk > hi ? chunk - hi : 0);
}

// Half a second facing the built site, then Ignite.
void settle_site(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    face_site(out, s, ctx);
    if (in_stage(s) >= 32) enter_stage(s, St::Ignite);
}

// One ignite of the site's fuse cell, counted when it is sent, then `next`.
void ignite_site(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, St next) {
    face_site(out, s, ctx);
    // Offset (3, 1, 0) is a tnt block in the box of run_tnt and the open inside of the hut in
    // run_fire. The script moves on even if no edit could be made.
    out.edit = tool_at(ctx, at(s, 3, 1, 0), OP_IGNITE);
    if (out.edit) ++s.done_count;
    enter_stage(s, next);
}

}  // namespace

// Runs Pick, Walk, Build, Settle, Ignite and Retreat, one stage per call, then picks a fresh site.
void run_tnt(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    switch (s.stage) {
        case St::Pick: pick_site(out, s, ctx, 6.0f, {0, 5}, {-1, 2}); return;
        case St::Walk: travel_to_site(out, s, ctx, St::Build); return;
        case St::Build:
            face_site(out, s, ctx);
            if (paced_build(out, s, ctx, 48, [&](std::uint64_t t) { return tnt_cell(s, t); })) enter_stage(s, St::Settle);
            return;
        case St::Settle: settle_site(out, s, ctx); return;
        case St::Ignite: ignite_site(out, s, ctx, St::Retreat); return;
        case St::Retreat: {
            // The box starts two cells east of the site, so the player runs west, to 12 m behind
            // the site's middle.
            const float x = static_cast<float>(s.site.x) + 0.5f - 12.0f, z = static_cast<float>(s.site.z) + 0.5f;
            const bool stuck = s.stuck_ticks > 32;
            walk_or_face_east(out, s, ctx, x, z);
            out.sprint = true;
            // Set after the walk has filled the output: a player blocked for over 32 ticks climbs
            // while still heading away.
            if (stuck) out.fly = out.up = true;
            // Only time ends the retreat, whether or not the player got to the spot.
            if (in_stage(s) >= 640) enter_stage(s, St::Pick);
            return;
        }
        default: stage_fault(s);
    }
}

void run_cannon(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    switch (s.stage) {
        case St::Pick: pick_site(out, s, ctx, 6.0f, {0, 2}, {-2, 2}); return;
        case St::Walk: travel_to_site(out, s, ctx, St::Build); return;
        case St::Build:
            face_site(out, s, ctx);
            if (paced_build(out, s, ctx, 10, [&](std::uint64_t t) { return cannon_cell(s, t); })) enter_stage(s, St::Aim);
            return;
        case St::Aim: {
            const float x = static_cast<float>(s.site.x) + 0.5f - 10.0f, z = static_cast<float>(s.site.z) + 0.5f;
            const bool stuck = s.stuck_ticks > 32;
            const bool there = horizontal_distance(ctx.pos, x, z) < 0.4f;
            walk_or_face_east(out, s, ctx, x, z);
            if (stuck) out.fly = out.up = true;
            // A player that cannot reach the firing spot shoots from where it is after 128 stuck
            // ticks.
            if (there || s.stuck_ticks > 128) enter_stage(s, St::Shoot);
            return;
        }
        case St::Shoot: {
            // The first bridge cell still standing, else the pillar's top.
            BlockPos target = at(s, 2, 6, -2);
            // Searches outward from the pillar, so the bridge is shot at its root first. Once the
            // whole bridge is gone, the pillar's top stays the target.
            for (std::int32_t dz = -1; dz <= 2; ++dz) {
                if (game::mirror::world_solid_at(*ctx.world, at(s, 2, 6, dz))) {
                    target = at(s, 2, 6, dz);
                    break;
                }
            }
            const float eye_y = ctx.pos.y + EYE_HEIGHT;
            const float tx = static_cast<float>(target.x) + 0.5f, tz = static_cast<float>(target.z) + 0.5f;
            const float ty = static_cast<float>(target.y) + 0.7f;
            const float dist = std::sqrt((tx - ctx.pos.x) * (tx - ctx.pos.x) + (ty - eye_y) * (ty - eye_y) +
                                         (tz - ctx.pos.z) * (tz - ctx.pos.z));
            out.yaw = yaw_from_to(ctx.pos, tx, tz);
            // The inner clamp keeps rounding errors inside the domain of asin, the outer one keeps
            // the view within its limit, and a zero distance skips the division. A target 6 m
            // above the eye at distance 10 gives asin(0.6), about 0.64 rad.
            out.pitch = dist > 0.0f ? std::clamp(std::asin(std::clamp((ty - eye_y) / dist, -1.0f, 1.0f)), -PITCH_LIMIT,
                                                 PITCH_LIMIT)
                                    : 0.0f;
            out.speed = SPEED_NORMAL;
            // Fires at stage ticks 127, 255 and so on, which leaves time to turn to the target
            // before the first shot.
            if (in_stage(s) % 128 == 127) {
                // The edit names the cell that holds the player's eye, not the target; the aim is
                // carried by yaw and pitch alone. The step advances even when no edit was made, so
                // the stage still ends.
                out.edit = tool_at(ctx, {floor_i(ctx.pos.x), floor_i(eye_y), floor_i(ctx.pos.z)}, OP_CANNON);
                ++s.step;
                if (s.step >= 10) {
                    ++s.done_count;
                    enter_stage(s, St::Pick);
                }
            }
            return;
        }
        default: stage_fault(s);
    }
}

// Builds in two parts, because the top of the gallows is too high for the ground: 47 cells
// standing, then Rise, then 8 cells in flight. A failed rise or hang abandons the site for a new
// one.
void run_wreck(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    switch (s.stage) {
        case St::Pick: pick_site(out, s, ctx, 6.0f, {-4, 4}, {-2, 3}); return;
        case St::Walk: travel_to_site(out, s, ctx, St::Build); return;
        case St::Build:
            face_site(out, s, ctx);
            if (paced_build(out, s, ctx, 47, [&](std::uint64_t t) { return wreck_cell(s, t); })) enter_stage(s, St::Rise);
            return;
        case St::Rise:
            face_site(out, s, ctx);
            out.fly = true;
            // With the site at y 64, up is held until the player is at y 70, near the cells at dy
            // 7 to 10 that Top places.
            out.up = ctx.pos.y < static_cast<float>(s.site.y + 6);
            if (!out.up) {
                enter_stage(s, St::Top);
            } else if (in_stage(s) >= 128) {
                // Still too low after 128 ticks, perhaps held under something, so this site is
                // given up.
                enter_stage(s, St::Pick);
            }
            return;
        case St::Top:
            hover(out, s, ctx);
            // Continues the same sequence where Build stopped: t = 0 here is cell 47, the post at
            // dy 7.
            if (paced_build(out, s, ctx, 8, [&](std::uint64_t t) { return wreck_cell(s, 47 + t); })) {
                enter_stage(s, St::Settle);
            }
            return;
        case St::Settle:
            hover(out, s, ctx);
            if (in_stage(s) >= 32) enter_stage(s, St::Hang);
            return;
        case St::Hang: {
            hover(out, s, ctx);
            const BlockPos end = at(s, 2, 10, 2);
            out.edit = tool_at(ctx, end, OP_WRECK);
            // The arm's end must really stand in the client's world and have a free cell below it;
            // a placement that did not take shows up here.
            const bool hangs = out.edit && game::mirror::world_solid_at(*ctx.world, end) &&
                               !game::mirror::world_solid_at(*ctx.world, {end.x, end.y - 1, end.z});
            if (hangs) {
                ++s.done_count;
                enter_stage(s, St::Watch);
            } else {
                // Drops the edit already prepared, so nothing is hung on an unfinished gallows and
                // done_count stays as it was.
                out.edit.reset();
                enter_stage(s, St::Pick);
            }
            return;
        }
        case St::Watch:
            // Uses face_site and not hover, so fly is no longer held while watching.
            face_site(out, s, ctx);
            if (in_stage(s) >= 1280) enter_stage(s, St::Pick);
            return;
        default: stage_fault(s);
    }
}

// Burns a hut while the player is far off, then returns to put out what still burns. Leave, Away
// and Back make the round trip between Ignite and Douse.
void run_fire(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const float ox = ctx.spawn.x + s.spawn_offset.x, oz = ctx.spawn.z + s.spawn_offset.z;
    const float cx = static_cast<float>(s.site.x) + 0.5f, cz = static_cast<float>(s.site.z) + 0.5f;
    switch (s.stage) {
        case St::Pick:
            // Sites are picked only within 8 m of the offset point. After a cycle that ended
            // elsewhere, Out flies there first and comes back to Pick.
            if (horizontal_distance(ctx.pos, ox, oz) > 8.0f) {
                out = idle_frame();
                enter_stage(s, St::Out);
            } else {
                pick_site(out, s, ctx, 6.0f, {0, 4}, {-1, 1});
            }
            return;
        case St::Out:
            if (fly_to(out, ctx, ox, oz)) enter_stage(s, St::Pick);
            return;
        case St::Walk: travel_to_site(out, s, ctx, St::Build); return;
        case St::Build:
            face_site(out, s, ctx);
            if (paced_build(out, s, ctx, 25, [&](std::uint64_t t) { return fire_cell(s, t); })) enter_stage(s, St::Settle);
            return;
        case St::Settle: settle_site(out, s, ctx); return;
        case St::Ignite: ignite_site(out, s, ctx, St::Leave); return;
        case St::Leave: {
            (void)fly_to(out, ctx, ctx.spawn.x, ctx.spawn.z);
            const std::int32_t pcx = floor_i(ctx.pos.x) >> voxel_core::CHUNK_SHIFT;
            const std::int32_t pcz = floor_i(ctx.pos.z) >> voxel_core::CHUNK_SHIFT;
            // Distance ends this stage, not arrival at the spawn point: with the hut in chunk 5,
            // chunk 15 is the first far enough on that side. There is no time limit, so
            // spawn_offset has to put the hut that far from the spawn point.
            if (chunk_gap(pcx, s.site.x + 2, s.site.x + 4) > 9 || chunk_gap(pcz, s.site.z - 1, s.site.z + 1) > 9) {
                enter_stage(s, St::Away);
            }
            return;
        }
        case St::Away:
            hover(out, s, ctx);
            // Comes after hover so that the level view replaces any pitch set by facing the site.
            out.pitch = 0.0f;
            if (in_stage(s) >= 1920) enter_stage(s, St::Back);
            return;
        case St::Back:
            // After 3840 ticks Approach takes over even if the flight has not arrived.
            if (fly_to(out, ctx, cx, cz) || in_stage(s) >= 3840) enter_stage(s, St::Approach);
            return;
        case St::Approach: travel_to_site(out, s, ctx, St::Douse); return;
        case St::Douse: {
            face_site(out, s, ctx);
            if (in_stage(s) % 4 != 0) return;
            // Searches the hut's own cells from the lowest layer up and stops at the first edit,
            // so one call sends one douse at most.
            for (std::int32_t dy = 1; dy <= 3 && !out.edit; ++dy) out.edit = douse_in_layer(ctx, s.site, dy, {2, 4}, {-1, 1});
            if (out.edit) ++s.step;
            // Ends when no layer yields an edit, or at the step limit, so a fire that keeps
            // spreading cannot hold the script here.
            if (!out.edit || s.step > 31) enter_stage(s, St::Pick);
            return;
        }
        default: stage_fault(s);
    }
}

}  // namespace client::autopilot
