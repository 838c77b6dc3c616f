/*
 * Measures the engine's hot paths: dispatching a schedule, passing messages, and iterating over a
 * million entities with one component, two components, and two components on a thread pool. Each
 * benchmark does its setup before the timed loop and reports items processed, so results read as a
 * cost per system, message or entity. The iteration benchmarks share one fill helper and therefore
 * work on the same data.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "engine/schedule.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"

namespace {

using engine::Entity;
using engine::World;

struct Counter {
    std::uint64_t value = 0;
};

// One run of a schedule of N trivial systems: the per-system dispatch cost
// (ticks, context switch, command check) dominates.
void BM_ScheduleDispatch(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    World world;
    engine::Schedule schedule(engine::ScheduleLabel("Bench"));
    std::uint64_t counter = 0;
    // System i runs after system i - 1 unless i is a multiple of 10, so 1000 systems form 100
    // independent chains of ten with 900 ordering edges.
    for (int i = 0; i < n; ++i) {
        auto config = engine::system("system_" + std::to_string(i), [&counter](World&) { ++counter; });
        // Some ordering, as real schedules have.
        if (i % 10 != 0) config = std::move(config).after("system_" + std::to_string(i - 1));
        schedule.add(std::move(config));
    }
    // Building here keeps sorting out of the timed loop. After SkipWithError the loop body does
    // not run.
    if (!schedule.build()) state.SkipWithError("schedule did not build");
    for (auto _ : state) {
        schedule.run(world);
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ScheduleDispatch)->Arg(1000);

struct Ping {
    std::uint32_t from;
    std::uint32_t value;
};

// One update's worth: send N messages, read them back, swap the buffers.
void BM_MessagesSendRead(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    World world;
    world.add_messages<Ping>();
    std::uint64_t sum = 0;
    for (auto _ : state) {
        // The largest value sent is 299997, at n = 100000, which fits in 32 bits; the sum is kept
        // in 64.
        for (std::uint32_t i = 0; i < n; ++i) world.send(Ping{i, i * 3});
        for (const Ping& p : world.read<Ping>()) sum += p.value;
        world.update_messages();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MessagesSendRead)->Arg(1000)->Arg(100000);

struct Position {
    float x = 0, y = 0, z = 0;
};
struct Velocity {
    float x = 1, y = 0, z = 0;
};

// The x speed cycles through 0 to 6, so entity 9 gets 2.
void fill(World& world, int n) {
    for (int i = 0; i < n; ++i) world.spawn(Position{}, Velocity{static_cast<float>(i % 7), 1, 0});
}

// Both the entity count and the multiplier for items processed; the two must agree for the
// reported rate to be right.
constexpr int MILLION = 1'000'000;

void BM_Iterate1MOneComponent(benchmark::State& state) {
    World world;
    fill(world, MILLION);
    for (auto _ : state) {
        world.each<Position>([](Position& p) { p.x += 1.0f; });
    }
    state.SetItemsProcessed(state.iterations() * MILLION);
}
BENCHMARK(BM_Iterate1MOneComponent)->Unit(benchmark::kMillisecond);

void BM_Iterate1MTwoComponents(benchmark::State& state) {
    World world;
    fill(world, MILLION);
    for (auto _ : state) {
        world.each<Position, const Velocity>([](Position& p, const Velocity& v) {
            p.x += v.x;
            p.y += v.y;
        });
    }
    state.SetItemsProcessed(state.iterations() * MILLION);
}
BENCHMARK(BM_Iterate1MTwoComponents)->Unit(benchmark::kMillisecond);

void BM_Iterate1MTwoComponentsParallel(benchmark::State& state) {
    World world;
    fill(world, MILLION);
    // Created outside the timed loop, so starting the threads is not measured. The benchmark
    // argument is passed as the thread count.
    engine::TaskPool pool("bench", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The body writes only to the Position it is handed and captures nothing, so batches can
        // run at the same time without locking.
        world.query<Position, const Velocity>().par_each(pool, 16384, [](Position& p, const Velocity& v) {
            p.x += v.x;
            p.y += v.y;
        });
    }
    state.SetItemsProcessed(state.iterations() * MILLION);
}
// Wall-clock time is used because much of the work happens on pool threads, which the main
// thread's CPU time would leave out.
BENCHMARK(BM_Iterate1MTwoComponentsParallel)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
