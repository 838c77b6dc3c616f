/*
 * Runs the creature benchmark inside an engine world: a plan and a clock go in as resources,
 * spawning turns the plan into entities, and stepping with the elapsed seconds records the poses
 * that have come due. Both resources must be in place before the spawn, and the spawn must precede
 * the steps, since stepping works through the entity list that spawning fills. Poses are compared
 * bit for bit with ones computed directly from the plan.
 */
#include <gtest/gtest.h>

#include "client/bench_kinds/creature_world.hpp"
#include "game/protocol/creature.hpp"

namespace client_bench_kinds_creature_world_test {

namespace {

using namespace client::bench_kinds;
namespace creature = game::protocol::creature;

void stage(engine::World& w, std::uint16_t count) {
    w.insert_resource(CreatureBench{creature_bench_plan(42, count), {}, CREATURE_BENCH_FIRST_TICK});
    w.insert_resource(creature_bench_clock());
}

// Gives the expected pose word for one creature, walking at 1.2 for kind 1 and 1.0 otherwise, with
// 8.0 as the run speed for both. The act is written only when a pointer is passed.
std::uint64_t speed_pose(const BenchCreature& c, std::uint32_t tick, std::uint8_t* act = nullptr) {
    const auto p = creature_bench_pose(c, c.kind == 1 ? 1.2f : 1.0f, 8.0f, tick);
    if (act) *act = p.act;
    return p.pose;
}

TEST(BenchCreatureWorld, SpawnsThePlanAndRecordsEveryDueTick) {
    engine::World w;
    stage(w, 7);
    creature_bench_spawn(w);
    const auto& bench = w.resource<CreatureBench>();
    ASSERT_EQ(bench.entities.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        const engine::Entity e = bench.entities[i];
        ASSERT_NE(w.get<creature::CreatureKind>(e), nullptr);
        EXPECT_EQ(*w.get<creature::CreatureKind>(e), (creature::CreatureKind{bench.plan[i].kind, bench.plan[i].flag}));
        // Spawning sets the pose of the first tick, 992, but attaches no history; that appears
        // with the first step.
        EXPECT_EQ(w.get<creature::CreaturePose>(e)->bits, speed_pose(bench.plan[i], 992));
        EXPECT_EQ(w.get<creature::CreaturePoseHistory>(e), nullptr);
    }

    creature_bench_step(w, 0.0);  // the first frame: ticks 992 to 1024
    EXPECT_EQ(w.resource<CreatureBench>().next_tick, 1028u);
    EXPECT_EQ(w.resource<game::mirror::ServerClock>().now_tick, 1024.0);
    for (std::size_t i = 0; i < 7; ++i) {
        const engine::Entity e = bench.entities[i];
        const auto* h = w.get<creature::CreaturePoseHistory>(e);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->size(), 8u);  // nine ticks, the ring keeps the newest eight
        // Index 0 is the oldest entry: tick 992 was recorded first and has been pushed out by
        // 1024.
        EXPECT_EQ((*h)[0].tick, 996u);
        EXPECT_EQ((*h)[7].tick, 1024u);
        EXPECT_EQ((*h)[7].pose.bits, speed_pose(bench.plan[i], 1024));
        std::uint8_t act = 0;
        speed_pose(bench.plan[i], 1024, &act);
        EXPECT_EQ(w.get<creature::CreatureAct>(e)->act, act);
    }
    creature_bench_step(w, 0.1);  // tick 1027.2: nothing due
    EXPECT_EQ(w.resource<CreatureBench>().next_tick, 1028u);
    // 0.125 s is 4 ticks at 32 a second, so the target reaches 1028 exactly, and a tick equal to
    // the target counts as due.
    creature_bench_step(w, 0.125);
    EXPECT_EQ(w.resource<CreatureBench>().next_tick, 1032u);
    EXPECT_EQ((*w.get<creature::CreaturePoseHistory>(bench.entities[0]))[7].tick, 1028u);
}

TEST(BenchCreatureWorld, NoCreaturesOnlyMoveTheClockAndAShortListDrivesItsPrefix) {
    engine::World none;
    stage(none, 0);
    creature_bench_spawn(none);
    EXPECT_EQ(none.entity_count(), 0u);
    creature_bench_step(none, 1.0);
    EXPECT_EQ(none.resource<CreatureBench>().next_tick, 1060u);  // past 1056, every 4th from 992

    engine::World w;
    stage(w, 7);
    creature_bench_spawn(w);
    auto& bench = w.resource_mut<CreatureBench>();
    // The handle is saved before the list shrinks. The entity stays in the world, but the step no
    // longer reaches it, although the plan still has seven creatures.
    const engine::Entity fourth = bench.entities[3];
    bench.entities.resize(3);
    creature_bench_step(w, 0.0);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(w.get<creature::CreaturePoseHistory>(bench.entities[i]), nullptr);
    EXPECT_EQ(w.get<creature::CreaturePoseHistory>(fourth), nullptr);
}

}  // namespace

}  // namespace client_bench_kinds_creature_world_test
