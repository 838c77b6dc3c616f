/*
 * Moves the creatures of a world, tick by tick. run_motor copies the bodies of near and mid
 * creatures, steers each copy against the poses packed earlier, and writes the results back once
 * all steps are done, so no creature sees another half moved. Near creatures get steering on every
 * fourth tick and box physics on each tick; mid ones are placed straight on the ground on their
 * steering ticks. Far creatures are carried along by herd_upkeep, which also keeps each herd's
 * centre and ends its alarm. pack_creature_poses then turns changed bodies into the poses that a
 * later run_motor reads.
 */
#include "server/creatures/motor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>

#include "engine/tasks.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/world/column.hpp"
#include "server/creatures/column_index.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/terrain.hpp"
#include "server/creatures/think.hpp"

namespace server::creatures {

namespace {

constexpr float PI = 3.1415927f;
// The time between two steering ticks of one creature: four ticks of 1/64 second. Turning,
// speeding up and coarse moves are scaled by it, so it must stay in step with the mask in due.
constexpr float DT = 0.0625f;
// The cosine of 45 degrees, compared with the dot product of two unit vectors.
constexpr float FLEE_CONE = 0.70709676f;
constexpr float TICK = 1.0f / 64.0f;

float dot(life::Vec2 a, life::Vec2 b) { return a.x * b.x + a.z * b.z; }

// True on one tick in four, with successive members of a herd on successive ticks to spread the
// work. Herd 5, index 2 steers on ticks 1, 5, 9, since 1 + 5 + 2 is 8.
bool due(std::uint64_t tick, const Creature& c) { return ((tick + c.herd + c.index) & 3) == 0; }

std::int32_t ceil_i(float v) { return static_cast<std::int32_t>(std::ceil(v)); }

// A creature standing still turns toward the point it faces, when it has one and no way to go.
float face_point(const MotorGoal& goal, life::Vec2 p, float yaw) {
    if (!goal.face || goal.travel) return yaw;
    const life::Vec2 to{(*goal.face)[0] - p.x, (*goal.face)[2] - p.z};
    // A point exactly at the creature has no heading, and a broken coordinate must not reach the
    // yaw.
    if ((to.x == 0.0f && to.z == 0.0f) || !std::isfinite(to.x) || !std::isfinite(to.z)) return yaw;
    // At most 11.25 degrees a steering tick, the same rate as the turn limit of gait 0.
    return life::turn_toward_angle(yaw, life::heading_of(to), PI / 16.0f);
}

}  // namespace

life::Vec2 current_push(std::uint8_t current, float factor) {
    // The low four bits give the strength in quarter blocks a second, the high four the direction
    // in sixteenths of a circle. For 0x4A that is 10 * 0.25 = 2.5 along an angle of 4 * 22.5 = 90
    // degrees, so a push of 2.5 toward positive z.
    const float strength = static_cast<float>(current & 15) * 0.25f * factor;
    if (strength == 0.0f) return {};
    const float theta = static_cast<float>(current >> 4) * (PI / 8.0f);
    return {strength * std::cos(theta), strength * std::sin(theta)};
}

bool body_box_blocked(Ground& w, float x, float y, float z, float hw, float h) {
    // The last block is ceil minus 1, so a box that merely touches a boundary does not reach the
    // next block. With x 2.5 and hw 0.5 the box runs from 2.0 to 3.0 and covers block 2 alone.
    return w.box_blocked(block_of(x - hw), ceil_i(x + hw) - 1, block_of(y), ceil_i(y + h) - 1, block_of(z - hw),
                         ceil_i(z + hw) - 1);
}

float terrain_probe(Ground& w, const life::Species& s, const CreatureBody& b, life::Vec2 u, float dist,
                    float weight) {
    // The cost of heading along u, from 0 for dry standing ground to 1 for fire or unloaded
    // terrain. It looks at the single column dist blocks away, from one row above the feet down to
    // the species' largest drop.
    const std::int32_t x = block_of(b.pos[0] + u.x * dist), z = block_of(b.pos[2] + u.z * dist);
    // The small lift keeps feet that rounding left just under a block boundary in the row they
    // stand in.
    const std::int32_t f0 = block_of(b.pos[1] + 0.001f);
    const std::int32_t n = std::max(ceil_i(s.height), 0);
    switch (first_standing_verdict(w, x, z, f0 + 1, f0 - s.max_drop, n).verdict) {
        case UNLOADED: return 1.0f;
        case DRY: return 0.0f;
        // Water and blocked ground count for less with distance through weight; at weight 0.5
        // water costs 0.4 and a column with no place 0.5. Fire and unloaded terrain keep their
        // full cost.
        case WET: return 0.8f * weight;
        case FIRE: return 1.0f;
        case NO_PLACE: break;
    }
    return weight;
}

float settle_vertical_speed(float v, float horizontal_speed, std::int8_t k) {
    // Still rising: plain gravity, 0.5 a tick, until the speed is no longer upward.
    if (v > 0.0f) return std::max(v - 0.5f, -78.0f);
    // The fall settles at a speed that shrinks with horizontal speed. With k 0 the target is -9
    // when hanging still and -3 at 9 blocks a second or more; at 4.5, t is 0.5 and the target is
    // -(9 - 6 * 0.25) = -7.5.
    const float t = std::clamp(horizontal_speed / 9.0f, 0.0f, 1.0f);
    const float c = k < 0 ? -7.0f : (k == 0 ? -6.0f : -3.0f);
    const float target = -(9.0f + c * t * t);
    // A fall faster than the target is slowed by 0.1875 a tick, a slower one gathers speed by half
    // that, and neither passes the target.
    return target > v ? std::min(v + 0.1875f, target) : std::max(v - 0.09375f, target);
}

namespace {

// The body's move on y by vy/64: a move down stops on the first solid row below, a move up
// under a solid row does not happen. True when something stopped it.
bool move_vertical(Ground& w, CreatureBody& b, float vy, float hw, float h) {
    const float ny = b.pos[1] + vy * TICK;
    // A slab of 0.01 at the new feet height is enough to find the floor; testing the full height
    // would take a low ceiling for ground.
    if (vy <= 0.0f && body_box_blocked(w, b.pos[0], ny, b.pos[2], hw, 0.01f)) {
        // The feet go to the top of the row they would have entered: a move down to 63.8 ends at
        // 64.
        b.pos[1] = static_cast<float>(block_of(ny) + 1);
        if (body_box_blocked(w, b.pos[0], b.pos[1], b.pos[2], hw, 0.01f)) b.pos[1] = std::max(b.pos[1], ny);
        return true;
    }
    // The whole upward move is dropped, so the head may stay a little short of the ceiling.
    if (vy > 0.0f && body_box_blocked(w, b.pos[0], ny, b.pos[2], hw, h)) return true;
    b.pos[1] = ny;
    return false;
}

// The box also meets a dry cell of the surface row with nothing under it: a floating body keeps
// to the water.
bool box_leaves_water(Ground& w, float x, float y, float z, float hw, float h, std::int32_t surface) {
    // A box that does not reach the surface row has no shore to meet.
    if (surface < block_of(y) || surface > ceil_i(y + h) - 1) return false;
    for (std::int32_t bz = block_of(z - hw); bz <= ceil_i(z + hw) - 1; ++bz)
        for (std::int32_t bx = block_of(x - hw); bx <= ceil_i(x + hw) - 1; ++bx)
            if (water_at(w, bx, surface, bz).level == 0 && water_at(w, bx, surface - 1, bz).level == 0) return true;
    return false;
}

// The horizontal moves of one tick, x then z, each taking a one-block step when the body stands
// or swims; a floating body (with its surface row) takes no steps and keeps to the water.
void move_horizontal(Ground& w, CreatureBody& b, life::Vec2 v, float hw, float h, std::optional<std::int32_t> surface,
                     bool floating) {
    // Each axis is tested by itself, and z starts from where x ended. A body pressed slantwise
    // against a wall so keeps the free part of its move and slides along.
    for (int axis : {0, 2}) {
        const float d = (axis == 0 ? v.x : v.z) * TICK;
        if (d == 0.0f) continue;
        float next[3] = {b.pos[0], b.pos[1], b.pos[2]};
        next[axis] += d;
        const bool blocked = body_box_blocked(w, next[0], next[1], next[2], hw, h) ||
                             (surface && box_leaves_water(w, next[0], next[1], next[2], hw, h, *surface));
        if (!blocked) {
            // The step lifts the feet to the next whole row, from 64.0 or 64.5 to 65, and is taken
            // only if the whole box is free there. A body in the air gets no step, or it would
            // climb walls while falling.
            b.pos[static_cast<std::size_t>(axis)] = next[axis];
        } else if (!floating && (b.grounded || b.swimming) &&
                   !body_box_blocked(w, next[0], std::floor(next[1]) + 1.0f, next[2], hw, h)) {
            b.pos[static_cast<std::size_t>(axis)] = next[axis];
            b.pos[1] = std::floor(next[1]) + 1.0f;
        }
    }
}

// One tick of a floating body; false when no water is left within two cells below to one above
// its feet, and the body no longer floats.
bool floating_tick(Ground& w, CreatureBody& b, life::Vec2 u, float hw, float h) {
    // Searches the water around the feet, settles the height toward the surface, then drifts
    // sideways. The row found as surface also tells move_horizontal where the shore is.
    const std::int32_t bx = block_of(b.pos[0]), by = block_of(b.pos[1]), bz = block_of(b.pos[2]);
    CellWater cells[4];  // rows by - 2 .. by + 1
    bool any = false;
    for (std::int32_t i = 0; i < 4; ++i) {
        cells[i] = water_at(w, bx, by - 2 + i, bz);
        any = any || cells[i].level > 0;
    }
    if (!any) {
        // Nothing has moved yet at this point, so body_step can go on to give the body an ordinary
        // tick.
        b.floating = 0;
        return false;
    }
    b.grounded = 0;
    std::optional<std::int32_t> surface;
    CellWater top{};
    // The topmost wet row wins. The lowest row is left out: water there alone keeps the body
    // afloat but gives no surface, so it falls toward the water under gravity.
    for (std::int32_t i = 3; i >= 1 && !surface; --i)
        if (cells[i].level > 0) {
            surface = by - 2 + i;
            top = cells[i];
        }
    // The direction alone is taken from the caller; a floating body paddles at 4 blocks a second
    // whatever speed was asked for, and at 0 when u is zero.
    life::Vec2 v{u.x * 4.0f, u.z * 4.0f};
    b.vel[1] = std::max(b.vel[1] - 0.5f, -78.0f);
    if (surface) {
        const life::Vec2 push = current_push(top.current, 1.0f);
        v = {v.x + push.x, v.z + push.z};
        // The feet rest 0.2 under the water's top. A surface row 62 at level 12 gives 62 + 0.8 -
        // 0.2 = 62.6.
        const float target = static_cast<float>(*surface) + static_cast<float>(top.level) / 15.0f - 0.2f;
        // Falling this tick would still end above the resting height, so the fall goes on.
        if (target < b.pos[1] + b.vel[1] * TICK) {
            if (move_vertical(w, b, b.vel[1], hw, h)) b.vel[1] = 0.0f;
        } else {
            const float d = target - b.pos[1];
            // The last argument is a speed, so 64 * d covers exactly d in one tick, also when d is
            // negative and the body would have sunk past the target. Larger gaps close at 2 blocks
            // a second, 1/32 block a tick.
            const bool hit = move_vertical(w, b, d > 1.0f / 32.0f ? 2.0f : 64.0f * d, hw, h);
            // Cleared after the rise too, so gravity does not build up in a body that rests on the
            // water.
            b.vel[1] = 0.0f;
            // Takes away the rounding of the multiplication, so a resting body keeps exactly the
            // same height.
            if (d <= 1.0f / 32.0f && !hit) b.pos[1] = target;
        }
    } else if (move_vertical(w, b, b.vel[1], hw, h)) {
        b.vel[1] = 0.0f;
    }
    move_horizontal(w, b, v, hw, h, surface, true);
    return true;
}

}  // namespace

// One tick of physics for a body that wants to move at vx, vz: water state, vertical move,
// horizontal move, border. It is run by steer_creature on steering ticks with a new velocity and
// on the ticks between with the stored one.
void body_step(Ground& w, const life::Species& s, CreatureBody& b, float vx, float vz) {
    const float hw = s.half_width, h = s.height;
    float speed = std::sqrt(vx * vx + vz * vz);
    life::Vec2 u{};
    // A zero, overflowing or NaN speed counts as standing still and leaves u at zero, so no
    // division by it takes place.
    if (speed * speed > 0.0f && std::isfinite(speed)) {
        u = {vx / speed, vz / speed};
    } else {
        speed = 0.0f;
    }
    const std::int32_t bx = block_of(b.pos[0]), bz = block_of(b.pos[2]);
    const CellWater chest = water_at(w, bx, block_of(b.pos[1] + 0.6f), bz);
    // Swimming starts at level 8 and lasts down to level 4, so a body in water of level 6 does not
    // flip between the two states each tick.
    b.swimming = chest.level >= (b.swimming ? 4 : 8) ? 1 : 0;
    // A floating body has its whole move done inside floating_tick; when that returns false, the
    // ordinary physics takes over in the same tick.
    if (!(b.floating && floating_tick(w, b, u, hw, h))) {
        b.floating = 0;
        const float factor = b.swimming ? 0.5f : 1.0f;
        // Currents push this tick's move only: a swimmer fully, a wader in shallow water by half.
        life::Vec2 push{};
        if (b.swimming) {
            push = current_push(chest.current, 1.0f);
        } else if (const CellWater feet = water_at(w, bx, block_of(b.pos[1]), bz); feet.level >= 1 && feet.level <= 7) {
            push = current_push(feet.current, 0.5f);
        }
        // Gravity works on a standing body as well. The resulting move down, 1/128 block from rest
        // on land, meets the floor again in move_vertical, which is what keeps grounded set.
        if (b.swimming)
            b.vel[1] = std::max(b.vel[1] - 0.0625f, -2.0f);
        else
            b.vel[1] = (b.motor_flags & SLOW_FALL) ? settle_vertical_speed(b.vel[1], speed, 0) : std::max(b.vel[1] - 0.5f, -78.0f);
        // Vertical first: land on the first solid row below.
        const bool down = b.vel[1] <= 0.0f;
        // A ceiling stops the speed but leaves grounded as it was; ground contact is claimed for a
        // stopped move down alone.
        if (move_vertical(w, b, b.vel[1], hw, h)) {
            b.vel[1] = 0.0f;
            if (down) b.grounded = 1;
        } else {
            b.grounded = 0;
        }
        // Then x and z, each with a step of one block.
        const float wx = speed > 0.0f ? vx : 0.0f, wz = speed > 0.0f ? vz : 0.0f;
        move_horizontal(w, b, {wx * factor + push.x, wz * factor + push.z}, hw, h, std::nullopt, false);
    }
    // The border is applied after all moves, so neither a current nor a step can carry the box
    // over it.
    b.pos[0] = inside_border(b.pos[0], hw);
    b.pos[2] = inside_border(b.pos[2], hw);
    // The wanted velocity is stored, not the one achieved. The next tick feeds it back in, so
    // storing the slowed or pushed one would halve a swimmer's speed again each tick and pile up
    // the current.
    b.vel[0] = vx;
    b.vel[2] = vz;
}

namespace {

// The relocation's acceptance test of row y of a block column: loaded, room for the body, solid
// below (unloaded counting as solid), dry and without fire.
bool dry_place(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t n) {
    // An absent block means the place is not loaded, and a body is not put there.
    if (!g.block(x, y, z)) return false;
    if (!blocked_at(g, x, y - 1, z)) return false;
    if (wet_at(g, x, y, z)) return false;
    for (std::int32_t i = 0; i < n; ++i) {
        const auto id = g.block(x, y + i, z);
        // Unloaded rows higher up count as free; the row of the feet was tested above.
        if (id && (voxel_core::block_is_solid(*id) || *id == voxel_core::blocks::FIRE)) return false;
    }
    return true;
}

}  // namespace

// Finds the nearest dry place within 8 blocks by searching square rings of columns outward from
// the body. On success the body stands there at rest; on failure it is left untouched.
bool relocate_body(Ground& g, const life::Species& s, CreatureBody& b) {
    const float x = b.pos[0], z = b.pos[2];
    const std::int32_t X = block_of(x), Z = block_of(z), f0 = block_of(b.pos[1] + 0.001f);
    const std::int32_t n = std::max(ceil_i(s.height), 0), drop = s.max_drop, climb = 1;
    std::optional<std::array<float, 4>> best;  // x, y, z, distance
    for (std::int32_t r = 0; r <= 8; ++r) {
        // A column in ring r has its centre at least r - 0.5 away, so farther rings cannot win. A
        // best distance of 1.4 ends the search before ring 2, which starts at 1.5.
        if (best && (*best)[3] <= static_cast<float>(r) - 0.5f) break;
        for (std::int32_t dz = -r; dz <= r; ++dz)
            for (std::int32_t dx = -r; dx <= r; ++dx) {
                // Visits the rim of the square alone; the columns inside belong to earlier rings.
                if (std::max(std::abs(dx), std::abs(dz)) != r) continue;
                const std::int32_t cx = X + dx, cz = Z + dz;
                // In its own column the body keeps its exact spot, at distance 0; in others it is
                // put in the middle.
                const float px = r == 0 ? x : static_cast<float>(cx) + 0.5f;
                const float pz = r == 0 ? z : static_cast<float>(cz) + 0.5f;
                const float d = life::length_of(px - x, pz - z);
                // Cuts the square search to a circle of 8 blocks. At equal distance the column
                // found first stays.
                if (d > 8.0f || (best && (*best)[3] <= d)) continue;
                // Ground past the world border is no place for it, however near.
                if (r != 0 && !within_border(px, pz, s.half_width)) continue;
                // Near the surface first; elsewhere the first free row over ground near the feet.
                std::optional<std::int32_t> row;
                const std::int32_t top = g.world().cached_column_info(cx, cz);
                const RowVerdict v = first_standing_verdict(g, cx, cz, top + climb + 1, top + 1 - drop, n);
                if (v.verdict == DRY) {
                    row = v.row;
                } else {
                    // Takes the highest open row over a solid one, within 8 rows of the feet, so a
                    // body deep below the surface can stay in its cave. Just this one row is then
                    // tried for the column.
                    for (std::int32_t y = f0 + 8; y >= f0 - 8 && !row; --y)
                        if (blocked_at(g, cx, y - 1, cz) && !g.solid(cx, y, cz).value_or(false)) row = y;
                }
                // Both searches end in the same test, so the fallback row cannot place the body in
                // water or fire.
                if (!row || !dry_place(g, cx, *row, cz, n)) continue;
                best = std::array<float, 4>{px, static_cast<float>(*row), pz, d};
            }
    }
    if (!best) return false;
    float px = (*best)[0], pz = (*best)[2];
    const float y = (*best)[1];
    // The tests so far looked at one column, but the box may reach into its neighbours. Centring
    // changes something for the body's own column only, as the others already use their middle.
    if (body_box_blocked(g, px, y, pz, s.half_width, s.height)) {
        px = std::floor(px) + 0.5f;
        pz = std::floor(pz) + 0.5f;
    }
    b.pos = {px, y, pz};
    // The old speed would carry the body on from a place it no longer stands in.
    b.vel = {0.0f, 0.0f, 0.0f};
    b.grounded = 1;
    return true;
}

CreatureBody steer_creature(Ground& w, const life::Species& s, const Creature& c, TierValue tier,
                            const MotorGoal& goal, const SteerContext& ctx,
                            std::span<const std::pair<life::Vec2, float>> neighbours, CreatureBody body,
                            std::uint64_t tick) {
    // Works on its own copy of the body and returns it, so run_motor can compare the two and run
    // many calls side by side. Far bodies and species above 1 come back unchanged.
    if (tier == TierValue::Far || c.species > 1) return body;
    const bool full = tier == TierValue::Near;
    if (!due(tick, c)) {
        // Between steering ticks a near body goes on with its last velocity; a mid one waits for
        // its next steering tick.
        if (full) body_step(w, s, body, body.vel[0], body.vel[2]);
        return body;
    }
    // A body in blocks (or, for the coarse motor, over nothing) is moved to dry ground first.
    bool unsupported = body_box_blocked(w, body.pos[0], body.pos[1], body.pos[2], s.half_width, s.height);
    if (!full && !unsupported) {
        // Looks just under the feet. One solid block anywhere beneath the box is support enough,
        // so a creature at a ledge is not moved.
        const std::int32_t row = block_of(body.pos[1] - 0.05f);
        bool under = false;
        for (std::int32_t bz = block_of(body.pos[2] - s.half_width); bz <= ceil_i(body.pos[2] + s.half_width) - 1 && !under; ++bz)
            for (std::int32_t bx = block_of(body.pos[0] - s.half_width); bx <= ceil_i(body.pos[0] + s.half_width) - 1 && !under; ++bx)
                under = blocked_at(w, bx, row, bz);
        unsupported = !under;
    }
    // A failed relocation is not an error: the body stays where it is and steering goes on from
    // there.
    if (unsupported) (void)relocate_body(w, s, body);
    // Read after the relocation, so that the probes and the speed start from the new place.
    const life::Vec2 p{body.pos[0], body.pos[2]};
    const float theta = body.yaw;
    const float s0 = life::length_of(body.vel[0], body.vel[2]);
    const life::Vec2 d = ctx.wish ? life::normalise(*ctx.wish) : life::Vec2{};
    const bool no_wish = d.x == 0.0f && d.z == 0.0f;
    // Near creatures weigh all 16 directions, mid ones every second, which makes 8.
    const int step = full ? 1 : 2;
    float new_yaw = theta, speed = 0.0f;

    // Without a wish there is nothing to steer for, except for a near body that still has speed:
    // it goes through the map to brake and to notice danger ahead.
    if (!(no_wish && (s0 <= 0.0f || !full))) {
        life::Vec2 k{}, a{}, e{};
        if (ctx.centre && ctx.radius > 0.0f) {
            const life::Vec2 to{ctx.centre->x - p.x, ctx.centre->z - p.z};
            // No pull inside the radius, full pull from twice the radius on. With radius 6 and a
            // distance of 9, t is 0.5 and the pull 0.25, or 0.125 while fleeing.
            const float t = std::clamp((life::length_of(to.x, to.z) - ctx.radius) / ctx.radius, 0.0f, 1.0f);
            k = life::normalise(to);
            const float f = 0.5f * t * (ctx.fleeing ? 0.5f : 1.0f);
            k = {k.x * f, k.z * f};
        }
        // A weak pull along the leader's heading, not toward the leader: at 0.3 it bends a full
        // wish of 1 but does not outweigh it.
        if (ctx.leader_heading) {
            a = life::normalise(*ctx.leader_heading);
            a = {a.x * 0.3f, a.z * 0.3f};
        }
        // Points at the threat, so the directions to be barred are those close to e.
        if (ctx.fleeing) e = life::normalise({ctx.threat.x - p.x, ctx.threat.z - p.z});
        life::SteerMap map;
        for (int i = 0; i < 16; i += step) {
            const auto ui = static_cast<std::size_t>(i);
            const life::Vec2 u = life::STEER_DIRECTIONS[ui];
            if ((e.x != 0.0f || e.z != 0.0f) && dot(e, u) >= FLEE_CONE) {
                // Directions within 45 degrees of the threat get the highest probe cost without
                // looking at the terrain.
                map.danger[ui] = 1.0f;
                map.near_danger[ui] = 1.0f;
            } else if (full) {
                float danger = 0.0f;
                static constexpr float DIST[3] = {1, 2, 3}, WEIGHT[3] = {1.0f, 0.7f, 0.5f};
                for (int j = 0; j < 3; ++j) {
                    // The worst of the three probes counts. A blocked column 2 blocks ahead gives
                    // 0.7, and a clear one behind it does not lower that. The nearest probe is
                    // kept apart for the stop test further down.
                    const float r = terrain_probe(w, s, body, u, DIST[j], WEIGHT[j]);
                    if (!std::isnan(r)) danger = std::max(danger, r);
                    if (j == 0) map.near_danger[ui] = r;
                    // Nothing farther out can raise a danger of 1, so the remaining probes are
                    // saved.
                    if (danger >= 1.0f) break;
                }
                map.danger[ui] = danger;
            } else {
                map.danger[ui] = terrain_probe(w, s, body, u, 2.0f, 1.0f);
            }
            // Each pull adds its positive part, so a pull the other way takes nothing off. A
            // direction straight along wish, centre pull 0.25 and leader pull 0.3 scores 1.55.
            map.interest[ui] = std::max(0.0f, dot(u, d)) + std::max(0.0f, dot(u, k)) + std::max(0.0f, dot(u, a));
        }
        if (full)
            for (const auto& [q, radius] : neighbours)
                map.add_obstacle(s.half_width, p.x, p.z, life::SteerObstacle{q.x, q.z, radius}, 1);
        // Taken after the obstacles have been added, since they alter the dangers; each later
        // change to danger needs it worked out again.
        map.least_danger = life::SteerMap::min_value(map.danger, step);
        // In one steering tick gait 0 turns by at most 11.25 degrees, other gaits by 22.5.
        const float max_turn = (goal.gait == 0 ? PI : 2.0f * PI) * DT;
        // A gait the species does not have gives speed 0, so the creature may turn but does not
        // gain ground.
        const float gait_speed = goal.gait < s.gaits.size() && goal.gait <= 1 ? s.gaits[goal.gait].speed : 0.0f;
        if (!full) {
            // Coarse: placed straight on the ground ahead.
            for (;;) {
                // Each pass either places the creature or rules out the direction it tried; when
                // no direction is left, it stays where it is.
                const auto i = map.best_direction(2, d, life::forward_of(theta));
                if (!i) break;
                const life::Vec2 u = life::STEER_DIRECTIONS[static_cast<std::size_t>(*i)];
                // One placing covers four ticks at once, as mid bodies do not move in between: at
                // 2 blocks a second that is 0.125 block.
                const float qx = inside_border(p.x + u.x * gait_speed * DT, s.half_width);
                const float qz = inside_border(p.z + u.z * gait_speed * DT, s.half_width);
                const std::int32_t f0 = block_of(body.pos[1] + 0.001f);
                std::optional<float> y;
                const RowVerdict v =
                    first_standing_verdict(w, block_of(qx), block_of(qz), f0 + 1, f0 - s.max_drop, std::max(ceil_i(s.height), 0));
                // Wet ground is accepted here; its cost in the danger map has already made it less
                // attractive.
                if (v.verdict == DRY || v.verdict == WET) y = static_cast<float>(v.row);
                // The box may catch a step beside the column: then it stands a block higher, as
                // long as that is one step over its feet (a column a step up already is no lift).
                if (y && *y <= static_cast<float>(f0) && body_box_blocked(w, qx, *y, qz, s.half_width, s.height)) *y += 1.0f;
                // Tested again after the possible lift, because the raised box may meet something
                // overhead.
                if (y && !body_box_blocked(w, qx, *y, qz, s.half_width, s.height)) {
                    body.pos = {qx, *y, qz};
                    new_yaw = life::heading_of(u);
                    speed = gait_speed;
                    break;
                }
                // Rules the direction out for the next pass, and the least danger must follow or
                // it would still describe the removed one.
                map.danger[static_cast<std::size_t>(*i)] = life::SteerMap::INF;
                map.near_danger[static_cast<std::size_t>(*i)] = 1.0f;
                map.least_danger = life::SteerMap::min_value(map.danger, 2);
            }
            if (speed <= 0.0f) new_yaw = face_point(goal, p, new_yaw);
            body.yaw = new_yaw;
            const life::Vec2 f = life::forward_of(new_yaw);
            // A creature that becomes near before its next steering tick goes on with this
            // velocity in body_step.
            body.vel = {f.x * speed, 0.0f, f.z * speed};
            body.grounded = 1;
            return body;
        }
        if (!no_wish) {
            std::optional<int> chosen;
            for (;;) {
                const auto i = map.best_direction(1, d, life::forward_of(theta));
                if (!i) break;
                const life::Vec2 u = life::STEER_DIRECTIONS[static_cast<std::size_t>(*i)];
                const float ax = body.pos[0] + u.x / 4.0f, az = body.pos[2] + u.z / 4.0f;
                // A direction passes if the box fits a quarter block ahead, either level or one
                // block up, which is the step that move_horizontal can take.
                if (!body_box_blocked(w, ax, body.pos[1], az, s.half_width, s.height) ||
                    !body_box_blocked(w, ax, body.pos[1] + 1.0f, az, s.half_width, s.height)) {
                    chosen = i;
                    break;
                }
                map.danger[static_cast<std::size_t>(*i)] = life::SteerMap::INF;
                map.near_danger[static_cast<std::size_t>(*i)] = 1.0f;
                map.least_danger = life::SteerMap::min_value(map.danger, 1);
            }
            if (!chosen) {
                // Hemmed in: turn toward the wish on the spot, ready for when a way opens.
                new_yaw = life::turn_toward_angle(theta, life::heading_of(d), max_turn);
                speed = 0.0f;
            } else {
                const life::Vec2 u = life::STEER_DIRECTIONS[static_cast<std::size_t>(*chosen)];
                new_yaw = life::turn_toward_angle(theta, life::heading_of(u), max_turn);
                // The speed falls off with the angle still to turn: half at 60 degrees off, none
                // at 90 or more. A creature so turns before it runs and does not swing wide.
                const float target = gait_speed * std::max(0.0f, dot(u, life::forward_of(new_yaw)));
                // Speed changes by at most 0.125 a steering tick, so reaching 1 block a second
                // from rest takes 8 of them, half a second.
                speed = s0 + std::clamp(target - s0, -2.0f * DT, 2.0f * DT);
            }
        } else {
            // Without a wish the same limit brakes it: from 0.5 it stands after 4 steering ticks.
            speed = s0 + std::clamp(0.0f - s0, -2.0f * DT, 2.0f * DT);
        }
        if (speed > 0.0f) {
            // The turn limit can leave the creature facing elsewhere than the direction chosen, so
            // the danger of its actual facing is looked up. A yaw of 0.5 divided by 0.3927 is
            // 1.27, direction 1.
            auto k16 = static_cast<int>(std::round(new_yaw / (PI / 8.0f))) % 16;
            // The remainder keeps the sign of the yaw: -0.4 rounds to -1, which becomes 15.
            if (k16 < 0) k16 += 16;
            // Stops at once when the ground just ahead is clearly worse than the best on offer.
            // The margin of 0.1 keeps it moving where all ways are about equally bad.
            if (map.least_danger + 0.1f < map.near_danger[static_cast<std::size_t>(k16)]) speed = 0.0f;
        }
    }
    if (!full) {
        // The coarse motor without a way to go keeps the creature where it is, without physics.
        body.yaw = face_point(goal, p, new_yaw);
        body.vel = {0.0f, 0.0f, 0.0f};
        body.grounded = 1;
        return body;
    }
    if (speed <= 0.0f) new_yaw = face_point(goal, p, new_yaw);
    body.yaw = new_yaw;
    const life::Vec2 f = life::forward_of(new_yaw);
    const float v = std::max(speed, 0.0f);
    // The body moves along its facing, not along the chosen direction, so its path curves as it
    // turns.
    body_step(w, s, body, f.x * v, f.z * v);
    return body;
}

namespace {

// Another creature as the steering sees it: as packed in its pose.
struct Seen {
    float x = 0.0f, z = 0.0f, radius = 0.0f;
    // Herd and index together let a creature recognise itself in the list.
    std::uint64_t herd = 0;
    std::uint8_t index = 0;
};

// The poses of each indexed column, unpacked once a tick before the steps run, in 4 x 4 cells
// of 8 blocks (by the packed position, clamped into the column), so that a step reads only the
// cells within its reach. The columns are named first, then unpacked (each on its own, so on
// the pool as well); their storage is kept from tick to tick.
class SeenColumns {
public:
    static constexpr std::int32_t CELL = 8;
    struct Column {
        std::int32_t cx = 0, cz = 0;
        std::array<std::uint32_t, 17> start{};  // where each cell's run begins, and the last ends
        std::vector<Seen> seen;
        std::vector<std::pair<std::uint8_t, Seen>> scratch;
        std::span<const Seen> in(std::size_t cell) const {
            return std::span<const Seen>(seen).subspan(start[cell], start[cell + 1] - start[cell]);
        }
    };

    void begin() {
        // The columns themselves stay, so their vectors keep their storage; used_ tells how many
        // belong to this tick.
        slots_.clear();
        used_ = 0;
    }
    void need(std::int32_t cx, std::int32_t cz) {
        // A column asked for by several creatures is named once. All calls must come before
        // unpacking starts, since a new column may move the others in memory.
        if (!slots_.try_emplace(voxel_core::world::column_key({cx, cz}), used_).second) return;
        if (used_ == columns_.size()) columns_.emplace_back();
        columns_[used_].cx = cx;
        columns_[used_].cz = cz;
        ++used_;
    }
    std::size_t size() const { return used_; }

    // Unpacks the i-th column named: in list order, then placed cell by cell keeping it.
    void unpack(std::size_t i, const engine::World& world, const ColumnIndex& index) {
        Column& col = columns_[i];
        col.scratch.clear();
        // A column without a list ends up with empty runs, as the starts are reset further down in
        // any case.
        if (const auto* list = index.at(col.cx, col.cz))
            for (const auto& entry : *list) {
                const auto* pose = world.get<CreaturePose>(entry.entity);
                const auto* kind = world.get<CreatureKind>(entry.entity);
                if (pose == nullptr || kind == nullptr) continue;
                const auto v = game::protocol::creature::unpack_creature_pose(*pose);
                const auto* ns = life::species_at(kind->species);
                const auto cell = static_cast<std::uint8_t>(cell_of(v.x, col.cx) + 4 * cell_of(v.z, col.cz));
                // The same 0.3 as the floor of widest in run_motor, so a creature of unknown
                // species is not missed when cells are picked.
                col.scratch.emplace_back(cell, Seen{v.x, v.z, ns ? ns->half_width : 0.3f, entry.herd, entry.index});
            }
        col.start.fill(0);
        // A counting sort: counts go one slot up, the running sum turns them into starts, and the
        // entries are then dropped in place. Entries in cells 0, 2, 0 give starts 0, 2, 2, 3.
        for (const auto& [cell, o] : col.scratch) ++col.start[cell + 1u];
        for (std::size_t c = 1; c < col.start.size(); ++c) col.start[c] += col.start[c - 1];
        col.seen.resize(col.scratch.size());
        // Advanced while placing; start itself must stay as it is, because the lookup of a cell's
        // run uses it.
        std::array<std::uint32_t, 17> next = col.start;
        for (const auto& [cell, o] : col.scratch) col.seen[next[cell]++] = o;
    }

    // A column already unpacked; none for one never asked for.
    const Column* find(std::int32_t cx, std::int32_t cz) const {
        const auto it = slots_.find(voxel_core::world::column_key({cx, cz}));
        return it == slots_.end() ? nullptr : &columns_[it->second];
    }

    // The cell (0..3) of coordinate v along one axis of column c.
    static std::size_t cell_of(float v, std::int32_t c) {
        const std::int64_t local = std::int64_t{block_of(v)} - std::int64_t{voxel_core::chunk_origin(c)};
        // Coordinates outside the column fall into its first or last cell. This takes in poses
        // that packing moved over the edge, and lets run_motor pass the ends of a reach that
        // crosses several columns.
        return static_cast<std::size_t>(std::clamp<std::int64_t>(local, 0, voxel_core::CHUNK_SIZE - 1) / CELL);
    }

private:
    std::unordered_map<std::uint64_t, std::size_t> slots_;
    std::vector<Column> columns_;
    std::size_t used_ = 0;
};

// The leader of a herd (its member of the smallest index, the last one on ties) and the heading
// of its pose.
struct Leader {
    engine::Entity entity = engine::Entity::none();
    std::optional<life::Vec2> heading;
};

Leader leader_of(const engine::World& world, engine::Entity herd) {
    Leader out;
    std::uint8_t least = 255;
    for (const engine::Entity m : world.children(herd))
        if (const auto* mc = world.get<Creature>(m); mc != nullptr && mc->index <= least) {
            least = mc->index;
            out.entity = m;
        }
    // A leader without a pose is still the leader, but gives no heading to follow.
    if (out.entity != engine::Entity::none())
        if (const auto* pose = world.get<CreaturePose>(out.entity))
            out.heading = life::forward_of(game::protocol::creature::unpack_creature_pose(*pose).heading);
    return out;
}

// Work units of one creature's tick, by which the motor decides whether to use the pool.
std::size_t motor_work(TierValue tier, bool steering) {
    switch (tier) {
        // Off its steering tick a near creature still has physics to do, while a mid one comes
        // back unchanged and counts as nothing.
        case TierValue::Near: return steering ? 20 : 1;
        case TierValue::Mid: return steering ? 4 : 0;
        case TierValue::Far: return 0;
    }
    return 0;
}

}  // namespace

void run_motor(engine::World& world) {
    const std::uint64_t tick = sim_now(world);
    const auto& w = world.resource<world::World>();
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    // The pointers lead into component storage and hold because the world's components are not
    // written until the last loop. Body and detour are copies, kept to compare with the results.
    struct Item {
        engine::Entity e;
        const Creature* c;
        const life::Species* s;
        TierValue tier;
        const MotorGoal* goal;
        const Mind* mind;
        const Herd* herd;  // none when the herd is gone
        engine::Entity herd_entity;
        CreatureBody body;
        Detour detour;
    };
    // Kept between ticks, so that a tick allocates nothing once they have grown. The steps on
    // the pool reach them through these references, not through their own threads' copies.
    thread_local std::vector<Item> kept_items;
    thread_local std::vector<CreatureBody> kept_out;
    thread_local std::vector<Detour> kept_detours;
    auto& items = kept_items;
    auto& out = kept_out;
    auto& out_detour = kept_detours;
    items.clear();
    std::size_t work = 0;
    world.query<const Creature, const Tier, const Mind, const MotorGoal, const MemberOf, const CreatureBody, const Detour>().each(
        [&](engine::Entity e, const Creature& c, const Tier& t, const Mind& m, const MotorGoal& g, const MemberOf& of,
            const CreatureBody& b, const Detour& detour) {
            const life::Species* s = life::species_at(c.species);
            if (s == nullptr || t.value == TierValue::Far) return;
            work += motor_work(t.value, due(tick, c));
            items.push_back(Item{e, &c, s, t.value, &g, &m, world.get<Herd>(of.parent), of.parent, b, detour});
        });
    // Work is 0 when all the creatures gathered are mid ones between steering ticks.
    if (items.empty() || work == 0) return;

    // What the steps share, read-only while they run: the unpacked poses of the columns the
    // steering ticks look into.
    thread_local SeenColumns kept_seen;
    SeenColumns& seen = kept_seen;
    seen.begin();
    float widest = 0.3f;  // a creature of no known species counts as 0.3 wide
    // Stops at the first id without a species, so ids have to run on without gaps.
    for (std::uint16_t k = 0; life::species_at(k) != nullptr; ++k) widest = std::max(widest, life::species_at(k)->half_width);
    for (const Item& it : items) {
        // Neighbours matter to near creatures on their steering ticks alone, so no other columns
        // are unpacked. A body close to a column corner asks for four.
        if (it.tier != TierValue::Near || !due(tick, *it.c)) continue;
        for (std::int32_t cz = chunk_column_of(it.body.pos[2] - 4.0f); cz <= chunk_column_of(it.body.pos[2] + 4.0f); ++cz)
            for (std::int32_t cx = chunk_column_of(it.body.pos[0] - 4.0f); cx <= chunk_column_of(it.body.pos[0] + 4.0f); ++cx)
                seen.need(cx, cz);
    }
    auto& pool = world.resource_mut<engine::TaskPools>().compute;
    // Handing out the work has its own price, so small loads stay on this thread.
    const bool parallel = work >= world.resource<MotorMode>().parallel_from && pool.thread_count() >= 2;
    const auto& index = world.resource<ColumnIndex>();
    if (parallel) {
        // Each index has a column of its own and no column is added any more, so the threads share
        // no writes.
        engine::parallel_for(pool, seen.size(), 4, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) seen.unpack(i, world, index);
        });
    } else {
        for (std::size_t i = 0; i < seen.size(); ++i) seen.unpack(i, world, index);
    }

    // Each thread's own: its ground reads, its neighbour list, and the last herd's leader (a
    // herd's members mostly come one after another).
    struct Scratch {
        Ground ground;
        std::vector<std::pair<life::Vec2, float>> near;
        engine::Entity herd = engine::Entity::none();
        Leader leader;
    };
    out.resize(items.size());
    out_detour.resize(items.size());
    // Writes nothing but slot i and its thread's scratch, and sees other creatures through their
    // packed poses. The result therefore does not depend on the order of the steps or on the use
    // of the pool.
    auto step = [&](std::size_t i, Scratch& scratch) {
        auto& near = scratch.near;
        const Item& it = items[i];
        const Creature& c = *it.c;
        const CreatureBody& b = it.body;
        const life::Species* s = it.s;
        SteerContext ctx;
        ctx.wish = it.goal->travel;
        Detour detour = it.detour;
        // The stuck watch runs on steering ticks only.
        if (due(tick, c) && c.species <= 1)
            ctx.wish = detour.steer({b.pos[0], b.pos[2]}, it.goal->travel.value_or(life::Vec2{}), tick);
        // A member whose herd is gone steers by its own wish, without centre or leader.
        if (it.herd != nullptr) {
            if (s->herding) {
                ctx.centre = life::Vec2{it.herd->centre[0], it.herd->centre[2]};
                ctx.radius = s->herding->spacing;
            }
            // The leader's heading from its pose: other creatures are seen only as they were packed.
            if (scratch.herd != it.herd_entity) {
                // The scratch lives for one run, so a leader remembered here is looked up afresh
                // on the next tick.
                scratch.herd = it.herd_entity;
                scratch.leader = leader_of(world, it.herd_entity);
            }
            const Leader& leader = scratch.leader;
            // The leader does not follow its own heading, which would hold it to its old course.
            if (leader.entity != it.e && leader.entity != engine::Entity::none()) ctx.leader_heading = leader.heading;
        }
        const Mind& m = *it.mind;
        // An expired or cleared threat ends the fleeing here, even while the activity is still 6.
        ctx.fleeing = m.activity == 6 && m.threat_level != NO_THREAT && tick < m.threat_until;
        ctx.threat = {m.threat_pos[0], m.threat_pos[2]};
        near.clear();
        if (it.tier == TierValue::Near && due(tick, c)) {
            const std::int32_t x0 = chunk_column_of(b.pos[0] - 4.0f), x1 = chunk_column_of(b.pos[0] + 4.0f);
            const std::int32_t z0 = chunk_column_of(b.pos[2] - 4.0f), z1 = chunk_column_of(b.pos[2] + 4.0f);
            // The steering map passes over anything beyond its reach (the list keeps a margin, so
            // the map alone decides the borderline ones).
            const float most = 3.05f + 1.5f * (s->half_width + widest);
            for (std::int32_t cz = z0; cz <= z1; ++cz)
                for (std::int32_t cx = x0; cx <= x1; ++cx) {
                    const auto* col = seen.find(cx, cz);
                    if (col == nullptr) continue;
                    const std::size_t i0 = SeenColumns::cell_of(b.pos[0] - most, cx);
                    const std::size_t i1 = SeenColumns::cell_of(b.pos[0] + most, cx);
                    const std::size_t k0 = SeenColumns::cell_of(b.pos[2] - most, cz);
                    const std::size_t k1 = SeenColumns::cell_of(b.pos[2] + most, cz);
                    for (std::size_t k = k0; k <= k1; ++k)
                        for (std::size_t j = i0; j <= i1; ++j)
                            for (const Seen& o : col->in(j + 4 * k)) {
                                // The creature's own pose lies in these cells too and would be an
                                // obstacle at distance 0.
                                if (o.herd == c.herd && o.index == c.index) continue;
                                const float reach = 3.05f + 1.5f * (s->half_width + o.radius);
                                const float dx = o.x - b.pos[0], dz = o.z - b.pos[2];
                                if (dx * dx + dz * dz > reach * reach) continue;
                                near.emplace_back(life::Vec2{o.x, o.z}, o.radius);
                            }
                }
        }
        out[i] = steer_creature(scratch.ground, *s, c, it.tier, *it.goal, ctx, near, b, tick);
        out_detour[i] = detour;
    };

    if (parallel) {
        // About four batches a thread.
        const std::size_t threads = pool.thread_count();
        // Rounded up: 100 items on 4 threads give (100 + 15) / 16 = 7 a batch.
        const std::size_t batch = std::max<std::size_t>(1, (items.size() + 4 * threads - 1) / (4 * threads));
        // One scratch more than the pool has threads, picked by the worker number handed to the
        // batch.
        std::vector<Scratch> scratch(threads + 1, Scratch{Ground(w, fluid)});
        engine::parallel_for(pool, items.size(), batch, [&](std::size_t begin, std::size_t end, std::size_t worker) {
            for (std::size_t i = begin; i < end; ++i) step(i, scratch[worker]);
        });
    } else {
        Scratch scratch{Ground(w, fluid)};
        for (std::size_t i = 0; i < items.size(); ++i) step(i, scratch);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Bodies that did not change are not touched, so pack_creature_poses, which goes by
        // changed bodies, has less to look through.
        if (!(out[i] == items[i].body)) *world.get_mut<CreatureBody>(items[i].e) = out[i];
        if (!(out_detour[i] == items[i].detour)) *world.get_mut<Detour>(items[i].e) = out_detour[i];
    }
    world.resource_mut<CreatureStats>().motor_steps += items.size();
}

// Moves the centre of a herd toward its waypoint and returns the shift, which herd_upkeep applies
// to the members. Without a waypoint or a known species nothing moves.
life::Vec2 far_herd_step(Herd& herd) {
    const life::Species* s = herd.kind <= 1 ? life::species_at(herd.kind) : nullptr;
    if (s == nullptr || !herd.waypoint) return {};
    const life::Vec2 c{herd.centre[0], herd.centre[2]}, g = *herd.waypoint;
    const life::Vec2 to{g.x - c.x, g.z - c.z};
    life::Vec2 t = g;
    // 0.09 is 0.3 squared. Farther than that, the centre takes 0.3 block toward the waypoint;
    // nearer, it lands on it.
    if (dot(to, to) > 0.09f) {
        const life::Vec2 u = life::normalise(to);
        t = {c.x + 0.3f * u.x, c.z + 0.3f * u.z};
    }
    const auto r = static_cast<float>(s->home_radius);
    const life::Vec2 from_home{t.x - herd.home.x, t.z - herd.home.z};
    // A target outside the home circle is pulled back to its rim. A centre that already lies
    // outside returns in one call, so the shift can then be longer than 0.3.
    if (dot(from_home, from_home) > r * r) {
        const life::Vec2 u = life::normalise(from_home);
        t = {herd.home.x + r * u.x, herd.home.z + r * u.z};
    }
    // Applied last, so that the pull toward home cannot put the centre back over the border.
    t = {inside_border(t.x, s->half_width), inside_border(t.z, s->half_width)};
    const life::Vec2 d{t.x - c.x, t.z - c.z};
    herd.centre[0] += d.x;
    herd.centre[2] += d.z;
    return d;
}

void herd_upkeep(engine::World& world) {
    const std::uint64_t tick = sim_now(world);
    // The entities are listed first because the loop below writes to the herds it would otherwise
    // be walking over.
    std::vector<engine::Entity> herds;
    world.query<const Herd>().each([&](engine::Entity e, const Herd&) { herds.push_back(e); });
    for (const engine::Entity h : herds) {
        const Herd& herd = *world.get<Herd>(h);
        const bool lapse = herd.alarm_level != NO_THREAT && tick >= herd.alarm_tick + THREAT_MEMORY_TICKS;
        // The centre is kept every 64th tick on the herd's own phase.
        const bool centre_due = ((tick + herd.id) & 63) == 0;
        if (!lapse && !centre_due) continue;
        // All changes are gathered in a copy and written once at the end; a herd with nothing due
        // was skipped above and is not written.
        Herd next = herd;
        life::Vec2 moved{};
        if (lapse) next.alarm_level = NO_THREAT;
        if (centre_due) {
            // Summed in double, since adding many large coordinates in float would lose the
            // fractions.
            double sx = 0, sy = 0, sz = 0;
            std::size_t n = 0;
            bool all_far = true;
            for (const engine::Entity m : world.children(h)) {
                const auto* b = world.get<CreatureBody>(m);
                const auto* t = world.get<Tier>(m);
                if (b == nullptr || t == nullptr) continue;
                sx += b->pos[0];
                sy += b->pos[1];
                sz += b->pos[2];
                ++n;
                all_far = all_far && t->value == TierValue::Far;
            }
            // With at least one member near or mid, the centre follows the members. When all are
            // far it is the other way round: the centre walks and the members are moved with it. A
            // herd without members keeps its centre.
            if (n > 0 && !all_far) {
                next.centre = {static_cast<float>(sx / static_cast<double>(n)), static_cast<float>(sy / static_cast<double>(n)),
                               static_cast<float>(sz / static_cast<double>(n))};
            } else if (n > 0) {
                moved = far_herd_step(next);
            }
        }
        if (moved.x != 0.0f || moved.z != 0.0f) {
            // Only a herd of a known species moves.
            const float hw = life::species_at(next.kind)->half_width;
            // Each member gets the same shift, which keeps the herd's shape except at the border.
            // Heights stay as they are; a mid or near creature left in blocks is put right by
            // steer_creature.
            for (const engine::Entity m : world.children(h))
                if (world.has<Tier>(m) && world.has<CreatureBody>(m)) {
                    auto* b = world.get_mut<CreatureBody>(m);
                    b->pos[0] = inside_border(b->pos[0] + moved.x, hw);
                    b->pos[2] = inside_border(b->pos[2] + moved.z, hw);
                }
        }
        *world.get_mut<Herd>(h) = next;
    }
}

void pack_creature_poses(engine::World& world) {
    // Collected first and written after the query has ended, as the query reads the same poses.
    std::vector<std::pair<engine::Entity, CreaturePose>> changed;
    world.query<const CreatureBody, const CreaturePose>().changed<CreatureBody>().each(
        [&](engine::Entity e, const CreatureBody& b, const CreaturePose& pose) {
            const auto next = game::protocol::creature::pack_creature_pose(b.pos[0], b.pos[1], b.pos[2], b.yaw,
                                                                           b.grounded != 0, b.swimming != 0);
            // A move too small to alter the packed form leaves the pose component untouched.
            if (!(next == pose)) changed.emplace_back(e, next);
        });
    for (const auto& [e, pose] : changed) *world.get_mut<CreaturePose>(e) = pose;
}

}  // namespace server::creatures
