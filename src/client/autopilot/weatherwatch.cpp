// weatherwatch: places the player for the weather watch by its role, only moving and looking:
// stand and watch the rain come, walk out of a shower, light a tree and back off to watch the
// rain reach the fire, climb and glide downwind then upwind, or face a thunderstorm.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/autopilot/searches.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;

constexpr float PI = std::numbers::pi_v<float>;
constexpr float STAND_PITCH = -0.2617994f;   // -15 degrees, for the first minute
constexpr float STORM_PITCH = 0.08726646f;   // 5 degrees up at the tower
constexpr float FAILED_PITCH = 0.17453292f;  // 10 degrees up
// Counted in ticks of 1/64 s, as the failure texts bear out (320 ticks for 5 s, 1280 for 20 s), so
// this is 120 s.
constexpr std::uint32_t RUN_TICKS = 7680;
constexpr std::uint32_t LOOK_DOWN_TICKS = 3840;
constexpr std::uint32_t SHOWER_CHECK_TICK = 320;
// The last standing tick: the walk begins on tick 640, 10 s in.
constexpr std::uint32_t SHOWER_WALK_AFTER = 639;
// The walk ends once the dry count exceeds this, so on the 320th dry tick in a row.
constexpr std::uint32_t DRY_LIMIT = 319;
// Starting at tick 640, a walk that never gets dry stops at 640 + 7040 = 7680, which is RUN_TICKS.
constexpr std::uint32_t SHOWER_WALK_TICKS = 7040;
constexpr std::uint32_t LEAF_WALK_TICKS = 320;
constexpr std::uint32_t BACK_OFF_TICKS = 320;
constexpr std::uint32_t CLIMB_TICKS = 1280;
constexpr std::uint32_t GLIDE_TICKS = 1600;
constexpr float CLIMB_M = 60.0f;
constexpr float BACK_OFF_M = 6.0f;
constexpr std::int32_t LEAF_RADIUS = 12;

// Rounds down, not toward zero, so -0.5 falls in cell -1; values beyond the integer range
// saturate.
std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// Brings a yaw into [-PI, PI) by at most one turn, so the input must lie within one turn of that
// range, as f + PI in glide does.
float wrap(float yaw) {
    if (yaw >= PI) yaw -= 2.0f * PI;
    if (yaw < -PI) yaw += 2.0f * PI;
    return yaw;
}

// Ticks since the current step began: 0 on the very tick that enters it.
std::uint32_t in_step(const ScriptState& s) { return s.tick - s.watch_step_tick; }

// Step and start tick change together, since in_step times each step's limit from the latter.
void enter_step(ScriptState& s, std::uint8_t step) {
    s.watch_step = step;
    s.watch_step_tick = s.tick;
}

// Final for the run: run_weatherwatch tests this step before the role. The output is left alone,
// so the caller still has to fill it.
void fail(ScriptState& s, std::string_view text) {
    s.failure = text;
    enter_step(s, WATCH_STEP_FAILED);
}

// Overwrites the whole output, so movement keys must be set after this call.
void stand(ScriptOutput& out, float yaw, float pitch) {
    out = idle_frame();
    out.yaw = wrap(yaw);
    out.pitch = pitch;
}

// Looks at the cell's centre from the eye.
void look_at(ScriptOutput& out, const ScriptContext& ctx, BlockPos cell) {
    const float cx = static_cast<float>(cell.x) + 0.5f, cy = static_cast<float>(cell.y) + 0.5f,
                cz = static_cast<float>(cell.z) + 0.5f;
    out.yaw = yaw_from_to(ctx.pos, cx, cz);
    const float d = horizontal_distance(ctx.pos, cx, cz);
    // With the cell straight overhead d is 0 and the angle PI / 2, which the clamp cuts to the
    // limit.
    out.pitch = std::clamp(std::atan2(cy - (ctx.pos.y + EYE_HEIGHT), d), -PITCH_LIMIT, PITCH_LIMIT);
}

// The nearest column within 12 of the spawn's holding leaves from 2 below to 23 above the
// spawn's height; its lowest such cell.
std::optional<BlockPos> nearest_leaves(const ScriptContext& ctx) {
    const std::int32_t sx = floor_i(ctx.spawn.x), sy = floor_i(ctx.spawn.y), sz = floor_i(ctx.spawn.z);
    std::optional<BlockPos> best;
    std::int32_t best_d = 0;
    for (std::int32_t dx = -LEAF_RADIUS; dx <= LEAF_RADIUS; ++dx) {
        for (std::int32_t dz = -LEAF_RADIUS; dz <= LEAF_RADIUS; ++dz) {
            const std::int32_t d = dx * dx + dz * dz;
            // The area is a disc: offset (9, 8) gives 145 > 144 and is out. On equal distance the
            // column met first stays.
            if (d > LEAF_RADIUS * LEAF_RADIUS || (best && d >= best_d)) continue;
            for (std::int32_t y = sy - 2; y <= sy + 23; ++y) {
                const auto b = ctx.world->block_at({sx + dx, y, sz + dz});
                // A cell the world gives no block for counts as holding no leaves.
                if (!b || (*b != blocks::LEAVES && *b != blocks::LEAVES_DRY)) continue;
                best = BlockPos{sx + dx, y, sz + dz};
                best_d = d;
                break;
            }
        }
    }
    return best;
}

// The steps are tested in order without else, so a step that ends hands over to the next within
// the same tick and the output is always filled.
void shower(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, float f) {
    const float yaw = s.watch_yaw.value_or(f);
    if (s.watch_step == WATCH_STEP_START) {
        // Judged on this single tick; rain that stops later does not fail the run.
        if (s.tick == SHOWER_CHECK_TICK && s.feet_rain < 1.0f) {
            fail(s, "rain at the feet under 1 mm/h at spawn + 5 s");
            stand(out, f, FAILED_PITCH);
            return;
        }
        if (s.tick <= SHOWER_WALK_AFTER) {
            stand(out, yaw, 0.0f);
            return;
        }
        s.shower_walk_started = true;
        s.shower_walk_tick = s.tick;
        enter_step(s, WATCH_STEP_WALK_OUT);
    }
    if (s.watch_step == WATCH_STEP_WALK_OUT) {
        // One tick of 0.1 mm/h or more starts the count again, so a short gap in the rain does not
        // end the walk.
        s.dry_ticks = s.feet_rain < 0.1f ? s.dry_ticks + 1 : 0;
        if (s.dry_ticks <= DRY_LIMIT && in_step(s) < SHOWER_WALK_TICKS) {
            stand(out, yaw, 0.0f);
            out.forward = 1;
            out.jump = s.stuck_ticks >= 32 || (ctx.in_water && !ctx.flying);
            return;
        }
        s.left_rain = s.dry_ticks > DRY_LIMIT;
        // Reaches back to the first tick of the dry spell: dry from tick 1000, the count is 320 at
        // tick 1319, and 1319 - 320 + 1 = 1000. After a timeout left_rain is false.
        s.rain_end_tick = s.tick - s.dry_ticks + 1;
        enter_step(s, WATCH_STEP_WATCH);
    }
    stand(out, yaw, 0.0f);
}

void firerain(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, float f, float p) {
    if (s.watch_step == WATCH_STEP_START) {
        // Searched once; the walk keeps to this column.
        s.leaf_target = nearest_leaves(ctx);
        if (!s.leaf_target) {
            fail(s, "no leaves within 12 m of the spawn");
            stand(out, f, p);
            return;
        }
        enter_step(s, WATCH_STEP_TO_LEAF);
    }
    if (s.watch_step == WATCH_STEP_TO_LEAF) {
        const float tx = static_cast<float>(s.leaf_target->x) + 0.5f, tz = static_cast<float>(s.leaf_target->z) + 0.5f;
        out = idle_frame();
        walk_rule(out, s, ctx, tx, tz);
        // The search for a leaf to light waits until the player is near, has been stuck for 64
        // ticks or has run out of time, instead of running on every tick of the walk.
        const bool ask = horizontal_distance(ctx.pos, tx, tz) <= 1.5f || s.stuck_ticks > 63 || in_step(s) >= LEAF_WALK_TICKS;
        if (!ask) return;
        const BlockPos eye{floor_i(ctx.pos.x), floor_i(ctx.pos.y + EYE_HEIGHT), floor_i(ctx.pos.z)};
        // Tried before the time limit below, so the last tick still gets its chance. Without a
        // find, walk_rule's output stands and the walk goes on.
        if (auto edit = find_leaf_fire(ctx, eye)) {
            s.ignited_cell = edit->cell;
            // The back-off distance is measured from where the player stood, not from the burning
            // cell.
            s.ignite_pos = {ctx.pos.x, ctx.pos.z};
            enter_step(s, WATCH_STEP_BACK_OFF);
            // Drops the walking keys walk_rule set, so the tick that lights the fire only looks
            // and edits.
            out = idle_frame();
            look_at(out, ctx, edit->cell);
            out.edit = *edit;
            return;
        }
        if (in_step(s) >= LEAF_WALK_TICKS) {
            fail(s, "no leaf in reach after 5 s of walking to the tree");
            stand(out, f, p);
        }
        return;
    }
    if (s.watch_step == WATCH_STEP_BACK_OFF) {
        const bool away = horizontal_distance(ctx.pos, s.ignite_pos.x, s.ignite_pos.z) >= BACK_OFF_M;
        if (!away && in_step(s) < BACK_OFF_TICKS) {
            out = idle_frame();
            look_at(out, ctx, *s.ignited_cell);
            // Backwards while facing the fire, so it stays in view during the retreat.
            out.forward = -1;
            out.jump = s.stuck_ticks > 31;
            return;
        }
        enter_step(s, WATCH_STEP_WATCH);
    }
    out = idle_frame();
    if (s.ignited_cell) look_at(out, ctx, *s.ignited_cell);
}

void glide(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx, float f, float p) {
    if (s.watch_step == WATCH_STEP_START) enter_step(s, WATCH_STEP_CLIMB_DOWNWIND);
    const bool downwind = s.watch_step == WATCH_STEP_CLIMB_DOWNWIND || s.watch_step == WATCH_STEP_GLIDE_DOWNWIND;
    // f faces upwind, so half a turn more faces downwind; stand wraps the sum.
    const float yaw = downwind ? f + PI : f;
    if (s.watch_step == WATCH_STEP_CLIMB_DOWNWIND || s.watch_step == WATCH_STEP_CLIMB_UPWIND) {
        // Height is tested before time, so arriving on the last allowed tick counts. The glide
        // then starts in this same tick with the same yaw.
        if (ctx.pos.y >= ctx.spawn.y + CLIMB_M) {
            enter_step(s, downwind ? WATCH_STEP_GLIDE_DOWNWIND : WATCH_STEP_GLIDE_UPWIND);
        } else if (in_step(s) >= CLIMB_TICKS) {
            fail(s, "could not fly up to the spawn + 60 m in 20 s");
            stand(out, f, p);
            return;
        } else {
            stand(out, yaw, 0.0f);
            out.fly = true;
            out.up = true;
            // Pushes along the heading only while the climb is not rising, as under an overhang.
            // The first tick is left out because its velocity predates the climb.
            out.forward = in_step(s) > 0 && !(ctx.vel.y > 0.0f) ? 1 : 0;
            return;
        }
    }
    if (s.watch_step == WATCH_STEP_GLIDE_DOWNWIND || s.watch_step == WATCH_STEP_GLIDE_UPWIND) {
        if (in_step(s) >= GLIDE_TICKS) {
            enter_step(s, s.watch_step == WATCH_STEP_GLIDE_DOWNWIND ? WATCH_STEP_CLIMB_UPWIND : WATCH_STEP_WATCH);
            if (s.watch_step == WATCH_STEP_CLIMB_UPWIND) {
                // The heading above was worked out for downwind, so the function runs again for
                // the upwind climb. It goes one call deep, as the new step's glide starts at 0
                // ticks.
                glide(out, s, ctx, f, p);
                return;
            }
        } else {
            // Released on the glide's first tick, so that holding it from the next opens it.
            stand(out, yaw, 0.0f);
            out.further[FURTHER_GLIDER] = in_step(s) > 0;
            return;
        }
    }
    stand(out, f, p);
}

}  // namespace

// Wind (1, 0) gives PI / 2 and (0, 1) gives 0. Calm is handled apart because atan2 of zeros can
// return PI when a zero is negative.
float upwind_facing(Xz wind) { return wind.x == 0.0f && wind.z == 0.0f ? 0.0f : std::atan2(wind.x, wind.z); }

void run_weatherwatch(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    s.watch_tick = s.tick;
    // Equality counts the run once; the role carries on afterwards.
    if (s.tick == RUN_TICKS) ++s.done_count;
    // Fixed on the first call, so a later shift of the wind does not turn the player.
    if (!s.face_yaw) s.face_yaw = upwind_facing(s.wind);
    const float f = *s.face_yaw;
    const float p = s.tick <= LOOK_DOWN_TICKS ? STAND_PITCH : 0.0f;
    // The role functions have no branch for this step and would drop through to their final pose,
    // so it is caught here.
    if (s.watch_step == WATCH_STEP_FAILED) {
        stand(out, f, p);
        return;
    }
    switch (s.watch_role) {
        case WATCH_SHOWER: shower(out, s, ctx, f); return;
        case WATCH_FIRERAIN: firerain(out, s, ctx, f, p); return;
        case WATCH_GLIDE: glide(out, s, ctx, f, p); return;
        // Has no steps: one fixed pose for the whole run.
        case WATCH_STORM: stand(out, s.watch_yaw.value_or(f), STORM_PITCH); return;
        default: stand(out, f, p); return;
    }
}

}  // namespace client::autopilot
