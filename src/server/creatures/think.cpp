#include "server/creatures/think.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "engine/tasks.hpp"
#include "game/protocol/messages.hpp"
#include "life/day_rhythm.hpp"
#include "life/herd_hash.hpp"
#include "life/steer_map.hpp"
#include "server/creatures/behaviours.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/terrain.hpp"
#include "server/movement/bodies.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace server::creatures {

namespace {

constexpr float DEG = 0.017453292f;

float hdist(const Vec3& a, const Vec3& b) { return life::length_of(a[0] - b[0], a[2] - b[2]); }

std::int64_t floor_product(double k, std::uint64_t t) {
    return base::saturating_cast<std::int64_t>(std::floor(k * static_cast<double>(t)));
}

std::uint8_t step_need(std::uint8_t v, double k, std::uint64_t last, std::uint64_t now) {
    const std::int64_t d = floor_product(k, now) - floor_product(k, last);
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t{v} + d, 0, 255));
}

// The cosine of half the field of view, kept for the last field asked for (one species thinks
// after another of its kind): the value the cosine gives each time.
float half_view_cos(float fov) {
    thread_local float last_fov = std::numeric_limits<float>::quiet_NaN(), last_cos = 0.0f;
    if (!(fov == last_fov)) {
        last_fov = fov;
        last_cos = std::cos(std::min(fov * 0.5f, 180.0f) * DEG);
    }
    return last_cos;
}

}  // namespace

float stream_draw(std::uint64_t seed, std::uint64_t a, std::uint64_t key, std::uint64_t tag, int n) {
    const std::uint64_t s = life::sm(life::sm(life::sm(a ^ seed) ^ key) ^ (tag << 32));
    return life::unit(life::mix(s + static_cast<std::uint64_t>(n) * life::GOLDEN));
}

std::optional<Assessment> assess_threat(const life::Species& s, const Observer& o, const ThreatEntry& t) {
    const float d = hdist(o.eye, t.eye);
    if (!(d <= std::max(s.sight, s.hearing))) return std::nullopt;
    life::Vec2 u{(o.eye[0] - t.eye[0]) / d, (o.eye[2] - t.eye[2]) / d};
    if (!std::isfinite(1.0f / d) || !std::isnormal(1.0f / d)) u = {};
    const float closing = t.vel[0] * u.x + t.vel[2] * u.z;
    const float speed = std::sqrt(t.vel[0] * t.vel[0] + t.vel[1] * t.vel[1] + t.vel[2] * t.vel[2]);
    float k = 1.0f;
    if (closing >= 1.0f) k = speed >= 5.0f ? 2.0f : 1.4f;
    else if (t.still_s >= 15.0f) k = o.fleeing ? 1.0f : 0.5f;
    const float e = d / k;
    Assessment a;
    a.distance = e;
    if (e <= s.flee_distance) a.level = 2;
    else if (e <= s.step_away_distance) a.level = 1;
    else if (e <= s.alert_distance) a.level = 0;
    else return std::nullopt;
    a.heard = d <= s.hearing && speed >= 2.0f;
    a.in_view = d <= s.sight && (-u.x * o.facing.x - u.z * o.facing.z) >= half_view_cos(s.fov) - 0.000001f;
    return a;
}

bool sight_clear(const world::World& w, Vec3 from, Vec3 to) {
    Ground g(w);
    return sight_clear(g, from, to);
}

bool sight_clear(Ground& g, Vec3 from, Vec3 to) {
    const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(len * len > 0.0f) || !std::isfinite(len) || !std::isfinite(from[0]) || !std::isfinite(from[1]) ||
        !std::isfinite(from[2]))
        return true;
    const float dir[3] = {dx / len, dy / len, dz / len};
    std::int32_t cell[3] = {block_of(from[0]), block_of(from[1]), block_of(from[2])};
    int stepv[3];
    float t_max[3], t_delta[3];
    constexpr float INF = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
        if (dir[a] == 0.0f) {
            stepv[a] = 0;
            t_max[a] = t_delta[a] = INF;
            continue;
        }
        stepv[a] = dir[a] > 0 ? 1 : -1;
        t_delta[a] = 1.0f / std::abs(dir[a]);
        const float boundary = dir[a] > 0 ? static_cast<float>(cell[a] + 1) : static_cast<float>(cell[a]);
        t_max[a] = (boundary - from[a]) / dir[a];
    }
    // Bounded by the segment's length in cells.
    const int most = 3 * (static_cast<int>(len) + 3);
    // The chunk of the cell, looked up again when the walk leaves it.
    Ground::SolidView view = g.solid_view(cell[0], cell[1], cell[2]);
    using voxel_core::chunk_coord_of;
    std::int32_t chunk[3] = {chunk_coord_of(cell[0]), chunk_coord_of(cell[1]), chunk_coord_of(cell[2])};
    for (int i = 0; i < most; ++i) {
        const float t = std::min({t_max[0], t_max[1], t_max[2]});
        if (chunk_coord_of(cell[0]) != chunk[0] || chunk_coord_of(cell[1]) != chunk[1] ||
            chunk_coord_of(cell[2]) != chunk[2]) {
            view = g.solid_view(cell[0], cell[1], cell[2]);
            chunk[0] = chunk_coord_of(cell[0]);
            chunk[1] = chunk_coord_of(cell[1]);
            chunk[2] = chunk_coord_of(cell[2]);
        }
        // The solid mask is the blocks' own solidity (unknown ids count as solid).
        if (view.solid(cell[0], cell[1], cell[2])) return false;
        if (t > len) return true;
        int a = 1;
        if (t_max[2] < std::min(t_max[0], t_max[1])) a = 2;
        else if (t_max[0] <= t_max[1]) a = 0;
        cell[a] += stepv[a];
        t_max[a] += t_delta[a];
    }
    return true;
}

void update_needs(Mind& m, const life::Species& s, std::uint64_t now, std::uint8_t mode, std::uint8_t level) {
    const std::uint64_t last = m.thought;
    if (now > last) {
        const double hr = double{s.hunger_rise} - (mode == NEEDS_FEEDING ? double{s.feed_relief} : 0.0);
        m.hunger = step_need(m.hunger, hr * 255.0 / 3840.0, last, now);
        const double fr = mode == NEEDS_RESTING ? -double{s.rest_relief} : double{s.fatigue_rise};
        m.fatigue = step_need(m.fatigue, fr * 255.0 / 3840.0, last, now);
    }
    if (level == 0) m.fear = 102;
    else if (level == 1) m.fear = 179;
    else if (level == 2) m.fear = 255;
    else if (now > last) m.fear = step_need(m.fear, (-60.0 / double{s.fear_calm}) * 255.0 / 3840.0, last, now);
}

void sort_think_items(std::vector<ThinkItem>& items) {
    const auto before = [](const ThinkItem& a, const ThinkItem& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.herd != b.herd ? a.herd < b.herd : a.index < b.index;
    };
    if (items.size() <= 20) {
        for (std::size_t i = 1; i < items.size(); ++i)
            for (std::size_t j = i; j > 0 && before(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
    } else {
        std::sort(items.begin(), items.end(), before);
    }
}

void admit_thinkers(voxel_core::fluid::Drr& drr, std::span<const std::uint32_t> region_labels,
                    const std::vector<ThinkItem>& items, std::vector<std::uint32_t>& item_labels,
                    std::vector<std::uint8_t>& served) {
    (void)drr.sync_labels(region_labels);
    item_labels.clear();
    for (const ThinkItem& item : items) item_labels.push_back(item.label);
    served.assign(items.size(), 0);
    voxel_core::fluid::drr_round(
        drr, THINK_UNITS, item_labels,
        [&](std::size_t i) { return voxel_core::fluid::DrrEstimate{items[i].label, items[i].cost, 0}; },
        [&](std::size_t i) { return items[i].cost; }, served);
}

void think_budget_system(engine::World& world) {
    const std::uint64_t now = sim_now(world);
    const std::uint64_t seed = world_seed(world);
    const bool night = sun_now(world) < life::NIGHT_BELOW;
    const auto* levels = world.get_resource<world::SimLevels>();
    const auto* regions = world.get_resource<world::SimRegions>();
    const std::span<const std::uint32_t> region_labels =
        regions != nullptr ? std::span<const std::uint32_t>(regions->labels) : std::span<const std::uint32_t>();
    auto& budget = world.resource_mut<ThinkBudget>();
    budget.items.clear();
    world.query<const Creature, const CreatureBody, const Tier, const Mind, const MemberOf>().each(
        [&](engine::Entity e, const Creature& c, const CreatureBody& b, const Tier& t, const Mind& m, const MemberOf& of) {
            if (t.value == TierValue::Far) return;
            const std::uint64_t interval = t.value == TierValue::Near ? 8 : 64;
            std::uint64_t due = m.next_think;
            const auto* herd = world.get<Herd>(of.parent);
            // The member thinks when its herd's alarm reaches it, unless it thought since.
            if (herd != nullptr && herd->alarm_level != NO_THREAT) {
                const std::uint64_t react = alarm_reaches(*herd, c.index, b, seed);
                if (m.thought < react && react < due) due = react;
            }
            if (now < due) return;
            const voxel_core::world::ColumnPos col{voxel_core::chunk_coord_of(block_of(b.pos[0])),
                                                   voxel_core::chunk_coord_of(block_of(b.pos[2]))};
            const voxel_core::world::NearestAnchor na =
                levels != nullptr ? levels->nearest_anchor(col) : voxel_core::world::NearestAnchor{0, 0};
            const std::uint32_t label = na.index < region_labels.size() ? region_labels[na.index] : 0;
            // The leader of a herd without a bed searches one at night.
            std::uint64_t cost = 1;
            if (night && herd != nullptr && !herd->bed) {
                bool leader = true;
                for (const engine::Entity other : world.children(of.parent))
                    if (const auto* oc = world.get<Creature>(other); oc != nullptr && oc->index < c.index) leader = false;
                if (leader) cost = 4;
            }
            const std::uint64_t lateness = now - due;
            const std::int64_t key =
                static_cast<std::int64_t>(std::min<std::uint64_t>(na.distance, 1048576) * 16) -
                static_cast<std::int64_t>(std::min<std::uint64_t>(lateness, std::numeric_limits<std::int64_t>::max()));
            budget.items.push_back(ThinkItem{e, key, c.herd, c.index, cost, lateness, interval, label});
        });
    sort_think_items(budget.items);
    admit_thinkers(budget.drr, region_labels, budget.items, budget.item_labels, budget.served);
    budget.chosen.clear();
    auto& stats = world.resource_mut<CreatureStats>();
    for (std::size_t i = 0; i < budget.items.size(); ++i) {
        if (budget.served[i] == 0) continue;
        const ThinkItem& item = budget.items[i];
        budget.chosen.push_back(item.creature);
        if (auto* m = world.get_mut<Mind>(item.creature)) m->next_think = now + item.interval;
        ++stats.thinks;
        ++stats.think_wait[std::min<std::uint64_t>(item.lateness, 63)];
        const float stretch = static_cast<float>(item.lateness + item.interval) / static_cast<float>(item.interval);
        stats.stretch_max = std::isnan(stats.stretch_max) ? stretch : std::max(stats.stretch_max, stretch);
    }
}

namespace {

using SightCache = std::unordered_map<std::uint64_t, std::pair<std::uint64_t, bool>>;

// The best threat a creature hears or sees. A sight test the cache cannot answer takes a walk
// while fewer than `budget` were taken: `walk(k, threat)` answers the k-th.
struct Noticed {
    const ThreatEntry* best = nullptr;
    Assessment a;
    std::uint32_t walks = 0;
};

template <class Walk>
Noticed notice(const life::Species& s, const Observer& o, std::span<const ThreatEntry> threats, const SightCache& cache,
               std::uint64_t now, std::uint32_t budget, Walk&& walk) {
    Noticed n;
    for (const auto& t : threats) {
        const auto a = assess_threat(s, o, t);
        if (!a) continue;
        const bool candidate =
            n.best == nullptr || a->level > n.a.level || (a->level == n.a.level && a->distance < n.a.distance);
        if (!candidate) continue;
        bool seen = false;
        if (!a->heard && a->in_view) {
            const auto it = cache.find(t.id);
            if (it != cache.end() && now < it->second.first + SIGHT_CACHE_TICKS) {
                seen = it->second.second;
            } else if (n.walks < budget) {
                seen = walk(n.walks++, t);
            } else if (it != cache.end()) {
                seen = it->second.second;
            }
        }
        if (a->heard || seen) {
            n.best = &t;
            n.a = *a;
        }
    }
    return n;
}

// One chosen creature of a pass: what it reads, and what its think gives until it is applied.
struct Thinker {
    engine::Entity e;
    const Creature* c = nullptr;
    const CreatureBody* body = nullptr;
    const Mind* was = nullptr;  // its mind before the pass
    const life::Species* species = nullptr;
    std::uint8_t variant = 0;
    SightCache* cache = nullptr;  // none when blind
    std::uint32_t herd = 0;       // its herd's place in the pass's herd list
    std::uint32_t allowed = 0;    // what is left of the walk budget when its turn comes
    Noticed noticed;
    Mind mind;
    MotorGoal goal;
    std::uint8_t old_act = 0;
};

struct Walked {
    std::uint32_t threat = 0;  // index into the pass's threats
    bool seen = false;
};

// A herd of the pass: its record as its members' thinks change it, and its thinkers' run of the
// pass's order.
struct HerdWork {
    engine::Entity e;
    Herd record;
    bool pushed = false;
    std::uint32_t first = 0, count = 0;
};

// Thinkers a batch of the noticing step takes (the deciding step takes a herd a batch).
constexpr std::size_t NOTICE_BATCH = 8;
// Below this many thinkers the pass stays on its own thread.
constexpr std::size_t POOLED_THINKERS = 32;

}  // namespace

void think_system(engine::World& world) {
    const std::uint64_t now = sim_now(world);
    auto& senses = world.resource_mut<Senses>();
    senses.threats.clear();
    auto add_threat = [&](std::uint64_t id, Vec3 pos, Vec3 vel) {
        auto [it, fresh] = senses.moved.try_emplace(id, now);
        const float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
        float still = 0.0f;
        if (speed >= 0.5f) it->second = now;
        else still = static_cast<float>(now > it->second ? now - it->second : 0) / 64.0f;
        senses.threats.push_back(ThreatEntry{id, Vec3{pos[0], pos[1] + 1.62f, pos[2]}, vel, still});
    };
    world.query<const game::protocol::PlayerId, const game::protocol::PlayerState>().without<movement::Spectator>().each(
        [&](const game::protocol::PlayerId& id, const game::protocol::PlayerState& p) {
            add_threat(id.value, {p.pos.x, p.pos.y, p.pos.z}, {p.vel.x, p.vel.y, p.vel.z});
        });
    if (const auto* dev = world.get_resource<DevThreat>()) add_threat(DEV_THREAT_ID, dev->pos, dev->vel);
    std::vector<std::uint64_t> gone;
    for (const auto& [id, t] : senses.moved)
        if (std::none_of(senses.threats.begin(), senses.threats.end(), [&](const ThreatEntry& e) { return e.id == id; }))
            gone.push_back(id);
    for (const auto id : gone) {
        senses.moved.erase(id);
        for (auto& [e, cache] : senses.sight) cache.erase(id);
    }
    senses.rays = 0;

    // The thinkers in the budget's order, each with its herd. Kept between passes, so that a
    // steady pass allocates nothing once they have grown.
    thread_local std::vector<Thinker> kept_thinkers;
    thread_local std::vector<HerdWork> kept_herds;
    thread_local std::vector<std::uint32_t> kept_order;
    thread_local std::vector<Walked> kept_walks;
    thread_local std::unordered_map<engine::Entity, std::uint32_t> kept_herd_of;
    auto& thinkers = kept_thinkers;
    auto& herds = kept_herds;
    auto& order = kept_order;
    auto& walks = kept_walks;
    auto& herd_of = kept_herd_of;
    thinkers.clear();
    herds.clear();
    herd_of.clear();
    const bool blind = world.resource<CreatureOptions>().blind != 0;
    for (const engine::Entity e : world.resource<ThinkBudget>().chosen) {
        if (!world.is_alive(e)) continue;
        const auto* c = world.get<Creature>(e);
        const auto* body = world.get<CreatureBody>(e);
        const auto* of = world.get<MemberOf>(e);
        const auto* was = world.get<Mind>(e);
        if (c == nullptr || body == nullptr || of == nullptr || was == nullptr) continue;
        const life::Species* species = life::species_at(c->species);
        if (species == nullptr || !world.is_alive(of->parent) || !world.has<Herd>(of->parent)) continue;
        const auto [slot, fresh] = herd_of.try_emplace(of->parent, static_cast<std::uint32_t>(herds.size()));
        if (fresh) herds.push_back(HerdWork{of->parent, *world.get<Herd>(of->parent), false, 0, 0});
        ++herds[slot->second].count;
        Thinker t{e, c, body, was, species, world.get<CreatureKind>(e)->variant};
        t.cache = blind ? nullptr : &senses.sight[e];
        t.herd = slot->second;
        thinkers.push_back(t);
    }
    // Each herd's thinkers one after another, in the budget's order.
    std::uint32_t next = 0;
    for (HerdWork& h : herds) {
        h.first = next;
        next += h.count;
        h.count = 0;
    }
    order.resize(thinkers.size());
    for (std::uint32_t i = 0; i < thinkers.size(); ++i) {
        HerdWork& h = herds[thinkers[i].herd];
        order[h.first + h.count++] = i;
    }

    auto* pools = world.get_resource_mut<engine::TaskPools>();
    engine::TaskPool* pool = pools != nullptr && pools->compute.thread_count() >= 2 && thinkers.size() >= POOLED_THINKERS
                                 ? &pools->compute
                                 : nullptr;
    auto each = [&](std::size_t count, std::size_t batch, const auto& fn) {
        if (pool == nullptr) {
            for (std::size_t i = 0; i < count; ++i) fn(i, 0);
            return;
        }
        engine::parallel_for(*pool, count, batch, [&](std::size_t begin, std::size_t end, std::size_t worker) {
            for (std::size_t i = begin; i < end; ++i) fn(i, worker);
        });
    };

    const auto& w = world.resource<world::World>();
    const std::span<const ThreatEntry> threats(senses.threats);
    const std::size_t stride = threats.size();  // a think walks to each threat at most once
    walks.resize(thinkers.size() * stride);
    ThinkPass pass{now, world_seed(world), sun_now(world), now / 38400};
    auto observer = [&](const Thinker& t, const Mind& m) {
        return Observer{{t.body->pos[0], t.body->pos[1] + t.species->eye_height, t.body->pos[2]},
                        life::forward_of(t.body->yaw), m.activity == 6};
    };

    // Noticing, in waves of the budget's order: each creature of a wave on its own, with what
    // was left of the walk budget when the wave began; the walks each takes are kept. Its sight
    // cache and every threat stay as they are until all have noticed. The budget then goes to
    // them in order: one that wanted more than was left to it takes the first walks it wanted (a
    // think walks the same way until its budget runs out), and decides on what those answered.
    // On the pool one wave takes them all: the walks past the budget cost less than the waits
    // of more waves. One at a time on a single thread wastes no walk.
    std::size_t noticed = 0;
    if (!blind) {
        std::vector<Ground> grounds(pool != nullptr ? pool->thread_count() + 1 : 1, Ground(w));  // the pass edits no blocks
        while (noticed < thinkers.size() && senses.rays < SIGHT_WALKS) {
            const std::uint32_t left = SIGHT_WALKS - senses.rays;
            const std::size_t wave = pool == nullptr ? 1 : thinkers.size();
            const std::size_t first = noticed, end = std::min(thinkers.size(), noticed + wave);
            each(end - first, NOTICE_BATCH, [&](std::size_t k, std::size_t worker) {
                const std::size_t i = first + k;
                Thinker& t = thinkers[i];
                Walked* mine = walks.data() + i * stride;
                const Observer o = observer(t, *t.was);
                t.noticed = notice(*t.species, o, threats, *t.cache, now, left, [&](std::uint32_t j, const ThreatEntry& threat) {
                    const bool seen = sight_clear(grounds[worker], o.eye, threat.eye);
                    mine[j] = Walked{static_cast<std::uint32_t>(&threat - threats.data()), seen};
                    return seen;
                });
            });
            for (std::size_t i = first; i < end; ++i) {
                Thinker& t = thinkers[i];
                t.allowed = SIGHT_WALKS - senses.rays;
                senses.rays += std::min(t.noticed.walks, t.allowed);
            }
            noticed = end;
        }
    }
    // The rest notice by hearing and their caches alone.
    for (std::size_t i = noticed; i < thinkers.size(); ++i) thinkers[i].allowed = 0;

    // Deciding, herd by herd: a member sees the alarms and the plan its herd's earlier members
    // gave in this pass.
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    each(herds.size(), 1, [&](std::size_t h, std::size_t) {
        HerdWork& herd = herds[h];
        for (std::uint32_t k = herd.first; k < herd.first + herd.count; ++k) {
            const std::uint32_t i = order[k];
            Thinker& t = thinkers[i];
            Mind mind = *t.was;
            t.old_act = mind.act;
            const HerdView view = herd_view(world, herd.e, herd.record, pass);
            if (t.cache != nullptr) {
                const Walked* mine = walks.data() + i * stride;
                Noticed n = t.noticed;
                if (i >= noticed || n.walks > t.allowed)
                    n = notice(*t.species, observer(t, mind), threats, *t.cache, now, t.allowed,
                               [&](std::uint32_t j, const ThreatEntry&) { return mine[j].seen; });
                for (std::uint32_t j = 0; j < n.walks; ++j)
                    (*t.cache)[threats[mine[j].threat].id] = {now, mine[j].seen};
                if (n.best != nullptr) {
                    mind.threat_until = now + THREAT_MEMORY_TICKS;
                    mind.threat = n.best->id;
                    mind.threat_pos = n.best->eye;
                    mind.threat_level = n.a.level;
                    push_alarm(herd.record, *t.body, mind, now);
                    herd.pushed = true;
                }
            }
            adopt_herd_alarm(mind, view, *t.c, *t.body, pass);
            ThinkContext ctx{pass, view, *t.species, *t.c, t.variant, *t.body, mind, w, fluid};
            t.goal = decide(ctx);
            if (t.c->index == view.leader_index) {
                push_plan(herd.record, mind, view, now);
                herd.pushed = true;
            }
            t.mind = mind;
        }
    });

    // Applied in the budget's order, then the herds in the order their first thinker came.
    auto& stats = world.resource_mut<CreatureStats>();
    for (const Thinker& t : thinkers) {
        if (t.goal.act != t.old_act && t.goal.act < 8) ++stats.acts[t.c->species][t.goal.act];
        *world.get_mut<Mind>(t.e) = t.mind;
        if (world.get<CreatureAct>(t.e)->act != t.goal.act) world.get_mut<CreatureAct>(t.e)->act = t.goal.act;
        if (!same_goal(*world.get<MotorGoal>(t.e), t.goal)) *world.get_mut<MotorGoal>(t.e) = t.goal;
    }
    for (const HerdWork& h : herds)
        if (h.pushed) *world.get_mut<Herd>(h.e) = h.record;
    stats.rays += senses.rays;
}

}  // namespace server::creatures
