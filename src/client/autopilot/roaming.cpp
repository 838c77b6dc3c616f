// walk, fly, build and explore: keep the player moving round the spawn point so that
// streaming, meshing, prediction and edits run as a player would drive them.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"

namespace client::autopilot {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TAU = 2.0f * PI;

// Rounds down rather than toward zero, so -0.5 falls in cell -1 and not in cell 0.
std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// The column's top raised by the water standing on it; none when unknown.
std::optional<std::int32_t> walk_surface(const ScriptContext& ctx, std::int32_t x, std::int32_t z) {
    auto top = script_world_probe(*ctx.world, x, z);
    if (!top) return std::nullopt;
    // A top at 60 with fluid in 61 to 63 gives 63. The height bound ends the climb in a column
    // filled to the world's top.
    std::int32_t h = *top;
    while (h < voxel_core::MAX_BLOCK_Y && ctx.world->fluid_level(voxel_core::BlockPos{x, h + 1, z}) > 0) ++h;
    return h;
}

// Samples the straight line from the player at steps of at most one metre (2.4 m gives three
// samples 0.8 m apart). Each sample may rise one block at most over the one before, drops of any
// depth pass, and an unknown column fails the line.
bool line_walkable(const ScriptContext& ctx, float tx, float tz) {
    const float dx = tx - ctx.pos.x, dz = tz - ctx.pos.z;
    const float length = std::hypot(dx, dz);
    // At least one sample, so a target at the player's own position does not divide by zero below.
    const auto n = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(length)));
    // The block under the feet: at y 65.0 this is 64, so the first sample may be as high as 65.
    std::int32_t ref = floor_i(ctx.pos.y) - 1;
    for (std::int64_t i = 1; i <= n; ++i) {
        const float f = static_cast<float>(i) / static_cast<float>(n);
        const auto h = walk_surface(ctx, floor_i(ctx.pos.x + dx * f), floor_i(ctx.pos.z + dz * f));
        if (!h || *h > ref + 1) return false;
        ref = *h;
    }
    return true;
}

}  // namespace

// Arc cosine from a polynomial in |c| times sqrt(1 - |c|), mirrored for negative c by acos(-x) =
// PI - acos(x). It needs c within [-1, 1]; beyond that the root is NaN.
float fly_acos(float c) {
    const float a = std::fabs(c);
    const float v = (((((((-0.0012624911f * a + 0.00667009f) * a - 0.017088126f) * a + 0.03089188f) * a - 0.050174303f) * a +
                        0.08897899f) * a - 0.2145988f) * a + 1.5707963f) * std::sqrt(1.0f - a);
    return c < 0.0f ? PI - v : v;
}

// Draws points in a 150 m disc round the spawn until one has a walkable line, and after 16 tries
// returns the last one although it failed. Each try takes two draws, so the terrain decides how
// far the generator advances.
Xz pick_walk_target(ScriptState& s, const ScriptContext& ctx) {
    Xz candidate;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const float u1 = s.draw();
        const float u2 = s.draw();
        // The square root spreads points evenly over the area: u1 = 0.25 gives 75 m, and a quarter
        // of the disc lies within that radius.
        const float d = 150.0f * std::sqrt(u1);
        const float a = TAU * u2;
        candidate = {ctx.spawn.x + std::cos(a) * d, ctx.spawn.z + std::sin(a) * d};
        if (line_walkable(ctx, candidate.x, candidate.z)) return candidate;
    }
    return candidate;
}

void run_walk(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    if (!s.walk_target) s.walk_target = pick_walk_target(s, ctx);
    const Xz t = *s.walk_target;
    const float d = horizontal_distance(ctx.pos, t.x, t.z);
    if (d < 1.5f) ++s.done_count;
    walk_rule(out, s, ctx, t.x, t.z);
    // Comes after walk_rule so that it holds whatever that rule chose for the jump.
    if (ctx.in_water && !ctx.flying) out.jump = true;
    // Giving up after 320 ticks without movement drops the target too, but only an arrival raises
    // done_count.
    if (d < 1.5f || s.stuck_ticks > 320) s.walk_target.reset();
}

void run_fly(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    if (s.tick % 128 == 1) s.sprint_latch = s.draw() < 0.3f;
    const float bx = ctx.pos.x - ctx.spawn.x, bz = ctx.pos.z - ctx.spawn.z;
    // Near the spawn a short step swings the bearing widely, so turning counts only beyond half
    // the fly radius.
    if (s.last_pos && std::hypot(bx, bz) > 0.5f * s.fly_radius) {
        const float ax = s.last_pos->x - ctx.spawn.x, az = s.last_pos->z - ctx.spawn.z;
        const float la = std::hypot(ax, az), lb = std::hypot(bx, bz);
        if (la > 0.0f && lb > 0.0f) {
            // Rounding can push the quotient just past 1, where fly_acos would return NaN and
            // spoil swept_angle for good.
            const float c = std::clamp((ax * bx + az * bz) / (la * lb), -1.0f, 1.0f);
            const float cross = ax * bz - az * bx;
            const float angle = fly_acos(c);
            // The cross product's sign gives the direction of the turn, so flying back undoes the
            // angle gained. Each net quarter turn counts as one completion.
            s.swept_angle += cross < 0.0f ? -angle : angle;
            if (std::fabs(s.swept_angle) >= 0.5f * PI) {
                ++s.done_count;
                s.swept_angle = 0.0f;
            }
        }
    }
    // Aims 0.25 rad ahead of the present bearing on the circle, about 25 m of arc at a radius of
    // 100 m, which also draws a player off the circle back to it.
    const float around = std::atan2(bz, bx) + 0.25f * s.turn_dir;
    const float tx = ctx.spawn.x + s.fly_radius * std::cos(around), tz = ctx.spawn.z + s.fly_radius * std::sin(around);
    out.yaw = yaw_from_to(ctx.pos, tx, tz);
    out.pitch = 0.0f;
    out.forward = 1;
    out.speed = SPEED_NORMAL;
    out.sprint = s.sprint_latch;
    out.fly = true;
    if (const auto top = script_world_probe(*ctx.world, floor_i(ctx.pos.x), floor_i(ctx.pos.z))) {
        // A top at 64 gives 95: climb below 94, sink above 96, and hold height between, so the two
        // switches do not alternate.
        const float cruise = static_cast<float>(*top + 1 + 30);
        out.up = ctx.pos.y < cruise - 1.0f;
        out.down = ctx.pos.y > cruise + 1.0f;
    }
}

void run_build(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const float cx = ctx.spawn.x + s.spawn_offset.x, cz = ctx.spawn.z + s.spawn_offset.z;
    if (!s.at_site) {
        walk_rule(out, s, ctx, cx, cz);
        if (horizontal_distance(ctx.pos, cx, cz) < 1.0f || s.stuck_ticks > 320) s.at_site = true;
    } else {
        if (!s.walk_target) {
            const float u1 = s.draw();
            const float u2 = s.draw();
            const float d = 3.0f * std::sqrt(u1), a = TAU * u2;
            s.walk_target = Xz{cx + std::cos(a) * d, cz + std::sin(a) * d};
        }
        const Xz t = *s.walk_target;
        walk_rule(out, s, ctx, t.x, t.z);
        // Gives up far sooner than the walk to the site, as these targets lie within 3 m of its
        // centre.
        if (horizontal_distance(ctx.pos, t.x, t.z) < 0.5f || s.stuck_ticks > 64) s.walk_target.reset();
    }
    // Runs in both phases, on the way to the site as well. The pitch is written after walk_rule,
    // so it stands as the tick's final pitch.
    if (s.tick % 32 == 0) {
        out.edit = build_edit_pick(s, ctx);
        out.pitch = s.look_pitch;
    }
}

void run_explore(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    // The first tick's step is infinite and would make the total infinite for the rest of the run.
    if (std::isfinite(s.moved)) s.distance += static_cast<double>(s.moved);
    const float r = s.explore_radius;
    const float d = horizontal_distance(ctx.pos, ctx.spawn.x, ctx.spawn.z);
    switch (s.stage) {
        case ScriptStage::Pick: enter_stage(s, d >= r ? ScriptStage::Back : ScriptStage::Out); break;
        case ScriptStage::Out:
        case ScriptStage::Back: break;
        default: stage_fault(s);
    }
    // Turning back at the radius and out again at 32 m keeps the stages from flipping at one
    // boundary; each return counts as a trip.
    if (s.stage == ScriptStage::Out && d >= r) {
        enter_stage(s, ScriptStage::Back);
    } else if (s.stage == ScriptStage::Back && d <= 32.0f) {
        ++s.done_count;
        enter_stage(s, ScriptStage::Out);
    }
    float tx = ctx.spawn.x, tz = ctx.spawn.z;
    if (s.stage == ScriptStage::Out) {
        tx += r * std::cos(s.heading);
        tz += r * std::sin(s.heading);
    }
    // The higher of the ground here and 16 m ahead, whichever is known.
    std::optional<std::int32_t> top = script_world_probe(*ctx.world, floor_i(ctx.pos.x), floor_i(ctx.pos.z));
    const float dx = tx - ctx.pos.x, dz = tz - ctx.pos.z;
    const float len = std::hypot(dx, dz);
    // No direction exists when the player is exactly over the target, so the look ahead is
    // skipped.
    if (len > 0.0f) {
        const auto ahead = script_world_probe(*ctx.world, floor_i(ctx.pos.x + dx / len * 16.0f),
                                              floor_i(ctx.pos.z + dz / len * 16.0f));
        if (ahead && (!top || *ahead > *top)) top = ahead;
    }
    out.yaw = yaw_from_to(ctx.pos, tx, tz);
    out.pitch = 0.0f;
    out.forward = 1;
    out.speed = SPEED_NORMAL;
    out.sprint = true;
    out.fly = true;
    const bool stuck = s.stuck_ticks > 32;
    std::optional<float> cruise;
    // Tops below 63 share a height of 103; from there it follows the ground, 104 at 63 and 121 at
    // 80.
    if (top) cruise = *top < 63 ? 103.0f : static_cast<float>(*top + 41);
    // Being stuck forces a climb and blocks the descent, even where no ground height is known.
    out.up = stuck || (cruise && ctx.pos.y < *cruise - 1.0f);
    out.down = cruise && ctx.pos.y > *cruise + 1.0f && !stuck;
}

}  // namespace client::autopilot
