// herdwatch: takes the player to a herd of red deer and holds it there for the herd watch. By
// day it backs off from the herd, lands, watches, walks up and watches from close by; by night
// it lands beside the herd, waits, then searches for a fox and watches it.
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "client/autopilot/moves.hpp"
#include "client/autopilot/runner.hpp"
#include "client/autopilot/scripts.hpp"

namespace client::autopilot {
namespace {

// The limits tested with > are one less than a whole number of seconds at 64 ticks a second: a
// step with limit 1279 ends when 1280 ticks have passed, 20 s. NIGHT_WAIT_TICKS is tested with >=
// and so holds the full count.
constexpr std::uint32_t SEARCH_LIMIT = 7679;       // ticks of one species' search (120 s)
constexpr std::uint32_t FIRST_WATCH_TICKS = 1279;  // 20 s
constexpr std::uint32_t WALK_UP_TICKS = 2559;      // 40 s
constexpr std::uint32_t CLOSE_WATCH_TICKS = 3839;  // 60 s
constexpr std::uint32_t NIGHT_WAIT_TICKS = 640;    // 10 s
constexpr float CLOSE_M = 12.0f;
constexpr float WAYPOINT_M = 2.0f;
// How far the herd is left before landing, by species: deer, fox.
constexpr float KEEP_OFF_M[2] = {100.0f, 60.0f};

std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// Ticks since enter_step last ran, so 0 on the tick a step is entered; walk_up relies on that to
// choose its first target at once.
std::uint32_t in_step(const ScriptState& s) { return s.tick - s.herd_step_tick; }

void enter_step(ScriptState& s, std::uint8_t step) {
    s.herd_step = step;
    s.herd_step_tick = s.tick;
}

// The mask keeps the index at 0 (deer) or 1 (fox) whatever herd_species holds.
const ScriptState::HerdStats& followed(const ScriptState& s) { return s.herd_stats[s.herd_species & 1u]; }

// With no centre known yet it looks one metre toward -z, which is yaw 0.
void face_centre(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx) {
    if (s.herd_centre) stand_facing(out, s, ctx, s.herd_centre->x, s.herd_centre->z);
    else stand_facing(out, s, ctx, ctx.pos.x, ctx.pos.z - 1.0f);
}

// Up and down toward a height over the column, climbing regardless once stuck for 33 ticks.
void hold_height_or_climb(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx, float over) {
    const auto top = script_world_probe(*ctx.world, floor_i(ctx.pos.x), floor_i(ctx.pos.z));
    // With the top block at y 70 and over = 30, h is 101: the player climbs below 100.5, sinks
    // above 101.5 and holds in between. For an unknown column h is a dummy, since both height
    // tests also ask for top.
    const float h = top ? static_cast<float>(*top) + 1.0f + over : 0.0f;
    out.up = s.stuck_ticks > 32 || (top && ctx.pos.y < h - 0.5f);
    out.down = s.stuck_ticks <= 32 && top && ctx.pos.y > h + 0.5f;
}

// The scripts' flight toward (x, z), 30 m over the ground and down to 1 m within 1.5 m of it,
// climbing regardless once stuck.
void fly_over_to(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx, float x, float z) {
    (void)fly_to(out, ctx, x, z);
    // Must follow fly_to, whose up and down keys it replaces so that a stuck player climbs.
    hold_height_or_climb(out, s, ctx, horizontal_distance(ctx.pos, x, z) < 1.5f ? 1.0f : 30.0f);
}

// Flies the spiral of herd_waypoint until the followed species is seen, then starts backing off in
// the same tick. Its clock, herd_search_tick, runs over all the legs and is not restarted by
// reaching a waypoint.
void search(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const ScriptState::HerdStats& herd = followed(s);
    // Leg 0 ends at the spawn itself, so a sighting counts only once the player has been there.
    if (herd.count > 0 && s.herd_leg >= 1) {
        const float mx = static_cast<float>(herd.sum_x / herd.count), mz = static_cast<float>(herd.sum_z / herd.count);
        const float dx = ctx.pos.x - mx, dz = ctx.pos.z - mz;
        const float len = std::hypot(dx, dz);
        // The unit vector from the herd's mean position to the player, kept as the way to back
        // off. Right above the mean it has no direction, and +x stands in.
        s.herd_dir = len > 0.0f && std::isfinite(len) ? Xz{dx / len, dz / len} : Xz{1.0f, 0.0f};
        enter_step(s, HERD_FLY);
        follow_herd(out, s, ctx);
        return;
    }
    if (s.tick - s.herd_search_tick > SEARCH_LIMIT) {
        // run_herdwatch has no case for this step, so its default branch keeps the player idle
        // from here on.
        enter_step(s, HERD_GAVE_UP);
        out = idle_frame();
        out.fly = ctx.flying;
        return;
    }
    // Written on ticks that travel or descend, and left alone on ticks spent standing and
    // watching.
    s.herd_touch_tick = s.tick;
    Xz w = herd_waypoint(ctx.spawn, s.herd_leg);
    if (horizontal_distance(ctx.pos, w.x, w.z) < WAYPOINT_M) {
        ++s.herd_leg;
        w = herd_waypoint(ctx.spawn, s.herd_leg);
    }
    fly_over_to(out, s, ctx, w.x, w.z);
}

void walk_up(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const ScriptState::HerdStats& herd = followed(s);
    // Running out of time starts the close watch too, from wherever the player has got to.
    if ((herd.nearest && herd.nearest_m <= CLOSE_M) || in_step(s) > WALK_UP_TICKS) {
        s.herd_watch_started = true;
        s.herd_watch_tick = s.tick;
        enter_step(s, HERD_CLOSE_WATCH);
        face_centre(out, s, ctx);
        return;
    }
    s.herd_touch_tick = s.tick;
    // The target is refreshed once every 64 ticks and walked to in between, even if the animal has
    // moved. With neither a nearest animal nor a centre, the old target stays.
    if (in_step(s) % 64 == 0) {
        if (herd.nearest) s.herd_follow = *herd.nearest;
        else if (s.herd_centre) s.herd_follow = *s.herd_centre;
    }
    walk_rule(out, s, ctx, s.herd_follow.x, s.herd_follow.z);
    // Must come after walk_rule, which sets jump from the stuck count alone.
    if (ctx.in_water && !ctx.flying) out.jump = true;
}

}  // namespace

// Sums the legs from the spawn on each call. For n = 3 they are +200 x, +200 z and -400 x, which
// gives (-200, +200) from the spawn; n = 0 is the spawn.
Xz herd_waypoint(Vec3 spawn, std::uint32_t n) {
    // Legs of the square spiral: 200, 200, 400, 400, 600 ... m along +x, +z, -x, -z in turn.
    double x = spawn.x, z = spawn.z;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double len = 200.0 * static_cast<double>(i / 2 + 1);
        switch (i % 4) {
            case 0: x += len; break;
            case 1: z += len; break;
            case 2: x -= len; break;
            default: z -= len; break;
        }
    }
    return {static_cast<float>(x), static_cast<float>(z)};
}

// Flies away from the herd, along herd_dir, until the nearest animal is at least KEEP_OFF_M off or
// none is seen, then begins the landing.
void follow_herd(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const ScriptState::HerdStats& herd = followed(s);
    // Written as a negated comparison so that a NaN distance also ends the flight.
    if (!herd.nearest || !(KEEP_OFF_M[s.herd_species & 1u] > herd.nearest_m)) {
        enter_step(s, HERD_LAND);
        s.stuck_ticks = 0;
        hold_over_herd(out, s, ctx);
        return;
    }
    s.herd_touch_tick = s.tick;
    // The target is measured from the player's present position, so it stays 100 m ahead and is
    // not reached.
    const float ax = ctx.pos.x + 100.0f * s.herd_dir.x, az = ctx.pos.z + 100.0f * s.herd_dir.z;
    fly_over_to(out, s, ctx, ax, az);
}

// Sinks to the ground and picks the next step only when the player is grounded and no longer
// flying. Flight is asked for while off the ground and dropped on touching it.
void hold_over_herd(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const Xz look = s.herd_centre ? *s.herd_centre : Xz{ctx.pos.x, ctx.pos.z - 1.0f};
    if (!ctx.grounded || ctx.flying) {
        s.herd_touch_tick = s.tick;
        out.yaw = yaw_from_to(ctx.pos, look.x, look.z);
        out.pitch = s.look_pitch;
        out.fly = !ctx.grounded;
        out.down = true;
        out.forward = 0;
        out.speed = SPEED_NORMAL;
        return;
    }
    // Only the first landing is recorded; landing again for the fox leaves the tick as it was.
    if (!s.herd_landed) {
        s.herd_landed = true;
        s.herd_landed_tick = s.tick;
    }
    enter_step(s, s.herd_species != 0 ? HERD_CLOSE_WATCH : (s.herd_night ? HERD_NIGHT_WAIT : HERD_FIRST_WATCH));
    s.stuck_ticks = 0;
    stand_facing(out, s, ctx, look.x, look.z);
}

// Has to run before a new round of count_herd_creature, or the counts and sums of the last round
// carry over. finish_herd_stats closes the round.
void reset_herd_stats(ScriptState& s) {
    for (ScriptState::HerdStats& h : s.herd_stats) h = ScriptState::HerdStats{};
}

void count_herd_creature(ScriptState& s, std::uint16_t species, float x, float z, Vec3 player) {
    if (species > 1) return;
    ScriptState::HerdStats& h = s.herd_stats[species];
    ++h.count;
    h.sum_x += x;
    h.sum_z += z;
    const float d = std::hypot(x - player.x, z - player.z);
    // The first creature is taken at any distance; on a tie the earlier one stays.
    if (!h.nearest || d < h.nearest_m) {
        h.nearest = Xz{x, z};
        h.nearest_m = d;
    }
}

void finish_herd_stats(ScriptState& s) {
    const ScriptState::HerdStats& h = followed(s);
    // With nothing counted the last known centre stays, so the player keeps facing where the herd
    // was.
    if (h.count == 0) return;
    s.herd_centre = Xz{static_cast<float>(h.sum_x / h.count), static_cast<float>(h.sum_z / h.count)};
}

void run_herdwatch(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    switch (s.herd_step) {
        case HERD_SEARCH: search(out, s, ctx); return;
        case HERD_FLY: follow_herd(out, s, ctx); return;
        case HERD_LAND: hold_over_herd(out, s, ctx); return;
        case HERD_FIRST_WATCH:
            if (in_step(s) > FIRST_WATCH_TICKS) {
                enter_step(s, HERD_WALK_UP);
                walk_up(out, s, ctx);
                return;
            }
            face_centre(out, s, ctx);
            return;
        case HERD_WALK_UP: walk_up(out, s, ctx); return;
        case HERD_CLOSE_WATCH:
            if (in_step(s) > CLOSE_WATCH_TICKS) {
                // Counted once, because the step changes in the same tick.
                ++s.done_count;
                enter_step(s, HERD_FINISHED);
            }
            face_centre(out, s, ctx);
            return;
        case HERD_NIGHT_WAIT:
            if (in_step(s) >= NIGHT_WAIT_TICKS) {
                s.herd_species = 1;
                s.herd_leg = 0;
                s.herd_search_tick = s.tick;
                // Drops the deer's centre, which the player would otherwise go on facing while no
                // fox is seen.
                s.herd_centre.reset();
                enter_step(s, HERD_SEARCH);
                search(out, s, ctx);
                return;
            }
            face_centre(out, s, ctx);
            return;
        case HERD_FINISHED: face_centre(out, s, ctx); return;
        default:
            out = idle_frame();
            out.fly = ctx.flying;
            return;
    }
}

}  // namespace client::autopilot
