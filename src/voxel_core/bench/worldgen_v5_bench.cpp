#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/v5_column_plan.hpp"

namespace {

namespace vw = voxel_core::worldgen;

// The terrain-v5 chunk task of every layer of one chunk column, sharing one plan cell.
void chunk_column_v5(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    auto cell = std::make_shared<vw::PlanCell>();
    for (std::int32_t cy = -2; cy <= 5; ++cy) {
        benchmark::DoNotOptimize(vw::generate_chunk_with_water(seed, vw::WorldgenKind::TerrainV5, {cx, cy, cz}, true, cell));
    }
}

// One core: a chunk column per iteration; items are chunks, so the rate is chunks per second.
void BM_WorldgenChunksV5OneCore(benchmark::State& state) {
    std::int32_t cx = 0;
    for (auto _ : state) {
        chunk_column_v5(0x1234, cx, -cx / 2);
        ++cx;
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_WorldgenChunksV5OneCore)->Unit(benchmark::kMillisecond);

// Every hardware thread plans and fills its own chunk columns of a 16 x 16 area per iteration.
void BM_WorldgenChunksV5AllCores(benchmark::State& state) {
    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    std::int32_t base = 0;
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (int i = next++; i < 256; i = next++) chunk_column_v5(0x1234, base + i % 16, i / 16);
            });
        }
        for (auto& th : pool) th.join();
        base += 16;
    }
    state.SetItemsProcessed(state.iterations() * 256 * 8);
    state.SetLabel(std::to_string(threads) + " threads");
}
BENCHMARK(BM_WorldgenChunksV5AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlanV5Column(benchmark::State& state) {
    std::int32_t cx = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vw::v5::plan_v5_column(0x1234, cx, 3 - cx));
        ++cx;
    }
}
BENCHMARK(BM_PlanV5Column)->Unit(benchmark::kMillisecond);

// Five seeds per iteration.
void BM_FindSpawnPointV5(benchmark::State& state) {
    for (auto _ : state) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            benchmark::DoNotOptimize(vw::find_spawn_point(seed, vw::WorldgenKind::TerrainV5));
        }
    }
}
BENCHMARK(BM_FindSpawnPointV5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
