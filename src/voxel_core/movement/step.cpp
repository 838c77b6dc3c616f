/*
 * Advances one player by one tick: an input becomes a MoveIntent, the glider and spring helpers
 * rewrite that intent from the velocity the player already has, and one of two movers turns it
 * into velocity and sweeps the body through the world. State that outlives the tick sits in
 * MoveState, while the intent is rebuilt on every call. The glider runs before the spring because
 * an open glider cancels a charge, and both run before the swimming, flying and boat flags are
 * refreshed, so they see the flags of the previous tick. Cleanup comes last, since it depends on
 * the grounded result of the sweep. The formulas at the end hold no state.
 */
#include "voxel_core/movement/step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/numeric.hpp"
#include "voxel_core/movement/sweep.hpp"

namespace voxel_core::movement {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
constexpr float LN_25 = 3.218876f;
constexpr float LN_0_1 = -2.3025851f;

// What the player wants this tick. The direction is a unit vector or zero, and speed stays set
// even without a direction, so velocity is always taken as their product. The helpers overwrite
// direction, speed and jump to carry momentum into normal_movement, which builds the horizontal
// velocity anew from them.
struct MoveIntent {
    float dir_x = 0.0f;
    float dir_z = 0.0f;
    float speed = 0.0f;
    int forward = 0;  // its sign
    int strafe = 0;
    bool jump = false;
    bool sprint = false;
    bool fly = false;
    bool up = false;
    bool down = false;
    bool boat = false;
};

// Floors before converting, so -0.25 lands in cell -1, where truncation would give 0. A plain cast
// of a float outside the int32 range is undefined behaviour, hence the saturating conversion.
std::int32_t cell(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

WaterProbe probe(const MoveWorld& world, float x, float y, float z) { return world.water_at({cell(x), cell(y), cell(z)}); }

// Two thresholds give hysteresis: swimming starts at level 8 but lasts down to level 4, so a
// player bobbing at the surface does not flip between the modes.
bool swims(std::uint8_t level, bool swimming) { return level >= 8 || (level >= 4 && swimming); }

int sign_of(int v) { return (v > 0) - (v < 0); }

float length(float x, float z) { return std::sqrt(x * x + z * z); }

// The input used while stunned: view and sequence number survive, movement and held buttons do
// not. The two buttons it does set drop a spring charge and fold an open glider, which plain
// silence would leave running.
MoveInput neutral_input(const MoveInput& in) {
    MoveInput out;
    out.seq = in.seq;
    out.yaw = in.yaw;
    out.pitch = in.pitch;
    out.buttons = SPRING_CANCEL | GLIDER_FOLD;
    out.fly_mult = FLY_MULT_ONE;
    return out;
}

MoveIntent intent_of(const MoveInput& in) {
    MoveIntent it;
    it.forward = sign_of(in.forward);
    it.strafe = sign_of(in.strafe);
    const float f = static_cast<float>(in.forward);
    const float s = static_cast<float>(in.strafe);
    if (in.forward != 0 || in.strafe != 0) {
        const float c = std::cos(in.yaw);
        const float n = std::sin(in.yaw);
        // Rotates the two axes by yaw: at yaw 0, forward 1 gives (0, -1) and strafe 1 gives (1,
        // 0). Dividing by the length below keeps diagonals from being faster, so both together
        // give about (0.707, -0.707).
        const float x = s * c - f * n;
        const float z = -f * c - s * n;
        const float len = length(x, z);
        if (len > 0.0f) {
            it.dir_x = x / len;
            it.dir_z = z / len;
        }
    }
    it.jump = (in.buttons & JUMP) != 0;
    it.sprint = (in.buttons & SPRINT) != 0;
    it.fly = (in.buttons & FLY) != 0;
    it.up = (in.buttons & UP) != 0;
    it.down = (in.buttons & DOWN) != 0;
    it.boat = (in.buttons & BOAT) != 0;
    if (it.fly) {
        const float m = fly_multiplier(in.fly_mult);
        it.speed = (it.sprint ? 21.8f : 10.9f) * m;
    } else {
        it.speed = it.sprint ? 10.0f : 6.0f;
    }
    return it;
}

// Splits a velocity back into the unit direction and speed of the intent, so that normal_movement
// rebuilds the same velocity, cut to `cap`.
void set_direction_and_speed(MoveIntent& it, float x, float z, float cap) {
    const float len = length(x, z);
    if (len > 0.0f) {
        it.dir_x = x / len;
        it.dir_z = z / len;
    } else {
        it.dir_x = 0.0f;
        it.dir_z = 0.0f;
    }
    it.speed = std::min(len, cap);
}

// Moves the horizontal vector (x, z) toward the target by at most `step` m/s.
void steer_toward(float& x, float& z, float tx, float tz, float step) {
    const float dx = tx - x;
    const float dz = tz - z;
    const float d = length(dx, dz);
    // Landing exactly on the target avoids overshoot and also covers a distance of zero, which the
    // division below could not take.
    if (d <= step) {
        x = tx;
        z = tz;
        return;
    }
    x += dx / d * step;
    z += dz / d * step;
}

// Clears the folded mark as well, so this also ends the coasting that follows a fold.
void close_glider(MoveState& s) {
    s.glider_open = false;
    s.glider_folded = false;
    s.glider_heading = 0.0f;
}

void glider_toggle_step(MoveState& s, const MoveInput& in, const MoveIntent& it, bool in_water) {
    const bool held_before = s.glider_toggle_held;
    const bool toggle = (in.buttons & GLIDER_TOGGLE) != 0;
    const bool fold = (in.buttons & GLIDER_FOLD) != 0;
    // Fold counts as holding the toggle. A toggle button kept down through a fold, or through a
    // stun, therefore does not reopen the glider until it has been released.
    s.glider_toggle_held = toggle || fold;
    // Both the stored flags and the new intent are tested, because s.flying and s.in_boat still
    // describe the previous tick here.
    if (s.grounded || s.flying || in_water || it.fly || s.in_boat || it.boat) {
        close_glider(s);
    } else if (fold) {
        // Only a glider that was open leaves the folded mark, which selects coast_folded until the
        // glider reopens or close_glider runs.
        if (s.glider_open) s.glider_folded = true;
        s.glider_open = false;
        s.glider_heading = 0.0f;
    } else if (toggle && !held_before) {
        if (s.glider_open) {
            s.glider_open = false;
            s.glider_folded = true;
        } else {
            s.glider_open = true;
            s.glider_folded = false;
            const float vx = s.vel.x;
            const float vz = s.vel.z;
            const bool moving = std::isfinite(vx) && std::isfinite(vz) && vx * vx + vz * vz > 1e-8f;
            // Inverts the heading convention (-sin h, -cos h): a velocity of (0, -5) gives heading
            // 0. Below about 0.0001 m/s the velocity has no usable direction, so the view yaw is
            // taken.
            s.glider_heading = moving ? std::atan2(-vx, -vz) : wrap_angle(in.yaw);
        }
    }
    if (s.glider_open) {
        // Strafing right lowers the heading, which swings it from -z toward +x. The step is 40
        // degrees per second spread over 64 ticks, and the finite check below also catches a bad
        // yaw taken on opening.
        const float turned = s.glider_heading + static_cast<float>(it.strafe) * -GLIDER_TURN_PER_TICK;
        s.glider_heading = std::isfinite(turned) ? wrap_angle(turned) : 0.0f;
        s.spring_delay = 0;
        s.spring_charge = 0;
        // spring_boots_step is skipped while the glider is open, so the button is tracked here;
        // otherwise a button held through the glide would look like a fresh press afterwards.
        s.spring_held = (in.buttons & SPRING) != 0;
    } else {
        s.glider_heading = 0.0f;
    }
}

void clear_spring(MoveState& s) {
    s.spring_leap = false;
    s.spring_delay = 0;
    s.spring_charge = 0;
    s.spring_launch_charge = 0;
}

// Holding the button first fills the delay for 16 ticks, then the charge for up to 48, so a full
// charge takes 64 ticks or one second. Releasing it on the ground launches. Releasing it in the
// air launches nothing: a bare delay is dropped, but a charge is kept and a later press resumes
// it.
void spring_boots_step(MoveState& s, const MoveInput& in, MoveIntent& it, bool swimming) {
    const bool held_before = s.spring_held;
    const bool spring = (in.buttons & SPRING) != 0;
    s.spring_held = spring;
    if (swimming || it.fly || s.in_boat || it.boat) {
        clear_spring(s);
        return;
    }
    const bool under_way = s.spring_delay > 0 || s.spring_charge > 0;
    if ((in.buttons & SPRING_CANCEL) != 0) {
        s.spring_delay = 0;
        s.spring_charge = 0;
    } else if (spring) {
        // A new charge needs a fresh press on the ground; one already under way goes on even if
        // the player walks off an edge.
        if (under_way || (!held_before && s.grounded)) {
            if (s.spring_charge == 0 && s.spring_delay < 16) {
                ++s.spring_delay;
            } else {
                s.spring_charge = static_cast<std::uint8_t>(std::min(s.spring_charge + 1, 48));
            }
        }
        it.jump = false;
    } else if (held_before && under_way) {
        if (s.grounded) {
            // Jump is cleared so normal_movement takes the gravity branch and keeps this speed
            // instead of replacing it with JUMP_SPEED. Gravity then takes 0.5 in the same tick, so
            // a release without charge rises at 9.5 - 0.5 = 9, the same as a normal jump.
            s.vel.y = spring_launch_speed(s.spring_charge);
            it.jump = false;
            if (s.spring_charge == 0) {
                s.spring_launch_charge = 0;
                s.spring_delay = 0;
            } else {
                const float e = static_cast<float>(std::min<std::uint8_t>(s.spring_charge, 48)) / 48.0f;
                // Horizontal speed grows by up to 60 percent: at charge 24, e is 0.5 and 6 m/s
                // becomes 7.8. A full charge takes 10 m/s to 16, which is also the cap below.
                const float boost = 1.0f + 0.6f * e;
                s.vel.x *= boost;
                s.vel.z *= boost;
                set_direction_and_speed(it, s.vel.x, s.vel.z, 16.0f);
                s.spring_leap = true;
                s.spring_launch_charge = s.spring_charge;
                s.spring_delay = 0;
                s.spring_charge = 0;
                return;
            }
        } else if (s.spring_charge == 0) {
            s.spring_delay = 0;
        }
    }
    // While the leap lasts, input bends the flight instead of setting it: velocity moves by at
    // most 0.09375 m/s per tick, or 6 m/s per second. The target speed is the larger of the
    // current and the wanted speed, so letting go of sprint in the air does not brake the leap.
    if (s.spring_leap) {
        const float keep = std::min(it.speed, 16.0f);
        float x = s.vel.x;
        float z = s.vel.z;
        const float own = length(x, z);
        const float speed = std::max(own, keep);
        float tx = it.dir_x * speed;
        float tz = it.dir_z * speed;
        // Without a direction the target lies along the current flight, so the leap carries on
        // rather than stopping.
        if (it.dir_x == 0.0f && it.dir_z == 0.0f) {
            tx = own > 0.0f ? x / own * speed : 0.0f;
            tz = own > 0.0f ? z / own * speed : 0.0f;
        }
        steer_toward(x, z, tx, tz, 0.09375f);
        set_direction_and_speed(it, x, z, 16.0f);
    }
}

// Turns the unit vector (x, z) toward (tx, tz) by the signed angle between them, at most `limit`.
void turn_toward(float& x, float& z, float tx, float tz, float limit) {
    // The cross and dot products give the signed angle. Rotating keeps the length, and an exactly
    // opposite target still yields half a turn, clamped to the limit, so the vector cannot get
    // stuck.
    const float angle = std::atan2(x * tz - z * tx, x * tx + z * tz);
    const float turn = std::clamp(angle, -limit, limit);
    const float c = std::cos(turn);
    const float n = std::sin(turn);
    const float nx = x * c - z * n;
    const float nz = x * n + z * c;
    x = nx;
    z = nz;
}

// Steers the velocity relative to the wind toward the glider heading by at most
// GLIDER_STEER_PER_TICK, about 55 degrees per second. The heading itself turns separately in
// glider_toggle_step, so the flight path trails it.
void turn_toward_target(const MoveState& s, MoveIntent& it, Vec3f wind) {
    const float ax = s.vel.x - wind.x;
    const float az = s.vel.z - wind.z;
    const float g = length(ax, az);
    const float hx = -std::sin(s.glider_heading);
    const float hz = -std::cos(s.glider_heading);
    float dx = hx;
    float dz = hz;
    // With no airspeed there is no direction to turn from, so the heading is used directly.
    if (g > 0.0f) {
        dx = ax / g;
        dz = az / g;
        turn_toward(dx, dz, hx, hz, GLIDER_STEER_PER_TICK);
    }
    it.dir_x = dx;
    it.dir_z = dz;
    float speed = g;
    // While rising relative to the wind the speed is left alone. Otherwise it approaches the cap
    // without passing it: with neutral forward the cap is 14, and 13.97 gains 3/64 but stops at
    // 14.
    if (!(s.vel.y > wind.y)) {
        const float cap = glide_airspeed_cap(it.forward);
        const float rate = g > cap ? 5.0f : (it.forward > 0 ? 4.0f : 3.0f);
        const float step = rate / 64.0f;
        speed = g < cap ? std::min(g + step, cap) : std::max(g - step, cap);
    }
    it.speed = speed;
    it.jump = false;
}

void coast_folded(const MoveState& s, MoveIntent& it) {
    float x = s.vel.x;
    float z = s.vel.z;
    const float speed = length(x, z);
    // The target has the current speed, so steering can turn or slow the player but not speed them
    // up; pushing straight back brakes toward zero at 4 m/s per second.
    if (it.dir_x != 0.0f || it.dir_z != 0.0f) steer_toward(x, z, it.dir_x * speed, it.dir_z * speed, 0.0625f);
    const float len = length(x, z);
    it.dir_x = len > 0.0f ? x / len : 0.0f;
    it.dir_z = len > 0.0f ? z / len : 0.0f;
    it.speed = len;
    it.jump = false;
}

float glide_vertical(float vy, float airspeed, int forward_sign, Vec3f wind) {
    float v = vy - wind.y;
    if (v > 0.0f) {
        v = apply_gravity(v);
    } else {
        const float target = glide_sink_target(airspeed, forward_sign);
        // A fall faster than the target is slowed by 0.1875 per tick and a slower one gains
        // 0.09375, each stopping at the target. At a target of -3, -10 becomes -9.8125 and -1
        // becomes -1.09375.
        v = target > v ? std::min(v + 0.1875f, target) : std::max(v - 0.09375f, target);
    }
    return v + wind.y;
}

// Tells whether the cell above the swim probe is too shallow to keep swimming in, which marks the
// surface where a climb out may start.
bool stopped_climbing_spot_dry(const MoveWorld& world, Vec3f pos) {
    const std::int32_t above = cell(pos.y + 0.6f) + 1;
    return world.water_at({cell(pos.x), above, cell(pos.z)}).level < 4;
}

void swim_vertical(MoveState& s, const MoveIntent& it, const MoveWorld& world) {
    // The floor applies at once, so a fast plunge is cut to 2 m/s down on the first swimming tick.
    s.vel.y = std::max(s.vel.y - 0.0625f, -2.0f);
    if (!it.jump && !it.up) return;
    s.vel.y = std::max(s.vel.y, 2.0f);
    const std::int32_t above = cell(s.pos.y + 0.6f) + 1;
    // Near the surface the rise is limited so the probe point stops 0.001 below the cell above;
    // passing it would end swimming and make the player bob. At height 10.38 the room is 11 -
    // 0.601 - 10.38 = 0.019, which over one tick is 1.216 m/s. Speeds above 2, such as a climb
    // out, are left alone.
    if (s.vel.y <= 2.0f && world.water_at({cell(s.pos.x), above, cell(s.pos.z)}).level <= 3) {
        const float room = static_cast<float>(above) - 0.6f - 0.001f - s.pos.y;
        s.vel.y = std::min(s.vel.y, 64.0f * room);
    }
}

bool normal_movement(MoveState& s, const MoveIntent& it, const MoveWorld& world, Vec3f wind, WaterProbe swim,
                     WaterProbe feet) {
    const bool swimming_on_foot = s.swimming && !s.flying;
    const float g = swimming_on_foot ? it.speed * 0.5f : it.speed;
    s.vel.x = it.dir_x * g;
    s.vel.z = it.dir_z * g;
    bool pushed = false;
    // Swimmers take the full current and waders half of it; a flying player takes none. `feet` is
    // empty when the first probe already found swimming.
    if (!s.flying) {
        if (s.swimming) {
            pushed = world::add_current_push(s.vel, swim.current, 1.0f);
        } else if (feet.level >= 1 && feet.level <= 7) {
            pushed = world::add_current_push(s.vel, feet.current, 0.5f);
        }
    }
    if (s.flying) {
        s.vel.y = g * static_cast<float>(static_cast<int>(it.up) - static_cast<int>(it.down));
    } else if (s.swimming) {
        swim_vertical(s, it, world);
    } else if (s.glider_open) {
        s.vel.y = glide_vertical(s.vel.y, length(s.vel.x - wind.x, s.vel.z - wind.z), it.forward, wind);
        if (wind.x != 0.0f || wind.y != 0.0f || wind.z != 0.0f) {
            s.vel.x += wind.x;
            s.vel.y += wind.y;
            s.vel.z += wind.z;
        }
    } else if (it.jump && s.grounded) {
        s.vel.y = JUMP_SPEED;
    } else {
        s.vel.y = apply_gravity(s.vel.y);
    }

    const Vec3f before = s.pos;
    const float vy = s.vel.y;
    const bool stopped_y = sweep_player_axis_with_objects(s.pos, s.vel, 1, world);
    // Only a stop on the way down counts as ground, so hitting a ceiling does not. The speed is
    // copied before the sweep because s.vel is handed to it. Gravity is applied on the ground too,
    // so a standing player still sweeps downward and stays grounded.
    s.grounded = stopped_y && vy < 0.0f;
    const bool stopped_x = sweep_player_axis_with_objects(s.pos, s.vel, 0, world);
    const bool stopped_z = sweep_player_axis_with_objects(s.pos, s.vel, 2, world);
    // Pushing against a bank while rising, with the cell above dry before the move, gives jump
    // speed to get out of the water.
    if (s.swimming && !s.flying && (it.jump || it.up) && (stopped_x || stopped_z) &&
        stopped_climbing_spot_dry(world, before)) {
        s.vel.y = std::max(s.vel.y, JUMP_SPEED);
    }
    return pushed;
}

bool boat_movement(MoveState& s, const MoveIntent& it, const MoveWorld& world) {
    s.grounded = false;
    const std::int32_t x = cell(s.pos.x);
    const std::int32_t y = cell(s.pos.y);
    const std::int32_t z = cell(s.pos.z);
    bool found = false;
    std::int32_t layer = 0;
    WaterProbe water;
    // Searches from the top down, so the highest water layer of the three sets the float height.
    for (const std::int32_t w : {y + 1, y, y - 1}) {
        water = world.water_at({x, w, z});
        if (water.level > 0) {
            found = true;
            layer = w;
            break;
        }
    }
    const float speed = it.sprint ? 6.0f : 4.0f;
    s.vel.x = it.dir_x * speed;
    s.vel.z = it.dir_z * speed;
    bool pushed = false;
    if (found) {
        pushed = world::add_current_push(s.vel, water.current, 1.0f);
        s.vel.y = apply_gravity(s.vel.y);
        // The hull rides 0.2 below the water top: level 15 in layer 10 gives 10.8.
        const float surface = static_cast<float>(water.level) / 15.0f + static_cast<float>(layer) - 0.2f;
        if (s.pos.y + s.vel.y * TICK_S <= surface) {
            const float below = surface - s.pos.y;
            // 1/32 is the distance covered in one tick at 2 m/s. Nearer than that, the speed is
            // chosen to arrive exactly: 0.02 below gives 1.28 m/s. It is negative when the hull is
            // just above the surface and sinks onto it.
            const bool far = below > 1.0f / 32.0f;
            s.vel.y = far ? 2.0f : 64.0f * below;
            const bool stopped = sweep_player_axis_with_objects(s.pos, s.vel, 1, world);
            // Setting the height directly removes the rounding left by the sweep, but only when
            // nothing blocked the way.
            if (!far && !stopped) s.pos.y = surface;
            // A rise kept at 2 m/s would carry the hull past the surface for a few ticks; each
            // tick below it starts the rise afresh instead.
            s.vel.y = 0.0f;
        } else {
            sweep_player_axis_with_objects(s.pos, s.vel, 1, world);
        }
        for (const int axis : {0, 2}) sweep_axis_with_objects(PLAYER_BOX, s.pos, s.vel, axis, world, WaterKeepingCells{world, layer});
    } else {
        s.vel.y = apply_gravity(s.vel.y);
        for (const int axis : {1, 0, 2}) sweep_player_axis_with_objects(s.pos, s.vel, axis, world);
    }
    return pushed;
}

// The speed is zeroed only when the position was outside the limit, so moving along the edge is
// unaffected.
void clamp_to_world(float& p, float& v) {
    const float c = std::clamp(p, -WORLD_LIMIT, WORLD_LIMIT);
    if (c != p) {
        p = c;
        v = 0.0f;
    }
}

void after_movement(MoveState& s) {
    clamp_to_world(s.pos.x, s.vel.x);
    clamp_to_world(s.pos.z, s.vel.z);
    if (s.flying || s.swimming || s.in_boat) {
        clear_spring(s);
        // Runs after the move, so landing ends a glide, a coast or a leap in the same tick. The
        // grounded case leaves the delay and charge alone, because charging happens on the ground
        // over many ticks.
        close_glider(s);
    } else if (s.grounded) {
        s.spring_launch_charge = 0;
        s.spring_leap = false;
        close_glider(s);
    }
}

}  // namespace

// Two exponential curves meet at 106, so equal byte steps scale the speed by equal factors on each
// side: 53 gives about 0.316.
float fly_multiplier(std::uint8_t b) {
    const float v = static_cast<float>(b);
    if (b >= 107) return std::exp((v - 106.0f) / 149.0f * LN_25);
    return std::exp((1.0f - v / 106.0f) * LN_0_1);
}

float wrap_angle(float a) {
    if (a >= -PI && a < PI) return a;
    float r = std::fmod(a + PI, TWO_PI);
    // fmod keeps the sign of its first argument, so negative remainders are shifted up. An angle
    // of 4 becomes 0.858 after fmod and ends at about -2.283.
    if (r < 0.0f) r += TWO_PI;
    r -= PI;
    // Rounding can put the result exactly on pi, which lies outside the half-open range.
    return r >= PI ? -PI : r;
}

bool steers_with_strafe(const MoveState& s) {
    return s.glider_open && !s.grounded && !s.flying && !s.swimming && !s.in_boat;
}

// 0.5 per tick is 32 m/s per second. A fall already beyond the terminal speed is pulled back to it
// at once.
float apply_gravity(float vy) { return std::max(vy - GRAVITY_PER_TICK, -TERMINAL_SPEED); }

float spring_launch_speed(std::uint8_t charge) {
    const float e = static_cast<float>(std::min<std::uint8_t>(charge, 48)) / 48.0f;
    return 15.0f * e + 9.5f;
}

// The sink rate drops with the square of airspeed, up to 9 m/s. With neutral forward, no airspeed
// sinks at 9, 4.5 m/s at 7.5, and 9 m/s or more at 3. At full effect pulling back sinks at 2 and
// pushing forward at 6.
float glide_sink_target(float airspeed, int forward_sign) {
    const float f = std::clamp(airspeed / 9.0f, 0.0f, 1.0f);
    const float k = forward_sign < 0 ? -7.0f : (forward_sign == 0 ? -6.0f : -3.0f);
    return -(9.0f + f * f * k);
}

float glide_airspeed_cap(int forward_sign) { return forward_sign < 0 ? 9.0f : (forward_sign == 0 ? 14.0f : 20.0f); }

// All eight bits are taken, which is why the spring flags travel in a byte of their own. Both
// bytes must stay in step with unpack_flags.
std::uint8_t pack_flags(const MoveState& s) {
    std::uint8_t f = 0;
    f |= s.grounded ? F_GROUNDED : 0;
    f |= s.flying ? F_FLYING : 0;
    f |= s.swimming ? F_SWIMMING : 0;
    f |= s.in_boat ? F_IN_BOAT : 0;
    f |= s.boat_held ? F_BOAT_HELD : 0;
    f |= s.glider_open ? F_GLIDER_OPEN : 0;
    f |= s.glider_toggle_held ? F_GLIDER_TOGGLE_HELD : 0;
    f |= s.glider_folded ? F_GLIDER_FOLDED : 0;
    return f;
}

std::uint8_t pack_spring_flags(const MoveState& s) {
    return static_cast<std::uint8_t>((s.spring_held ? SF_SPRING_HELD : 0) | (s.spring_leap ? SF_SPRING_LEAP : 0));
}

// Sets the ten booleans only; position, velocity, heading, the spring counters and stun keep
// whatever they held.
void unpack_flags(MoveState& s, std::uint8_t flags, std::uint8_t spring_flags) {
    s.grounded = (flags & F_GROUNDED) != 0;
    s.flying = (flags & F_FLYING) != 0;
    s.swimming = (flags & F_SWIMMING) != 0;
    s.in_boat = (flags & F_IN_BOAT) != 0;
    s.boat_held = (flags & F_BOAT_HELD) != 0;
    s.glider_open = (flags & F_GLIDER_OPEN) != 0;
    s.glider_toggle_held = (flags & F_GLIDER_TOGGLE_HELD) != 0;
    s.glider_folded = (flags & F_GLIDER_FOLDED) != 0;
    s.spring_held = (spring_flags & SF_SPRING_HELD) != 0;
    s.spring_leap = (spring_flags & SF_SPRING_LEAP) != 0;
}

StepReport movement_step(MoveState& s, const MoveInput& raw, const MoveWorld& world, Vec3f wind) {
    MoveInput in = raw;
    // Counts down before the input is replaced, so a stun of 1 blocks exactly one tick.
    if (s.stun > 0) {
        --s.stun;
        in = neutral_input(raw);
    }
    MoveIntent it = intent_of(in);

    const WaterProbe first = probe(world, s.pos.x, s.pos.y + 0.6f, s.pos.z);
    const bool swim_first = swims(first.level, s.swimming);
    const WaterProbe feet = swim_first ? WaterProbe{} : probe(world, s.pos.x, s.pos.y, s.pos.z);
    // Water at the feet alone is enough to close the glider, though the spring is only blocked by
    // swimming.
    const bool in_water = swim_first || feet.level > 0;

    glider_toggle_step(s, in, it, in_water);
    if (!s.glider_open) spring_boots_step(s, in, it, swim_first);
    if (s.glider_open) {
        turn_toward_target(s, it, wind);
    } else if (s.glider_folded) {
        coast_folded(s, it);
    }

    // Set after the helpers above, which compare the old flag with the new intent.
    s.flying = it.fly;
    // Boarding and leaving react to the press, not the hold; otherwise a held button would toggle
    // the boat every tick.
    const bool boat_press = it.boat && !s.boat_held;
    s.boat_held = it.boat;

    // Nothing above moved the player or changed the flag, so this reads what the first probe read.
    const WaterProbe swim = probe(world, s.pos.x, s.pos.y + 0.6f, s.pos.z);
    s.swimming = swims(swim.level, s.swimming);

    if (s.in_boat) {
        if (boat_press || s.flying) {
            s.in_boat = false;
        } else {
            const std::int32_t x = cell(s.pos.x);
            const std::int32_t y = cell(s.pos.y);
            const std::int32_t z = cell(s.pos.z);
            bool wet = false;
            // Counted wide and clamped: a height at the ends of the cell range (a state from a
            // hostile server) must not overflow.
            constexpr std::int64_t LO = std::numeric_limits<std::int32_t>::min(), HI = std::numeric_limits<std::int32_t>::max();
            // A boat lasts while there is any water from two cells below to one above. That
            // reaches one cell lower than the search in boat_movement, so a boat can drop to water
            // just beneath it without being lost.
            for (std::int64_t w = std::int64_t{y} - 2; w <= std::int64_t{y} + 1 && !wet; ++w)
                wet = world.water_at({x, static_cast<std::int32_t>(std::clamp(w, LO, HI)), z}).level > 0;
            s.in_boat = wet;
        }
    } else if (boat_press && !s.flying && swim.level >= 4) {
        // Boarding needs level 4 at the swim probe, more than staying aboard does. As this is the
        // other branch, a press that leaves the boat cannot board it again in the same tick.
        s.in_boat = true;
    }

    StepReport report;
    report.pushed = s.in_boat ? boat_movement(s, it, world) : normal_movement(s, it, world, wind, swim, feet);
    after_movement(s);
    return report;
}

}  // namespace voxel_core::movement
