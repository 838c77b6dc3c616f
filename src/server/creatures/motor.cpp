#include "server/creatures/motor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/tasks.hpp"
#include "server/creatures/column_index.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/terrain.hpp"
#include "server/creatures/think.hpp"

namespace server::creatures {

namespace {

constexpr float PI = 3.1415927f;
constexpr float DT = 0.0625f;
constexpr float FLEE_CONE = 0.70709676f;
constexpr float TICK = 1.0f / 64.0f;

float dot(life::Vec2 a, life::Vec2 b) { return a.x * b.x + a.z * b.z; }

bool due(std::uint64_t tick, const Creature& c) { return ((tick + c.herd + c.index) & 3) == 0; }

std::int32_t ceil_i(float v) { return static_cast<std::int32_t>(std::ceil(v)); }

// A creature standing still turns toward the point it faces, when it has one and no way to go.
float face_point(const MotorGoal& goal, life::Vec2 p, float yaw) {
    if (!goal.face || goal.travel) return yaw;
    const life::Vec2 to{(*goal.face)[0] - p.x, (*goal.face)[2] - p.z};
    if ((to.x == 0.0f && to.z == 0.0f) || !std::isfinite(to.x) || !std::isfinite(to.z)) return yaw;
    return life::turn_toward_angle(yaw, life::heading_of(to), PI / 16.0f);
}

}  // namespace

bool body_box_blocked(const world::World& w, float x, float y, float z, float hw, float h) {
    for (std::int32_t by = block_of(y); by <= ceil_i(y + h) - 1; ++by)
        for (std::int32_t bz = block_of(z - hw); bz <= ceil_i(z + hw) - 1; ++bz)
            for (std::int32_t bx = block_of(x - hw); bx <= ceil_i(x + hw) - 1; ++bx)
                if (blocked_at(w, bx, by, bz)) return true;
    return false;
}

float terrain_probe(const world::World& w, const life::Species& s, const CreatureBody& b, life::Vec2 u, float dist,
                    float weight) {
    const std::int32_t x = block_of(b.pos[0] + u.x * dist), z = block_of(b.pos[2] + u.z * dist);
    const std::int32_t f0 = block_of(b.pos[1] + 0.001f);
    const std::int32_t n = std::max(ceil_i(s.height), 0);
    for (std::int32_t y = f0 + 1; y >= f0 - s.max_drop; --y) {
        switch (ground_probe(w, x, y, z, n)) {
            case UNLOADED: return 1.0f;
            case DRY: return 0.0f;
            case WET: return 0.8f * weight;
            case FIRE: return 1.0f;
            case NO_PLACE: break;
        }
    }
    return weight;
}

void body_step(const world::World& w, const life::Species& s, CreatureBody& b, float vx, float vz) {
    const float hw = s.half_width, h = s.height;
    const std::int32_t chest_y = block_of(b.pos[1] + h * 0.5f);
    const bool chest_wet = wet_at(w, block_of(b.pos[0]), chest_y, block_of(b.pos[2]));
    b.swimming = chest_wet ? 1 : 0;
    const float factor = b.swimming ? 0.5f : 1.0f;
    b.vel[1] = b.swimming ? std::max(b.vel[1] - 0.0625f, -2.0f) : std::max(b.vel[1] - 0.5f, -78.0f);
    // Vertical first: land on the first solid row below.
    const float ny = b.pos[1] + b.vel[1] * TICK;
    if (b.vel[1] <= 0.0f && body_box_blocked(w, b.pos[0], ny, b.pos[2], hw, 0.01f)) {
        b.pos[1] = static_cast<float>(block_of(ny) + 1);
        if (body_box_blocked(w, b.pos[0], b.pos[1], b.pos[2], hw, 0.01f)) b.pos[1] = std::max(b.pos[1], ny);
        b.vel[1] = 0.0f;
        b.grounded = 1;
    } else if (b.vel[1] > 0.0f && body_box_blocked(w, b.pos[0], ny, b.pos[2], hw, h)) {
        b.vel[1] = 0.0f;
    } else {
        b.pos[1] = ny;
        b.grounded = 0;
    }
    // Then x and z, each with a step of one block.
    for (int axis : {0, 2}) {
        const float v = (axis == 0 ? vx : vz) * factor * TICK;
        if (v == 0.0f) continue;
        float next[3] = {b.pos[0], b.pos[1], b.pos[2]};
        next[axis] += v;
        if (!body_box_blocked(w, next[0], next[1], next[2], hw, h)) {
            b.pos[static_cast<std::size_t>(axis)] = next[axis];
        } else if ((b.grounded || b.swimming) && !body_box_blocked(w, next[0], std::floor(next[1]) + 1.0f, next[2], hw, h)) {
            b.pos[static_cast<std::size_t>(axis)] = next[axis];
            b.pos[1] = std::floor(next[1]) + 1.0f;
        }
    }
    b.pos[0] = std::clamp(b.pos[0], -(15000.0f - hw), 15000.0f - hw);
    b.pos[2] = std::clamp(b.pos[2], -(15000.0f - hw), 15000.0f - hw);
    b.vel[0] = vx;
    b.vel[2] = vz;
}

CreatureBody steer_creature(const world::World& w, const life::Species& s, const Creature& c, TierValue tier,
                            const MotorGoal& goal, const SteerContext& ctx,
                            const std::vector<std::pair<life::Vec2, float>>& neighbours, CreatureBody body,
                            std::uint64_t tick) {
    if (tier == TierValue::Far || c.species > 1) return body;
    const bool full = tier == TierValue::Near;
    if (!due(tick, c)) {
        if (full) body_step(w, s, body, body.vel[0], body.vel[2]);
        return body;
    }
    const life::Vec2 p{body.pos[0], body.pos[2]};
    const float theta = body.yaw;
    const float s0 = std::hypot(body.vel[0], body.vel[2]);
    const life::Vec2 d = ctx.wish ? life::normalise(*ctx.wish) : life::Vec2{};
    const bool no_wish = d.x == 0.0f && d.z == 0.0f;
    const int step = full ? 1 : 2;
    float new_yaw = theta, speed = 0.0f;

    if (!(no_wish && (s0 <= 0.0f || !full))) {
        life::Vec2 k{}, a{}, e{};
        if (ctx.centre && ctx.radius > 0.0f) {
            const life::Vec2 to{ctx.centre->x - p.x, ctx.centre->z - p.z};
            const float t = std::clamp((std::hypot(to.x, to.z) - ctx.radius) / ctx.radius, 0.0f, 1.0f);
            k = life::normalise(to);
            const float f = 0.5f * t * (ctx.fleeing ? 0.5f : 1.0f);
            k = {k.x * f, k.z * f};
        }
        if (ctx.leader_heading) {
            a = life::normalise(*ctx.leader_heading);
            a = {a.x * 0.3f, a.z * 0.3f};
        }
        if (ctx.fleeing) e = life::normalise({ctx.threat.x - p.x, ctx.threat.z - p.z});
        life::SteerMap map;
        for (int i = 0; i < 16; i += step) {
            const auto ui = static_cast<std::size_t>(i);
            const life::Vec2 u = life::STEER_DIRECTIONS[ui];
            if ((e.x != 0.0f || e.z != 0.0f) && dot(e, u) >= FLEE_CONE) {
                map.danger[ui] = 1.0f;
                map.near_danger[ui] = 1.0f;
            } else if (full) {
                float danger = 0.0f;
                static constexpr float DIST[3] = {1, 2, 3}, WEIGHT[3] = {1.0f, 0.7f, 0.5f};
                for (int j = 0; j < 3; ++j) {
                    const float r = terrain_probe(w, s, body, u, DIST[j], WEIGHT[j]);
                    if (!std::isnan(r)) danger = std::max(danger, r);
                    if (j == 0) map.near_danger[ui] = r;
                    if (danger >= 1.0f) break;
                }
                map.danger[ui] = danger;
            } else {
                map.danger[ui] = terrain_probe(w, s, body, u, 2.0f, 1.0f);
            }
            map.interest[ui] = std::max(0.0f, dot(u, d)) + std::max(0.0f, dot(u, k)) + std::max(0.0f, dot(u, a));
        }
        if (full)
            for (const auto& [q, radius] : neighbours)
                map.add_obstacle(s.half_width, p.x, p.z, life::SteerObstacle{q.x, q.z, radius}, 1);
        map.least_danger = life::SteerMap::min_value(map.danger, step);
        const float max_turn = (goal.gait == 0 ? PI : 2.0f * PI) * DT;
        const float gait_speed = goal.gait < s.gaits.size() && goal.gait <= 1 ? s.gaits[goal.gait].speed : 0.0f;
        if (!full) {
            // Coarse: placed straight on the ground ahead.
            for (;;) {
                const auto i = map.best_direction(2, d, life::forward_of(theta));
                if (!i) break;
                const life::Vec2 u = life::STEER_DIRECTIONS[static_cast<std::size_t>(*i)];
                const float qx = p.x + u.x * gait_speed * DT, qz = p.z + u.z * gait_speed * DT;
                const std::int32_t f0 = block_of(body.pos[1] + 0.001f);
                std::optional<float> y;
                for (std::int32_t row = f0 + 1; row >= f0 - s.max_drop; --row) {
                    const Verdict v = ground_probe(w, block_of(qx), row, block_of(qz), std::max(ceil_i(s.height), 0));
                    if (v == NO_PLACE) continue;
                    if (v == DRY || v == WET) y = static_cast<float>(row);
                    break;
                }
                if (y && !body_box_blocked(w, qx, *y, qz, s.half_width, s.height)) {
                    body.pos = {qx, *y, qz};
                    new_yaw = life::heading_of(u);
                    speed = gait_speed;
                    break;
                }
                map.danger[static_cast<std::size_t>(*i)] = life::SteerMap::INF;
                map.near_danger[static_cast<std::size_t>(*i)] = 1.0f;
                map.least_danger = life::SteerMap::min_value(map.danger, 2);
            }
            if (speed <= 0.0f) new_yaw = face_point(goal, p, new_yaw);
            body.yaw = new_yaw;
            const life::Vec2 f = life::forward_of(new_yaw);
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
                new_yaw = life::turn_toward_angle(theta, life::heading_of(d), max_turn);
                speed = 0.0f;
            } else {
                const life::Vec2 u = life::STEER_DIRECTIONS[static_cast<std::size_t>(*chosen)];
                new_yaw = life::turn_toward_angle(theta, life::heading_of(u), max_turn);
                const float target = gait_speed * std::max(0.0f, dot(u, life::forward_of(new_yaw)));
                speed = s0 + std::clamp(target - s0, -2.0f * DT, 2.0f * DT);
            }
        } else {
            speed = s0 + std::clamp(0.0f - s0, -2.0f * DT, 2.0f * DT);
        }
        if (speed > 0.0f) {
            auto k16 = static_cast<int>(std::round(new_yaw / (PI / 8.0f))) % 16;
            if (k16 < 0) k16 += 16;
            if (map.least_danger + 0.1f < map.near_danger[static_cast<std::size_t>(k16)]) speed = 0.0f;
        }
    }
    if (speed <= 0.0f) new_yaw = face_point(goal, p, new_yaw);
    body.yaw = new_yaw;
    const life::Vec2 f = life::forward_of(new_yaw);
    const float v = std::max(speed, 0.0f);
    body_step(w, s, body, f.x * v, f.z * v);
    return body;
}

void run_motor(engine::World& world) {
    const std::uint64_t tick = sim_now(world);
    const auto& w = world.resource<world::World>();
    const auto& index = world.resource<ColumnIndex>();
    struct Item {
        engine::Entity e;
        const Creature* c;
        const life::Species* s;
        TierValue tier;
        MotorGoal goal;
        SteerContext ctx;
        std::vector<std::pair<life::Vec2, float>> neighbours;
        CreatureBody body;
    };
    std::vector<Item> items;
    world.query<const Creature, const Tier, const Mind, const MotorGoal, const MemberOf, const CreatureBody>().each(
        [&](engine::Entity e, const Creature& c, const Tier& t, const Mind& m, const MotorGoal& g, const MemberOf& of,
            const CreatureBody& b) {
            const life::Species* s = life::species_at(c.species);
            if (s == nullptr || t.value == TierValue::Far) return;
            Item item{e, &c, s, t.value, g, {}, {}, b};
            item.ctx.wish = g.travel;
            if (const auto* h = world.get<Herd>(of.parent)) {
                if (s->herding) {
                    item.ctx.centre = life::Vec2{h->centre[0], h->centre[2]};
                    item.ctx.radius = s->herding->spacing;
                }
                // The leader's heading from its pose: other creatures are seen only as they were packed.
                const auto members = world.children(of.parent);
                engine::Entity leader = engine::Entity::none();
                std::uint8_t least = 255;
                for (const engine::Entity m2 : members)
                    if (const auto* mc = world.get<Creature>(m2); mc != nullptr && mc->index <= least) {
                        least = mc->index;
                        leader = m2;
                    }
                if (leader != e && leader != engine::Entity::none())
                    if (const auto* pose = world.get<CreaturePose>(leader)) {
                        const auto v = game::protocol::creature::unpack_creature_pose(*pose);
                        item.ctx.leader_heading = life::forward_of(v.heading);
                    }
            }
            item.ctx.fleeing = m.activity == 6 && m.threat_level != NO_THREAT && tick < m.threat_until;
            item.ctx.threat = {m.threat_pos[0], m.threat_pos[2]};
            if (t.value == TierValue::Near && due(tick, c)) {
                const std::int32_t x0 = chunk_column_of(b.pos[0] - 4.0f), x1 = chunk_column_of(b.pos[0] + 4.0f);
                const std::int32_t z0 = chunk_column_of(b.pos[2] - 4.0f), z1 = chunk_column_of(b.pos[2] + 4.0f);
                for (std::int32_t cz = z0; cz <= z1; ++cz)
                    for (std::int32_t cx = x0; cx <= x1; ++cx)
                        if (const auto* list = index.at(cx, cz))
                            for (const auto& entry : *list) {
                                if (entry.herd == c.herd && entry.index == c.index) continue;
                                const auto* pose = world.get<CreaturePose>(entry.entity);
                                const auto* kind = world.get<CreatureKind>(entry.entity);
                                if (pose == nullptr || kind == nullptr) continue;
                                const auto v = game::protocol::creature::unpack_creature_pose(*pose);
                                const auto* ns = life::species_at(kind->species);
                                item.neighbours.emplace_back(life::Vec2{v.x, v.z}, ns ? ns->half_width : 0.3f);
                            }
            }
            items.push_back(std::move(item));
        });
    std::vector<CreatureBody> out(items.size());
    auto step_range = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const Item& it = items[i];
            out[i] = steer_creature(w, *it.s, *it.c, it.tier, it.goal, it.ctx, it.neighbours, it.body, tick);
        }
    };
    const std::size_t from = world.resource<MotorMode>().parallel_from;
    if (from != 0 && items.size() >= from) {
        engine::parallel_for(world.resource_mut<engine::TaskPools>().compute, items.size(), 16,
                             [&](std::size_t b, std::size_t e, std::size_t) { step_range(b, e); });
    } else {
        step_range(0, items.size());
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!(out[i] == items[i].body)) *world.get_mut<CreatureBody>(items[i].e) = out[i];
    world.resource_mut<CreatureStats>().motor_steps += items.size();
}

void herd_upkeep(engine::World& world) {
    const std::uint64_t tick = sim_now(world);
    std::vector<engine::Entity> herds;
    world.query<const Herd>().each([&](engine::Entity e, const Herd&) { herds.push_back(e); });
    for (const engine::Entity h : herds) {
        const Herd& herd = *world.get<Herd>(h);
        const bool lapse = herd.alarm_level != NO_THREAT && tick >= herd.alarm_tick + THREAT_MEMORY_TICKS;
        // The centre is kept every 64th tick on the herd's own phase.
        const bool centre_due = ((tick + herd.id) & 63) == 0;
        if (!lapse && !centre_due) continue;
        Herd next = herd;
        if (lapse) next.alarm_level = NO_THREAT;
        if (centre_due) {
            double sx = 0, sy = 0, sz = 0;
            std::size_t n = 0;
            for (const engine::Entity m : world.children(h))
                if (const auto* b = world.get<CreatureBody>(m)) {
                    sx += b->pos[0];
                    sy += b->pos[1];
                    sz += b->pos[2];
                    ++n;
                }
            if (n > 0)
                next.centre = {static_cast<float>(sx / static_cast<double>(n)), static_cast<float>(sy / static_cast<double>(n)),
                               static_cast<float>(sz / static_cast<double>(n))};
        }
        *world.get_mut<Herd>(h) = next;
    }
}

void pack_creature_poses(engine::World& world) {
    std::vector<std::pair<engine::Entity, CreaturePose>> changed;
    world.query<const CreatureBody, const CreaturePose>().changed<CreatureBody>().each(
        [&](engine::Entity e, const CreatureBody& b, const CreaturePose& pose) {
            const auto next = game::protocol::creature::pack_creature_pose(b.pos[0], b.pos[1], b.pos[2], b.yaw,
                                                                           b.grounded != 0, b.swimming != 0);
            if (!(next == pose)) changed.emplace_back(e, next);
        });
    for (const auto& [e, pose] : changed) *world.get_mut<CreaturePose>(e) = pose;
}

}  // namespace server::creatures
