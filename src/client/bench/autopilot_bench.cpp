// One fixed tick of a play script on the puppet over a flat mirrored world: the script's step,
// its edit into the mirror and the game's movement step. Beside it the floor: the movement
// step alone with the same input. And the probes' allocations, counted.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/autopilot/probes.hpp"
#include "client/bench/heap_count.hpp"
#include "client/autopilot/runner.hpp"
#include "client/autopilot/relocation.hpp"
#include "client/autopilot/searches.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/gen_water.hpp"
#include "voxel_core/worldgen/ring_walk.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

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
    ->Arg(static_cast<int>(K::Sea))
    ->Arg(static_cast<int>(K::Boat))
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

// Open sea in every layer-1 chunk within `r` chunks of the origin and no shore with land behind
// it: the shore search's worst case, every chunk and column visited. One chunk and one water
// record shared by all positions.
game::mirror::ClientWorld open_sea(std::int32_t r) {
    game::mirror::ClientWorld w;
    auto c = std::make_shared<voxel_core::Chunk>(voxel_core::blocks::STONE);
    for (std::uint8_t x = 0; x < 32; ++x) {
        for (std::uint8_t z = 0; z < 32; ++z) {
            for (std::uint8_t y = 20; y < 32; ++y) voxel_core::chunk_set_block(*c, {x, y, z}, voxel_core::blocks::AIR);
        }
    }
    auto water = std::make_shared<voxel_core::ChunkGenWater>();
    water->layer = 1;
    water->bottom.fill(20);
    for (std::int32_t x = -r; x <= r; ++x) {
        for (std::int32_t z = -r; z <= r; ++z) {
            w.insert_chunk({x, 1, z}, c);
            w.gen_water[{x, 1, z}] = water;
        }
    }
    return w;
}

// The shore search over 25 x 25 chunks of open sea that hold no site.
void BM_ShoreSearchNoSite(benchmark::State& state) {
    const auto w = open_sea(12);
    for (auto _ : state) {
        ap::ScriptState s;
        ap::find_launch_site(s, w, 0.5f, 0.5f);
        benchmark::DoNotOptimize(s.stage);
    }
    state.counters["chunks"] = static_cast<double>(w.gen_water.size());
}
BENCHMARK(BM_ShoreSearchNoSite)->Unit(benchmark::kMillisecond);

// The floor: each of those chunks looked up once and its 1024 columns' generated floor read.
void BM_ShoreSearchNoSiteFloor(benchmark::State& state) {
    const auto w = open_sea(12);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& [pos, water] : w.gen_water) {
            const auto c = w.chunk_of(pos);
            if (!c || !c->gen_water) continue;
            for (const std::uint8_t b : c->gen_water->bottom) sum += b;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ShoreSearchNoSiteFloor)->Unit(benchmark::kMillisecond);

// The boat's launch-point search where no water lies within 24 m, run every tick until one is
// found: the own column and rings 1 to 24, 14 cells each.
void BM_LaunchPointNoWater(benchmark::State& state) {
    const auto w = autopilot_test::flat_world(2);
    for (auto _ : state) {
        const ap::ColumnOffset own[] = {{0, 0}};
        auto found = ap::water_surface_near(w, 8, 8, own, 32);
        for (std::int32_t n = 1; n <= 24 && !found; ++n) found = ap::water_surface_ring(w, 8, 8, n, 32);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LaunchPointNoWater)->Unit(benchmark::kMicrosecond);

// The floor: one chunk-map lookup for each of the same 2401 column visits.
void BM_LaunchPointNoWaterFloor(benchmark::State& state) {
    const auto w = autopilot_test::flat_world(2);
    const auto has = [&](std::int32_t x, std::int32_t z) {
        return static_cast<std::uint32_t>(w.levels.contains(voxel_core::chunk_pos_of({x, 32, z})));
    };
    for (auto _ : state) {
        std::uint32_t sum = has(8, 8);
        for (std::int32_t n = 1; n <= 24; ++n) {
            for (std::int32_t b = -n; b <= n; ++b) {
                sum += has(8 + b, 8 - n) + has(8 + b, 8 + n) + has(8 - n, 8 + b) + has(8 + n, 8 + b);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LaunchPointNoWaterFloor)->Unit(benchmark::kMicrosecond);

// The water scripts' search on terrain-v5 seed 42 round its spawn point: range 0 is the river
// script's (first river site up to 48 wide), 1 the drain script's at water-site slot 1 (the
// second good lake). Range 1 of the second argument empties world generation's per-thread memos
// before each search, as a client's first search meets them.
constexpr std::uint64_t V5_SEED = 42;
void BM_PickWaterSite(benchmark::State& state) {
    namespace wg = voxel_core::worldgen;
    const bool lake = state.range(0) == 1;
    const bool cold = state.range(1) == 1;
    const auto spawn = wg::find_spawn_point(V5_SEED, wg::WorldgenKind::TerrainV5);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            wg::river_memo_clear();
            wg::v5::pond_memo_clear();
            state.ResumeTiming();
        }
        ap::ScriptState s = ap::ScriptState::make(lake ? K::Drain : K::River, V5_SEED, lake ? 1 : 0);
        s.water.world_kind = wg::WorldgenKind::TerrainV5;
        benchmark::DoNotOptimize(ap::pick_water_site(s, {spawn.x, spawn.z}, {spawn.x, spawn.z}, 48, lake));
    }
    state.SetLabel(std::string(lake ? "second lake" : "first river") + (cold ? ", cold memos" : ""));
}
BENCHMARK(BM_PickWaterSite)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// What the script's tick pays while the lake search runs on a pool: the call that starts it and
// the polls until it ends (the wait between polls, the search itself, is not timed).
void BM_PickWaterSiteMainThreadShare(benchmark::State& state) {
    namespace wg = voxel_core::worldgen;
    engine::TaskPool pool("water-search", 1);
    const auto spawn = wg::find_spawn_point(V5_SEED, wg::WorldgenKind::TerrainV5);
    std::int64_t polls = 0;
    for (auto _ : state) {
        ap::ScriptState s = ap::ScriptState::make(K::Drain, V5_SEED, 1);
        s.water.world_kind = wg::WorldgenKind::TerrainV5;
        auto answer = ap::pick_water_site(s, {spawn.x, spawn.z}, {spawn.x, spawn.z}, 0, true, &pool);
        while (!answer) {
            state.PauseTiming();
            while (!s.water.running->is_finished()) std::this_thread::yield();
            state.ResumeTiming();
            answer = ap::pick_water_site(s, {spawn.x, spawn.z}, {spawn.x, spawn.z}, 0, true, &pool);
            ++polls;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.counters["polls"] = static_cast<double>(polls);
}
BENCHMARK(BM_PickWaterSiteMainThreadShare)->Unit(benchmark::kMicrosecond)->Iterations(8);

// The floor: the column samples of every ring point (16-block spacing) out to the ring the found
// site's column lies on, each ring side as one grid line, the least any ring search decides its
// points by.
void BM_PickWaterSiteFloor(benchmark::State& state) {
    namespace wg = voxel_core::worldgen;
    const bool lake = state.range(0) == 1;
    const auto spawn = wg::find_spawn_point(V5_SEED, wg::WorldgenKind::TerrainV5);
    ap::ScriptState s = ap::ScriptState::make(lake ? K::Drain : K::River, V5_SEED, lake ? 1 : 0);
    s.water.world_kind = wg::WorldgenKind::TerrainV5;
    if (ap::pick_water_site(s, {spawn.x, spawn.z}, {spawn.x, spawn.z}, 48, lake) != true) {
        state.SkipWithError("no site");
        return;
    }
    const auto target = *ap::water_site_target(s.water);
    const auto cx = static_cast<std::int32_t>(std::floor(spawn.x)), cz = static_cast<std::int32_t>(std::floor(spawn.z));
    const std::int32_t ring = (std::max(std::abs(target.x - cx), std::abs(target.z - cz)) + 15) / 16;
    constexpr auto V5 = wg::WorldgenKind::TerrainV5;
    std::int64_t points = 0;
    for (auto _ : state) {
        std::int64_t sum = wg::column_sample(V5_SEED, V5, cx, cz).height;
        points = 1;
        const auto add = [&](const std::vector<wg::ColumnSample>& line) {
            for (const auto& c : line) sum += c.height;
            points += static_cast<std::int64_t>(line.size());
        };
        for (std::int32_t r = 1; r <= ring; ++r) {
            add(wg::column_sample_grid(V5_SEED, V5, cx + 16 * r, cz + 16 * (1 - r), 1, 2 * r, 16));
            add(wg::column_sample_grid(V5_SEED, V5, cx + 16 * (r - 1), cz + 16 * r, 2 * r, 1, -16));
            add(wg::column_sample_grid(V5_SEED, V5, cx - 16 * r, cz + 16 * (r - 1), 1, 2 * r, -16));
            add(wg::column_sample_grid(V5_SEED, V5, cx + 16 * (1 - r), cz - 16 * r, 2 * r, 1, 16));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["points"] = static_cast<double>(points);
    state.SetLabel(lake ? "second lake" : "first river");
}
BENCHMARK(BM_PickWaterSiteFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The relocation of the world profile's slots on terrain-v5 seed 42 round its spawn point: range
// 0 is slot 3 (demolish, the second tree site along the shore site's candidates), 1 slot 6 (the
// sea, the shore site itself). Range 1 of the second argument empties world generation's
// per-thread memos before each search, as a client's first search meets them.
void BM_RelocateScriptStart(benchmark::State& state) {
    namespace wg = voxel_core::worldgen;
    const bool sea = state.range(0) == 1;
    const bool cold = state.range(1) == 1;
    const auto spawn = wg::find_spawn_point(V5_SEED, wg::WorldgenKind::TerrainV5);
    const ap::Vec3 at{spawn.x, 70.0f, spawn.z};
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            wg::river_memo_clear();
            wg::v5::pond_memo_clear();
            state.ResumeTiming();
        }
        ap::ScriptState s = ap::ScriptState::make(K::World, V5_SEED, sea ? 6 : 3);
        benchmark::DoNotOptimize(ap::relocate_script_start(s, "terrain-v5", at));
        if (!s.travel_pending) {
            state.SkipWithError("no relocation");
            return;
        }
    }
    // The block's columns it sampled, and the chunk columns whose feature plans it built.
    ap::ColumnProbeCache cache(V5_SEED, wg::WorldgenKind::TerrainV5);
    (void)ap::find_shore_site(cache, {static_cast<std::int32_t>(std::floor(spawn.x)), static_cast<std::int32_t>(std::floor(spawn.z))});
    state.counters["block_samples"] = static_cast<double>(cache.samples_taken());
    state.counters["feature_plans"] = static_cast<double>(cache.feature_columns_built());
    state.SetLabel(std::string(sea ? "sea slot" : "demolish slot") + (cold ? ", cold memos" : ""));
}
BENCHMARK(BM_RelocateScriptStart)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// What the script's tick pays while the relocation runs on a pool: the call that starts it and
// the poll that takes its answer (the wait between them, the search itself, is not timed).
void BM_RelocateMainThreadShare(benchmark::State& state) {
    namespace wg = voxel_core::worldgen;
    engine::TaskPool pool("relocation", 1);
    const auto spawn = wg::find_spawn_point(V5_SEED, wg::WorldgenKind::TerrainV5);
    const ap::Vec3 at{spawn.x, 70.0f, spawn.z};
    for (auto _ : state) {
        ap::ScriptState s = ap::ScriptState::make(K::World, V5_SEED, 3);
        bool settled = ap::relocate_script_start(s, "terrain-v5", at, &pool);
        while (!settled) {
            state.PauseTiming();
            while (!s.relocation->is_finished()) std::this_thread::yield();
            state.ResumeTiming();
            settled = ap::relocate_script_start(s, "terrain-v5", at, &pool);
        }
        benchmark::DoNotOptimize(s.travel_target);
    }
}
BENCHMARK(BM_RelocateMainThreadShare)->Unit(benchmark::kMicrosecond)->Iterations(8);

// The floor: the ring points' samples as the search takes them, up to the first one of dry ground
// of 61 or less, and the 35 x 35 grid round that point: the least the search decides its points and
// its block by, without a test on any column.
void BM_RelocateScriptStartFloor(benchmark::State& state) {
    namespace wg = voxel_core::worldgen;
    constexpr auto V5 = wg::WorldgenKind::TerrainV5;
    const auto spawn = wg::find_spawn_point(V5_SEED, V5);
    const auto cx = static_cast<std::int32_t>(std::floor(spawn.x)), cz = static_cast<std::int32_t>(std::floor(spawn.z));
    std::int64_t points = 0;
    for (auto _ : state) {
        ap::RingSamples ring(V5_SEED, V5, cx, cz, ap::SHORE_SPACING, ap::SHORE_LIMIT_SQ);
        std::int64_t sum = 0;
        points = 0;
        std::int32_t px = cx, pz = cz;
        wg::ring_walk(0, ap::SHORE_LAST_RING, ap::SHORE_SPACING, ap::SHORE_LIMIT_SQ, [&](std::int32_t dx, std::int32_t dz) {
            const wg::ColumnSample& c = ring.at(dx, dz);
            sum += c.height;
            ++points;
            px = cx + dx;
            pz = cz + dz;
            return c.height <= ap::SHORE_MAX_HEIGHT && c.has_water == 0;
        });
        for (const auto& c : wg::column_sample_grid(V5_SEED, V5, px - 17, pz - 17, 35, 35, 1)) sum += c.height;
        points += 35 * 35;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_RelocateScriptStartFloor)->Unit(benchmark::kMillisecond);

// The search's worst case, no shore within 4000 blocks: the samples of every ring point within
// the limit (about 196,000), as the search takes them, with nothing accepted.
void BM_RelocationAllRingPoints(benchmark::State& state) {
    namespace wg = voxel_core::worldgen;
    const auto spawn = wg::find_spawn_point(V5_SEED, wg::WorldgenKind::TerrainV5);
    const auto cx = static_cast<std::int32_t>(std::floor(spawn.x)), cz = static_cast<std::int32_t>(std::floor(spawn.z));
    std::int64_t points = 0;
    for (auto _ : state) {
        ap::RingSamples ring(V5_SEED, wg::WorldgenKind::TerrainV5, cx, cz, ap::SHORE_SPACING, ap::SHORE_LIMIT_SQ);
        std::int64_t sum = 0;
        points = 0;
        wg::ring_walk(0, ap::SHORE_LAST_RING, ap::SHORE_SPACING, ap::SHORE_LIMIT_SQ, [&](std::int32_t dx, std::int32_t dz) {
            sum += ring.at(dx, dz).height;
            ++points;
            return false;
        });
        benchmark::DoNotOptimize(sum);
    }
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_RelocationAllRingPoints)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
