// One fixed tick of a play script on the puppet over a flat mirrored world: the script's step,
// its edit into the mirror and the game's movement step. Beside it the floor: the movement
// step alone with the same input. And the probes' allocations, counted.
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "client/autopilot/probes.hpp"
#include "client/bench/heap_count.hpp"
#include "client/autopilot/runner.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "voxel_core/blocks.hpp"

namespace {

namespace ap = client::autopilot;
using K = ap::ScriptKind;

// The kind's puppet run forward a minute, so that the timed ticks are mid-cycle.
void BM_ScriptTick(benchmark::State& state) {
    const auto kind = static_cast<K>(state.range(0));
    autopilot_test::Puppet p(ap::ScriptState::make(kind, 42, 0), kind == K::Fire ? 16 : 6);
    p.run(64 * 60);
    for (auto _ : state) benchmark::DoNotOptimize(p.tick());
    state.SetLabel(std::string(ap::script_name(kind)));
}
BENCHMARK(BM_ScriptTick)
    ->Arg(static_cast<int>(K::Walk))
    ->Arg(static_cast<int>(K::Fly))
    ->Arg(static_cast<int>(K::Build))
    ->Arg(static_cast<int>(K::Explore))
    ->Arg(static_cast<int>(K::Demolish))
    ->Arg(static_cast<int>(K::Flood))
    ->Arg(static_cast<int>(K::Tnt))
    ->Arg(static_cast<int>(K::Cannon))
    ->Arg(static_cast<int>(K::Wreck))
    ->Arg(static_cast<int>(K::Fire))
    ->Arg(static_cast<int>(K::Lumber))
    ->Arg(static_cast<int>(K::Herdwatch))
    ->Arg(static_cast<int>(K::Weatherwatch));

// The floor: the idle script, whose tick is the shared bookkeeping and the movement step.
void BM_IdleTickFloor(benchmark::State& state) {
    autopilot_test::Puppet p(ap::ScriptState::make(K::Idle, 42, 0), 6);
    p.run(64);
    for (auto _ : state) benchmark::DoNotOptimize(p.tick());
}
BENCHMARK(BM_IdleTickFloor);

// The probes of a tick: the column top, the roof test and an edit check, with their allocations.
void BM_ProbesAllocateNothing(benchmark::State& state) {
    auto w = autopilot_test::flat_world(2);
    ap::ScriptContext ctx;
    ctx.world = &w;
    ctx.pos = {8.5f, 32.0f, 8.5f};
    const std::uint64_t before = bench_heap::allocations();
    std::int32_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ap::script_world_probe(w, x & 63, 8));
        benchmark::DoNotOptimize(ap::roofed_at(w, ctx.pos));
        benchmark::DoNotOptimize(ap::emit_edit(ctx, {10, 31, 8}, ap::set_request(voxel_core::blocks::AIR)));
        ++x;
    }
    state.counters["allocations"] = static_cast<double>(bench_heap::allocations() - before);
}
BENCHMARK(BM_ProbesAllocateNothing);

}  // namespace
