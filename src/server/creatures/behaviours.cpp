/*
 * Chooses what a creature does at one think and turns that choice into a motor goal. herd_view
 * condenses a herd's members into a snapshot; decide then updates the creature's needs, scores the
 * behaviours its species lists, may switch the activity in the mind, and builds the goal for
 * whichever activity stands. Timing hangs on mind.since, the tick the activity began, and random
 * values are drawn again at each think from fixed keys rather than stored. Members share state
 * through the herd record: push_alarm and push_plan write it, while adopt_herd_alarm and the bed
 * search read it back.
 */
#include "server/creatures/behaviours.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "life/day_rhythm.hpp"
#include "life/herd_hash.hpp"
#include "server/creatures/terrain.hpp"
#include "server/creatures/think.hpp"
#include "voxel_core/blocks.hpp"

namespace server::creatures {

namespace {

constexpr float TWO_PI = 6.2831855f;
// Separate tags keep draws made for different purposes apart even when seed, tick and key are
// equal.
constexpr std::uint64_t TAG_WANDER = 0x4C460013, TAG_ALARM = 0x4C460015, TAG_FLEE = 0x4C460016,
                        TAG_CYCLE = 0x4C460017, TAG_WAKE = 0x4C46001A;

// The values must match the species table's behaviour ids, which decide casts straight to a
// number. They also settle equal scores, the lower one winning, and decide's limit of 10 is
// POUNCE.
enum B : std::uint8_t { GRAZE, WANDER, FOLLOW, REST, ALERT, STEP_AWAY, FLEE, BED, WATCH, FORAGE, POUNCE };

// These may cut short the running activity's minimum duration in decide.
bool urgent(std::uint8_t b) { return b == ALERT || b == STEP_AWAY || b == FLEE; }

std::uint64_t key_of(const ThinkContext& c) { return life::creature_key(c.creature.herd, c.creature.index); }
// Callers pass the start tick of a cycle or activity as `a`, so a repeated think inside that cycle
// arrives at the same number, and `n` separates several draws made for the same moment.
float draw(const ThinkContext& c, std::uint64_t a, std::uint64_t key, std::uint64_t tag, int n) {
    return stream_draw(c.pass.seed, a, key, tag, n);
}
// Ticks run at 64 to the second. The comparison keeps the unsigned subtraction from wrapping when
// since is not in the past.
float seconds_in(const ThinkContext& c) {
    return c.pass.now > c.mind.since ? static_cast<float>(c.pass.now - c.mind.since) / 64.0f : 0.0f;
}
bool night(const ThinkContext& c) { return c.pass.elevation < life::NIGHT_BELOW; }
bool threat_active(const ThinkContext& c) { return c.mind.threat_level != NO_THREAT && c.pass.now < c.mind.threat_until; }
// The tick the threat was set is recovered from its expiry, clamped at zero, and counts as fresh
// for 128 ticks, or two seconds. A threat that is active but no longer fresh can still hold ALERT,
// but cannot start a new flight.
bool threat_fresh(const ThinkContext& c) {
    const std::uint64_t set = c.mind.threat_until > THREAT_MEMORY_TICKS ? c.mind.threat_until - THREAT_MEMORY_TICKS : 0;
    return c.pass.now < set + 128;
}
// Species with active_below are busy while the elevation is under their own limit and keep a
// quarter of their drive outside it; the others drop to zero at night.
float daylight(const ThinkContext& c) {
    if (c.species.active_below) return *c.species.active_below > c.pass.elevation ? 1.0f : 0.25f;
    return night(c) ? 0.0f : 1.0f;
}
// A gait index past the end falls back to the last gait, and a species without gaits moves at 1,
// which also gives the divisions by this speed a usable value.
float gait_speed(const life::Species& s, std::size_t g) {
    if (s.gaits.empty()) return 1.0f;
    return s.gaits[std::min(g, s.gaits.size() - 1)].speed;
}
// The running part of a flight begun at `since`, and the whole flight: the run, then a stand
// facing the threat.
float flee_run_time(const ThinkContext& c, std::uint64_t since) {
    // Faster species run for less time, plus a small term that grows with speed: at speed 5 and a
    // draw of 0.5 this is 75 / 5 + 1.25 = 16.25 seconds.
    const float v = gait_speed(c.species, 1);
    return (60.0f + 30.0f * draw(c, since, key_of(c), TAG_FLEE, 1)) / v + 0.25f * v;
}
float flee_time(const ThinkContext& c, std::uint64_t since) {
    return flee_run_time(c, since) + 5.0f + 5.0f * draw(c, since, key_of(c), TAG_FLEE, 2);
}
// Empty within 1.5 blocks of the target, which callers read as having arrived.
std::optional<life::Vec2> toward(const ThinkContext& c, life::Vec2 p) {
    const life::Vec2 d{p.x - c.body.pos[0], p.z - c.body.pos[2]};
    if (life::length_of(d.x, d.z) <= 1.5f) return std::nullopt;
    return life::normalise(d);
}
float spacing(const life::Species& s) { return s.herding ? s.herding->spacing : 2.0f; }

bool tree_part(std::optional<voxel_core::BlockId> id) {
    namespace k = voxel_core::blocks;
    return id && (*id == k::LOG || *id == k::BIRCH_LOG || *id == k::LEAVES || *id == k::LEAVES_DRY);
}
// Ids beyond the known block kinds count as solid, and the range test comes first so that
// block_is_solid is not asked about them.
bool solidish(voxel_core::BlockId id) { return id >= voxel_core::BLOCK_KIND_COUNT || voxel_core::block_is_solid(id); }

// The first standing level scanning down from cy + 8; none at the first unloaded cell.
std::optional<std::int32_t> standing_level(const world::World& w, std::int32_t x, std::int32_t z, std::int32_t cy,
                                           std::int32_t h) {
    for (std::int32_t q = cy + 8; q >= cy - 8; --q) {
        const auto here = w.block_at({x, q, z});
        if (!here) return std::nullopt;
        bool free = true;
        for (std::int32_t i = 0; i < h && free; ++i) {
            // An unloaded cell in the body's height counts as free here; only the cell at q itself
            // ends the scan, and the floor below must be loaded and solid.
            const auto id = w.block_at({x, q + i, z});
            free = !(id && solidish(*id));
        }
        const auto below = w.block_at({x, q - 1, z});
        if (free && below && solidish(*below)) return q;
    }
    return std::nullopt;
}

// The leader searches on the tick its activity begins, or whenever the herd record has no bed.
// Otherwise the herd's bed is used, then the creature's own unexpired one. The leader's result
// reaches the others through push_plan, so a follower may get nothing until that has run.
std::optional<Vec3> find_bed_site(ThinkContext& c) {
    const auto now = c.pass.now;
    if (c.creature.index == c.herd.leader_index && (now == c.mind.since || !c.herd.herd.bed)) {
        const std::int32_t h = static_cast<std::int32_t>(std::ceil(c.species.height));
        const Vec3& ctr = c.herd.centre;
        const std::int32_t cy = block_of(ctr[1]);
        const std::int32_t gx = static_cast<std::int32_t>(std::floor(ctr[0] / 8.0f));
        const std::int32_t gz = static_cast<std::int32_t>(std::floor(ctr[2] / 8.0f));
        std::optional<Vec3> best;
        float best_score = 0.0f;
        std::uint64_t best_tie = 0;
        for (int k = 0; k < 64; ++k) {
            // An 8 by 8 lattice of columns 8 blocks apart, aligned to world multiples of 8, so
            // small movements of the herd leave the candidates unchanged. With the centre at x =
            // 20, gx is 2 and x runs from -8 to 48.
            const std::int32_t x = (gx + k % 8) * 8 - 24, z = (gz + k / 8) * 8 - 24;
            const float px = static_cast<float>(x) + 0.5f, pz = static_cast<float>(z) + 0.5f;
            if (life::length_of(px - c.herd.herd.home.x, pz - c.herd.herd.home.z) > static_cast<float>(c.species.home_radius))
                continue;
            const auto q = standing_level(c.world, x, z, cy, h);
            if (!q || wet_at(c.world, c.fluid, x, *q, z)) continue;
            // All side columns need a standing level within one block of this one, so ledges, pits
            // and unloaded edges are rejected.
            bool neighbours = true;
            for (const auto& [dx, dz] : voxel_core::SIDE_STEPS) {
                const auto nq = standing_level(c.world, x + dx, z + dz, *q, h);
                neighbours = neighbours && nq && std::abs(*nq - *q) <= 1;
            }
            if (!neighbours) continue;
            // Sixteen probes, eight directions at radii 2 and 4, each count once if a log or leaf
            // lies one to three blocks above the standing level.
            int cover = 0;
            for (int j = 0; j < 8; ++j) {
                const float a = static_cast<float>(j) * 0.7853982f;
                for (float r : {2.0f, 4.0f}) {
                    const std::int32_t bx = x + static_cast<std::int32_t>(std::round(r * std::cos(a)));
                    const std::int32_t bz = z + static_cast<std::int32_t>(std::round(r * std::sin(a)));
                    bool hit = false;
                    for (std::int32_t dy = 1; dy <= 3 && !hit; ++dy) hit = tree_part(c.world.block_at({bx, *q + dy, bz}));
                    cover += hit ? 1 : 0;
                }
            }
            // Full cover is worth 48 blocks of distance. A site 24 blocks off with 12 hits scores
            // -0.5 + 0.75 = 0.25 and beats a bare one at the centre, which scores 0.
            const float score = -life::length_of(px - ctr[0], pz - ctr[2]) / 48.0f + static_cast<float>(cover) / 16.0f;
            // Equal scores are settled by a hash of seed, herd and position, so the choice does
            // not depend on the order of the scan.
            const std::uint64_t tie = life::sm(life::sm(life::sm(c.pass.seed ^ c.herd.herd.id) ^
                                                        (std::uint64_t{static_cast<std::uint32_t>(x)} |
                                                         std::uint64_t{static_cast<std::uint32_t>(*q)} << 32)) ^
                                               (std::uint64_t{0x4C460018} << 32 | static_cast<std::uint32_t>(z)));
            if (!best || score > best_score || (score == best_score && tie < best_tie)) {
                best = Vec3{px, static_cast<float>(*q), pz};
                best_score = score;
                best_tie = tie;
            }
        }
        // If no column qualifies the herd beds at its centre, so the leader's search always yields
        // a site. It is kept for 38400 ticks, ten minutes.
        const Vec3 site = best.value_or(ctr);
        c.mind.bed = site;
        c.mind.bed_until = now + 38400;
        return site;
    }
    if (c.herd.herd.bed) return c.herd.herd.bed;
    if (c.mind.bed && now < c.mind.bed_until) return c.mind.bed;
    return std::nullopt;
}

// Looks for ground under a tree on rings of growing radius and returns the first hit, so a nearer
// ring wins. The result is the cell just above the ground, not the tree part.
std::optional<std::array<std::int32_t, 3>> find_refuge(const world::World& w, std::array<std::int32_t, 3> centre) {
    static constexpr float RADII[4] = {4, 12, 20, 28};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 8; ++k) {
            // Odd rings are turned by half a step, 22.5 degrees, so their probes fall between the
            // directions of the even rings.
            const float a = (static_cast<float>(k) + 0.5f * static_cast<float>(i % 2)) * 0.7853982f;
            const std::int32_t x = centre[0] + static_cast<std::int32_t>(std::round(RADII[i] * std::cos(a)));
            const std::int32_t z = centre[2] + static_cast<std::int32_t>(std::round(RADII[i] * std::sin(a)));
            std::optional<std::int32_t> ground;
            for (std::int32_t y = centre[1] + 4; y >= centre[1] - 5 && !ground; --y) {
                const auto id = w.block_at({x, y, z});
                // Logs and leaves are skipped as ground; otherwise a canopy within the scan would
                // hide the soil beneath it.
                if (id && solidish(*id) && !tree_part(id)) ground = y;
            }
            if (!ground) continue;
            for (std::int32_t dy = 2; dy <= 4; ++dy)
                if (tree_part(w.block_at({x, *ground + dy, z}))) return std::array<std::int32_t, 3>{x, *ground + 1, z};
        }
    }
    return std::nullopt;
}

life::Vec2 flight_direction(const ThinkContext& c) {
    if (threat_active(c)) {
        const life::Vec2 d = life::normalise({c.body.pos[0] - c.mind.threat_pos[0], c.body.pos[2] - c.mind.threat_pos[2]});
        // A creature standing exactly on the threat's position has no direction away from it and
        // runs the way it faces.
        if (d.x != 0.0f || d.z != 0.0f) return d;
    }
    return life::forward_of(c.body.yaw);
}

MotorGoal forage_action(ThinkContext& c) {
    MotorGoal g;
    const std::uint64_t now = c.pass.now;
    // Start of the current 512-tick cycle, counted from since. With since 1000 and now 1700, 700
    // elapsed ticks round down to 512 and p is 1512; a draw of 0.5 gives 256 ticks of sniffing, so
    // it walks until tick 1768.
    const std::uint64_t p = c.mind.since + ((now - std::min(now, c.mind.since)) & ~std::uint64_t{511});
    const auto sniff = static_cast<std::uint64_t>((2.0f + 4.0f * draw(c, p, key_of(c), TAG_CYCLE, 1)) * 64.0f);
    if (now < p + 512 - sniff) {
        const life::Vec2 home = c.herd.herd.home;
        // Past 80 percent of the home radius the random heading gives way to the way home, which
        // keeps foraging from drifting off.
        if (life::length_of(c.body.pos[0] - home.x, c.body.pos[2] - home.z) > 0.8f * c.species.home_radius) {
            g.travel = toward(c, home);
        } else {
            const float a = TWO_PI * draw(c, p, key_of(c), TAG_CYCLE, 2);
            g.travel = life::Vec2{std::cos(a), std::sin(a)};
        }
    } else {
        g.act = ACT_SNIFF;
    }
    return g;
}

}  // namespace

// Takes at most nine children that carry all three components. The lowest index among them leads,
// whatever order the children come in. With none counted, the record's stored centre stands in for
// both the centre and the leader's position.
HerdView herd_view(const engine::World& world, engine::Entity herd, const Herd& record, const ThinkPass& pass) {
    HerdView v;
    v.herd = record;
    std::array<std::uint8_t, 9> adults{};
    std::size_t n_adults = 0, counted = 0;
    double sx = 0, sy = 0, sz = 0;
    bool have_leader = false;
    life::Vec2 leader_vel{};
    for (const engine::Entity m : world.children(herd)) {
        // The adults array holds nine entries, so this limit also keeps its writes in bounds.
        if (counted == 9) break;
        const auto* c = world.get<Creature>(m);
        const auto* k = world.get<CreatureKind>(m);
        const auto* b = world.get<CreatureBody>(m);
        if (c == nullptr || k == nullptr || b == nullptr) continue;
        ++counted;
        sx += b->pos[0];
        sy += b->pos[1];
        sz += b->pos[2];
        if (k->variant == 0) adults[n_adults++] = c->index;
        if (!have_leader || c->index < v.leader_index) {
            have_leader = true;
            v.leader_index = c->index;
            v.leader_pos = b->pos;
            leader_vel = {b->vel[0], b->vel[2]};
        }
    }
    if (counted == 0) {
        v.centre = v.herd.centre;
        v.leader_pos = v.herd.centre;
    } else {
        const auto n = static_cast<double>(counted);
        v.centre = {static_cast<float>(sx / n), static_cast<float>(sy / n), static_cast<float>(sz / n)};
    }
    // At least 1 even for an empty herd.
    v.members = static_cast<std::uint8_t>(std::max<std::size_t>(counted, 1));
    const float speed = life::length_of(leader_vel.x, leader_vel.z);
    v.leader_moving = speed > 0.05f;
    // The speed threshold above also guards this division against a leader at rest.
    if (v.leader_moving) v.leader_heading = {leader_vel.x / speed, leader_vel.z / speed};
    // Sorting makes the watch rotation independent of child order.
    std::sort(adults.begin(), adults.begin() + static_cast<std::ptrdiff_t>(n_adults));
    if (n_adults > 0) {
        const std::uint64_t n = n_adults;
        // The herd's hash sets the starting adult and each new watch period moves on by one. With
        // adults 0, 2 and 5, a hash remainder of 2 and period 7, the slot is (2 + 1) % 3 = 0, so
        // adult 0 watches.
        v.watch_index = adults[(life::sm(v.herd.id ^ life::STREAM_WATCH) % n + pass.watch_period % n) % n];
    }
    return v;
}

// Unweighted urge for one behaviour, from 0 to 1 while the needs stay in their byte range; decide
// applies the species weight. It reads the mind without changing it.
float behaviour_score(const ThinkContext& c, std::uint8_t b) {
    const float h = c.mind.hunger / 255.0f, g = c.mind.fatigue / 255.0f, f = c.mind.fear / 255.0f;
    const float t = seconds_in(c);
    const std::uint8_t act = c.mind.activity;
    // A creature must have been alert for a full second, or already be moving away, before a
    // threat can make it step aside or flee.
    const bool pressing = act == STEP_AWAY || act == FLEE || (act == ALERT && t >= 1.0f);
    switch (b) {
        case GRAZE: return (1 - f) * (0.2f + 0.8f * h) * daylight(c);
        case WANDER: return c.species.active_below ? daylight(c) : (1 - f) * (1 - 0.5f * h);
        case FOLLOW: {
            if (!c.species.herding) return 0.0f;
            const float s = c.species.herding->spacing;
            const float d = life::length_of(c.herd.centre[0] - c.body.pos[0], c.herd.centre[2] - c.body.pos[2]);
            // Zero up to 2.5 spacings from the centre and full from 4.5: with a spacing of 2, a
            // member 7 blocks away scores 0.5.
            return std::clamp((d - 2.5f * s) / (2.0f * s), 0.0f, 1.0f);
        }
        case REST:
            if (c.species.active_below) return c.pass.elevation < *c.species.active_below ? 0.0f : 0.75f;
            return (night(c) ? 0.0f : 1.0f) * (1 - f) * g;
        case ALERT: return threat_active(c) ? 1.0f : 0.0f;
        case STEP_AWAY: return threat_active(c) && threat_fresh(c) && c.mind.threat_level == 1 && pressing ? 1.0f : 0.0f;
        case FLEE:
            // A flight under way runs to its planned end even if the threat has expired meanwhile.
            if (act == FLEE && t < flee_time(c, c.mind.since)) return 1.0f;
            return threat_active(c) && threat_fresh(c) && c.mind.threat_level == 2 && pressing ? 1.0f : 0.0f;
        case BED:
            if (night(c)) {
                // The watcher is left out of bed here and picked up by WATCH with the same test; a
                // lone creature keeps no watch and sleeps.
                if (c.herd.members > 1 && c.creature.index == c.herd.watch_index) return 0.0f;
                return c.species.active_below ? 0.0f : 1.0f;
            }
            // By day only a creature already in bed stays there, until bed_until, which the BED
            // action shortens after dawn to stagger the waking.
            return act == BED && c.mind.bed && c.pass.now < c.mind.bed_until && !c.species.active_below ? 1.0f : 0.0f;
        case WATCH: return night(c) && c.herd.members >= 2 && c.creature.index == c.herd.watch_index ? 1.0f : 0.0f;
        case FORAGE: return (0.3f + 0.7f * h) * daylight(c);
        case POUNCE:
            if (act == POUNCE) return 1.0f;
            // The wait before a pounce is 20 seconds plus 40 times a draw tied to the start of
            // foraging, so the threshold holds still while time passes.
            if (act == FORAGE) return t >= 20.0f + 40.0f * draw(c, c.mind.since, key_of(c), TAG_CYCLE, 3) ? 1.0f : 0.0f;
            return 0.0f;
        default: return 0.0f;
    }
}

// Builds the goal and also writes the mind: waypoint, refuge and bed are renewed here, and FLEE
// and POUNCE can reset since. Calling it again on the same mind is therefore not neutral.
MotorGoal behaviour_action(ThinkContext& c, std::uint8_t b) {
    MotorGoal g;
    const std::uint64_t now = c.pass.now;
    const float t = seconds_in(c);
    switch (b) {
        case GRAZE: {
            // Each 640-tick cycle holds one short walk, and the rest is spent eating. A walk of
            // 1.25 blocks at speed 1 lasts 80 ticks and begins within the first half of the cycle.
            const std::uint64_t cycle = c.mind.since + (now - std::min(now, c.mind.since)) / 640 * 640;
            const auto start = cycle + static_cast<std::uint64_t>(draw(c, cycle, key_of(c), TAG_CYCLE, 1) * 320.0f);
            const float len = 0.5f + 1.5f * draw(c, cycle, key_of(c), TAG_CYCLE, 2);
            const float theta = TWO_PI * draw(c, cycle, key_of(c), TAG_CYCLE, 3);
            const auto end = start + static_cast<std::uint64_t>(len / gait_speed(c.species, 0) * 64.0f);
            if (now < start || now >= end) {
                g.act = ACT_EAT;
                return g;
            }
            float chosen = theta;
            const std::int32_t y0 = block_of(c.body.pos[1]);
            // Tries the drawn heading and its three quarter turns, taking the first whose end
            // point has grass at foot level or up to two blocks lower. Without grass the drawn
            // heading stands.
            for (int q = 0; q < 4; ++q) {
                const float a = theta + static_cast<float>(q) * 1.5707964f;
                const std::int32_t x = block_of(c.body.pos[0] + len * std::cos(a));
                const std::int32_t z = block_of(c.body.pos[2] + len * std::sin(a));
                bool grass = false;
                for (std::int32_t y : {y0 - 2, y0 - 1, y0}) {
                    const auto id = c.world.block_at({x, y, z});
                    namespace k = voxel_core::blocks;
                    grass = grass || (id && (*id == k::GRASS || *id == k::GRASS_LUSH || *id == k::GRASS_DRY));
                }
                if (grass) {
                    chosen = a;
                    break;
                }
            }
            g.travel = life::Vec2{std::cos(chosen), std::sin(chosen)};
            return g;
        }
        case WANDER: {
            if (c.creature.index == c.herd.leader_index) {
                if (c.mind.waypoint && now < c.mind.waypoint_until) {
                    if (auto d = toward(c, *c.mind.waypoint)) {
                        g.travel = d;
                        return g;
                    }
                }
                // The square root spreads waypoints evenly over the disc; a plain draw would crowd
                // them around home. Keying by herd id ties the route to the herd rather than to
                // its present leader.
                const float r = std::sqrt(draw(c, now, c.herd.herd.id, TAG_WANDER, 1)) * c.species.home_radius;
                const float a = TWO_PI * draw(c, now, c.herd.herd.id, TAG_WANDER, 2);
                c.mind.waypoint = life::Vec2{c.herd.herd.home.x + r * std::cos(a), c.herd.herd.home.z + r * std::sin(a)};
                c.mind.waypoint_until = now + static_cast<std::uint64_t>((120.0f + 180.0f * draw(c, now, c.herd.herd.id, TAG_WANDER, 3)) * 64.0f);
                g.travel = toward(c, *c.mind.waypoint);
                return g;
            }
            const float e = life::length_of(c.herd.leader_pos[0] - c.body.pos[0], c.herd.leader_pos[2] - c.body.pos[2]);
            // Followers close in when more than two spacings from the leader and otherwise copy
            // its heading, so they walk beside it instead of converging on one point.
            if (e > 2.0f * spacing(c.species)) g.travel = toward(c, {c.herd.leader_pos[0], c.herd.leader_pos[2]});
            else if (c.herd.leader_moving) g.travel = c.herd.leader_heading;
            return g;
        }
        case FOLLOW: {
            const life::Vec2 to{c.herd.centre[0] - c.body.pos[0], c.herd.centre[2] - c.body.pos[2]};
            const float d = life::length_of(to.x, to.z);
            if (d > 1.5f) g.travel = life::normalise(to);
            g.gait = d > 30.0f ? 1 : 0;
            return g;
        }
        case REST:
            if (c.species.active_below) {
                if (!(c.mind.refuge && now < c.mind.refuge_until)) {
                    const std::array<std::int32_t, 3> here{block_of(c.body.pos[0]), block_of(c.body.pos[1]), block_of(c.body.pos[2])};
                    // With no tree nearby the creature's own cell becomes the refuge, so the
                    // dereference below always has a value and it sleeps where it stands.
                    c.mind.refuge = find_refuge(c.world, here).value_or(here);
                    c.mind.refuge_until = now + 38400;
                }
                const life::Vec2 cell{static_cast<float>((*c.mind.refuge)[0]) + 0.5f, static_cast<float>((*c.mind.refuge)[2]) + 0.5f};
                g.travel = toward(c, cell);
                g.act = g.travel ? ACT_NONE : ACT_SLEEP;
                return g;
            }
            if (t >= 3.0f) g.act = ACT_REST;
            return g;
        case ALERT:
            if (threat_active(c)) g.face = c.mind.threat_pos;
            g.act = ACT_ALERT;
            return g;
        case STEP_AWAY:
            g.travel = flight_direction(c);
            return g;
        case FLEE: {
            float ft = t;
            // FLEE can still be the activity after its planned time is over; the flight then
            // starts afresh, with new durations drawn from the new since.
            if (ft >= flee_time(c, c.mind.since)) {
                c.mind.since = now;
                ft = 0.0f;
            }
            if (ft >= flee_run_time(c, c.mind.since)) {
                if (threat_active(c)) g.face = c.mind.threat_pos;
                g.act = ACT_ALERT;
                return g;
            }
            g.gait = 1;
            const life::Vec2 d = flight_direction(c);
            if (c.species.herding) {
                g.travel = d;
                return g;
            }
            // Solitary species make for cover. A remembered refuge is kept while unexpired and
            // within 30 blocks; if a new search fails, an older one still serves, and only without
            // any do they run straight away.
            const bool keep = c.mind.refuge && now < c.mind.refuge_until &&
                              life::length_of(static_cast<float>((*c.mind.refuge)[0]) - c.body.pos[0],
                                         static_cast<float>((*c.mind.refuge)[2]) - c.body.pos[2]) <= 30.0f;
            if (!keep) {
                if (auto r = find_refuge(c.world, {block_of(c.body.pos[0]), block_of(c.body.pos[1]), block_of(c.body.pos[2])})) {
                    c.mind.refuge = r;
                    c.mind.refuge_until = now + 38400;
                } else if (!c.mind.refuge) {
                    g.travel = d;
                    return g;
                }
            }
            const life::Vec2 to{static_cast<float>((*c.mind.refuge)[0]) + 0.5f - c.body.pos[0],
                                static_cast<float>((*c.mind.refuge)[2]) + 0.5f - c.body.pos[2]};
            const life::Vec2 q = life::normalise(to);
            // A refuge more than about 107 degrees off the escape direction would lead back
            // towards the threat, so it is ignored. Within 1.5 blocks of an accepted refuge no
            // travel is set.
            if (d.x * q.x + d.z * q.z <= -0.3f) g.travel = d;
            else if (life::length_of(to.x, to.z) > 1.5f) g.travel = q;
            return g;
        }
        case BED: {
            if (night(c)) {
                const auto site = find_bed_site(c);
                if (!site) return g;
                c.mind.bed = site;
                c.mind.bed_until = now + 38400;
                const float dist = life::length_of((*site)[0] - c.body.pos[0], (*site)[2] - c.body.pos[2]);
                // For the first 30 seconds it heads for its own spot, at most 4 blocks from the
                // site. After that, anywhere within 5 blocks will do, so a crowded spot does not
                // keep it walking.
                if (t < 30.0f || dist > 5.0f) {
                    // The tick argument is a constant 0, so a creature keeps the same offset from
                    // the site at every think.
                    const float u1 = draw(c, 0, key_of(c), 0x4C460018, 1), u2 = draw(c, 0, key_of(c), 0x4C460018, 2);
                    const life::Vec2 place{(*site)[0] + 4.0f * std::sqrt(u2) * std::cos(TWO_PI * u1),
                                           (*site)[2] + 4.0f * std::sqrt(u2) * std::sin(TWO_PI * u1)};
                    if (auto d = toward(c, place)) {
                        g.travel = d;
                        return g;
                    }
                }
                g.act = t >= 120.0f ? ACT_SLEEP : ACT_REST;
                return g;
            }
            if (!c.mind.bed || now >= c.mind.bed_until) return g;
            // Night thinks keep pushing the expiry 38400 ticks ahead, so a distant one means
            // waking has not been scheduled yet. The new delay is at most 360 seconds, exactly
            // 23040 ticks, so the test fails afterwards and the time is set once.
            if (now + 23040 < c.mind.bed_until) {
                const float a = life::unit(life::sm(life::sm(life::sm(0 ^ c.pass.seed) ^ c.herd.herd.id) ^ (TAG_WAKE << 32)));
                const float bb = life::unit(life::sm(life::sm(life::sm(1 ^ c.pass.seed) ^ key_of(c)) ^ (TAG_WAKE << 32)));
                // The first draw is shared by the herd and the second is the creature's own, so
                // members rise within a minute of each other. Draws of 0.5 and 0.5 give 180
                // seconds.
                c.mind.bed_until = now + static_cast<std::uint64_t>((300.0f * a + 60.0f * bb) * 64.0f);
            }
            g.act = t >= 120.0f ? ACT_SLEEP : ACT_REST;
            return g;
        }
        case WATCH: {
            const auto site = find_bed_site(c);
            g.act = ACT_WATCH;
            if (!site) return g;
            life::Vec2 out = life::normalise({c.body.pos[0] - (*site)[0], c.body.pos[2] - (*site)[2]});
            // On the bed site itself there is no outward direction, so a fixed one is drawn for
            // this creature.
            if (out.x == 0.0f && out.z == 0.0f) {
                const float a = TWO_PI * life::unit(life::sm(life::sm(life::sm(0 ^ c.pass.seed) ^ key_of(c)) ^ (TAG_CYCLE << 32)));
                out = {std::cos(a), std::sin(a)};
            }
            const life::Vec2 post{(*site)[0] + 5.0f * out.x, (*site)[2] + 5.0f * out.z};
            if (auto d = toward(c, post)) {
                g.travel = d;
                g.act = ACT_NONE;
                return g;
            }
            const std::uint64_t period = c.mind.since + (now - std::min(now, c.mind.since)) / 960 * 960;
            std::uint64_t from = period;
            const auto delay = static_cast<std::uint64_t>(draw(c, period, key_of(c), TAG_CYCLE, 1) * 320.0f);
            // The gaze changes a drawn delay after each 960-tick period begins; until then the
            // previous period's bearing is used. At 1000 ticks in with a delay of 100, the old
            // bearing holds until tick 1060. The first period has no predecessor, hence the
            // elapsed test.
            if (now - std::min(now, c.mind.since) >= 960 && now < period + delay) from = period - 960;
            // Up to 60 degrees to either side of straight outward, so the watcher keeps its back
            // to the herd's bed.
            const float beta = (2.0f * draw(c, from, key_of(c), TAG_CYCLE, 2) - 1.0f) * 1.0471976f;
            g.face = Vec3{c.body.pos[0] + 10.0f * (out.x * std::cos(beta) - out.z * std::sin(beta)), c.body.pos[1],
                          c.body.pos[2] + 10.0f * (out.z * std::cos(beta) + out.x * std::sin(beta))};
            return g;
        }
        case FORAGE: return forage_action(c);
        case POUNCE:
            if (t < 1.0f) {
                g.act = ACT_POUNCE;
                return g;
            }
            // The pounce ends itself, since its score stays at 1 while active. The start tick must
            // be reset before forage_action, which counts its cycle from it.
            c.mind.activity = FORAGE;
            c.mind.since = now;
            return forage_action(c);
        default: return g;
    }
}

// One think, in a fixed order: needs are updated under the old activity, then behaviours are
// scored from the new needs, and a switch sets since before the action reads it. An activity above
// 10 yields an empty goal.
MotorGoal decide(ThinkContext& c) {
    const std::uint64_t now = c.pass.now;
    const std::uint8_t mode = c.mind.activity > 10 ? 0
                              : (c.mind.activity == GRAZE || c.mind.activity == FORAGE || c.mind.activity == POUNCE)
                                  ? 1
                              : (c.mind.activity == REST || c.mind.activity == BED) ? 2
                                                                                     : 0;
    update_needs(c.mind, c.species, now, mode, threat_active(c) ? c.mind.threat_level : NO_THREAT);
    c.mind.thought = now;
    std::optional<std::uint8_t> best;
    float best_s = 0.0f, min_s = 0.0f;
    for (const auto& entry : c.species.behaviours) {
        const auto id = static_cast<std::uint8_t>(entry.behaviour);
        if (id > 10) continue;
        float s = behaviour_score(c, id) * entry.weight;
        if (id == c.mind.activity) {
            // The bonus stops flickering between close scores: a current behaviour at 0.6 counts
            // as 0.75 and holds against a rival at 0.7.
            s += 0.15f;
            min_s = entry.min_duration_s;
        }
        if (!best || s > best_s || (s == best_s && id < *best)) {
            best = id;
            best_s = s;
        }
    }
    if (best && *best != c.mind.activity) {
        const float in = now > c.mind.since ? static_cast<float>(now - c.mind.since) / 64.0f : 0.0f;
        // A calmer winner must wait out the current behaviour's minimum, even if that behaviour
        // now scores nothing. An activity the species does not list has a minimum of zero.
        if (urgent(*best) || in >= min_s) {
            c.mind.activity = *best;
            c.mind.since = now;
        }
    }
    MotorGoal g = c.mind.activity > 10 ? MotorGoal{} : behaviour_action(c, c.mind.activity);
    c.mind.act = g.act;
    return g;
}

// Floats are compared exactly, so the slightest change of heading makes a different goal. Presence
// is compared first, which lets the later checks dereference both sides.
bool same_goal(const MotorGoal& a, const MotorGoal& b) {
    if (a.gait != b.gait || a.act != b.act || a.travel.has_value() != b.travel.has_value() ||
        a.face.has_value() != b.face.has_value())
        return false;
    if (a.travel && (a.travel->x != b.travel->x || a.travel->z != b.travel->z)) return false;
    if (a.face && *a.face != *b.face) return false;
    return true;
}

// The tick at which this member notices the alarm: 6 to 37 ticks after it was raised, and 32 more
// beyond 40 blocks. The hash fixes the delay for each member and alarm, so asking again at a later
// think gives the same answer.
std::uint64_t alarm_reaches(const Herd& h, std::uint8_t index, const CreatureBody& body, std::uint64_t seed) {
    const bool far = life::length_of(body.pos[0] - h.alarm_pos[0], body.pos[2] - h.alarm_pos[2]) > 40.0f;
    const std::uint64_t s =
        life::sm(life::sm(life::sm(h.alarm_tick ^ seed) ^ (h.id ^ (std::uint64_t{index} << 48))) ^ (TAG_ALARM << 32));
    return h.alarm_tick + 6 + (s & 31) + (far ? 32 : 0);
}

void adopt_herd_alarm(Mind& mind, const HerdView& herd, const Creature& c, const CreatureBody& body,
                      const ThinkPass& pass) {
    const Herd& h = herd.herd;
    if (h.alarm_level == NO_THREAT) return;
    const bool window = pass.now >= alarm_reaches(h, c.index, body, pass.seed) &&
                        pass.now < h.alarm_tick + THREAT_MEMORY_TICKS;
    const bool own = mind.threat_level != NO_THREAT && pass.now < mind.threat_until;
    // An active threat of the creature's own that is equal or stronger is kept.
    if (!window || (own && mind.threat_level >= h.alarm_level)) return;
    // The expiry counts from the alarm, not from when it was noticed, so late members get no extra
    // memory and their freshness window is already partly used.
    mind.threat_until = h.alarm_tick + THREAT_MEMORY_TICKS;
    mind.threat = h.alarm_threat;
    mind.threat_level = h.alarm_level;
}

// An unexpired alarm of equal or higher level stays untouched; replacing it would restart the
// delays for members it has yet to reach. A stronger threat does replace it.
void push_alarm(Herd& herd, const CreatureBody& body, const Mind& mind, std::uint64_t now) {
    if (herd.alarm_level != NO_THREAT && herd.alarm_level >= mind.threat_level && now < herd.alarm_tick + THREAT_MEMORY_TICKS)
        return;
    herd.alarm_tick = now;
    herd.alarm_pos = {body.pos[0], body.pos[1], body.pos[2]};
    herd.alarm_threat = mind.threat;
    herd.alarm_level = mind.threat_level;
}

// Expired plans are cleared rather than left in place, and an empty herd bed is what sends the
// leader searching again in find_bed_site.
void push_plan(Herd& herd, const Mind& leader, const HerdView& view, std::uint64_t now) {
    herd.watch = view.watch_index;
    herd.bed = leader.bed && now < leader.bed_until ? leader.bed : std::nullopt;
    herd.waypoint = leader.waypoint && now < leader.waypoint_until ? leader.waypoint : std::nullopt;
}

}  // namespace server::creatures
