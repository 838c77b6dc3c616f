/*
 * Spawns the planned creatures as entities, then appends poses to their histories tick by tick.
 * The CreatureBench resource links the two steps: plan and entities are paired by index, so the
 * plan's order must hold after a spawn. Spawning has to come first, because a step with no
 * entities still uses up the due ticks and records nothing.
 */
#include "client/bench_kinds/creature_world.hpp"

#include <algorithm>

#include "engine/fatal.hpp"
#include "game/protocol/creature.hpp"
#include "life/creature_table.hpp"

namespace client::bench_kinds {
namespace {

namespace creature = game::protocol::creature;

CreaturePoseAct pose_of(const BenchCreature& c, std::uint32_t tick) {
    const life::Species* s = life::species_at(c.kind);
    if (s == nullptr || s->gaits.size() < 2) engine::fatal("the bench's kinds are rows of KINDS");
    return creature_bench_pose(c, s->gaits[0].speed, s->gaits[1].speed, tick);
}

}  // namespace

game::mirror::ServerClock creature_bench_clock() {
    game::mirror::ServerClock clock;
    clock.valid = true;
    clock.offset = static_cast<double>(CREATURE_BENCH_ZERO_TICK);
    clock.now_tick = 0.0;
    return clock;
}

void creature_bench_spawn(engine::World& world) {
    auto& bench = world.resource_mut<CreatureBench>();
    std::vector<engine::Entity> spawned;
    spawned.reserve(bench.plan.size());
    for (const BenchCreature& c : bench.plan) {
        // next_tick is read but not advanced, so the first due tick recorded later is the one
        // spawned here.
        const CreaturePoseAct p = pose_of(c, bench.next_tick);
        spawned.push_back(world.spawn(creature::CreatureKind{c.kind, c.flag}, creature::CreaturePose{p.pose},
                                      creature::CreatureAct{p.act}));
    }
    world.resource_mut<CreatureBench>().entities = std::move(spawned);
}

void creature_bench_step(engine::World& world, double elapsed_s) {
    // Without a ServerClock the target stays 0, below the first tick of 992, so nothing is due on
    // a fresh bench.
    double target = 0.0;
    if (auto* clock = world.get_resource_mut<game::mirror::ServerClock>()) {
        clock->advance(elapsed_s);
        target = clock->now_tick;
    }
    auto& bench = world.resource_mut<CreatureBench>();
    const std::size_t n = std::min(bench.plan.size(), bench.entities.size());
    for (const std::uint32_t tick : creature_bench_due_ticks(bench.next_tick, target)) {
        for (std::size_t i = 0; i < n; ++i) {
            const engine::Entity e = bench.entities[i];
            // A dead entity keeps its slot, so later indices still match the plan.
            if (!world.is_alive(e)) continue;
            const CreaturePoseAct p = pose_of(bench.plan[i], tick);
            // The history is added at the first recorded tick, which guarantees that get_mut below
            // finds one.
            if (world.get<creature::CreaturePoseHistory>(e) == nullptr) world.insert(e, creature::CreaturePoseHistory{});
            world.get_mut<creature::CreaturePoseHistory>(e)->record(tick, creature::CreaturePose{p.pose});
            const auto* act = world.get<creature::CreatureAct>(e);
            if (act == nullptr || act->act != p.act) world.insert(e, creature::CreatureAct{p.act});
        }
    }
}

}  // namespace client::bench_kinds
