#include <benchmark/benchmark.h>

#include <cstdint>

#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/v3.hpp"

namespace {

namespace vw = voxel_core::worldgen;

// One chunk column of chunk layers -2..5 per iteration; items are chunks, so the rate is chunks per second.
void BM_WorldgenChunks(benchmark::State& state) {
    const auto kind = static_cast<vw::WorldgenKind>(state.range(0));
    std::int32_t cx = 0;
    for (auto _ : state) {
        for (std::int32_t cy = -2; cy <= 5; ++cy) {
            benchmark::DoNotOptimize(vw::generate_chunk(0x1234, kind, {cx, cy, -cx / 2}));
        }
        ++cx;
    }
    state.SetItemsProcessed(state.iterations() * 8);
    state.SetLabel(std::string(vw::worldgen_kind_name(kind)));
}
BENCHMARK(BM_WorldgenChunks)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The chunk task with a shared plan: one plan serves the eight chunks of its column.
void BM_WorldgenChunkTaskSharedPlan(benchmark::State& state) {
    std::int32_t cx = 0;
    for (auto _ : state) {
        auto cell = std::make_shared<vw::PlanCell>();
        for (std::int32_t cy = -2; cy <= 5; ++cy) {
            benchmark::DoNotOptimize(vw::generate_chunk_with_water(0x1234, vw::WorldgenKind::TerrainV3, {cx, cy, 7}, false, cell));
        }
        ++cx;
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_WorldgenChunkTaskSharedPlan)->Unit(benchmark::kMillisecond);

void BM_PlanV3Column(benchmark::State& state) {
    std::int32_t cx = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vw::plan_v3_column(0x1234, cx, 3 - cx));
        ++cx;
    }
}
BENCHMARK(BM_PlanV3Column)->Unit(benchmark::kMillisecond);

void BM_V3ColumnHeight(benchmark::State& state) {
    std::int32_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vw::v3_column_height(0x1234, x, x / 3));
        x += 5;
    }
}
BENCHMARK(BM_V3ColumnHeight);

// Five seeds per iteration.
void BM_FindSpawnPointV3(benchmark::State& state) {
    for (auto _ : state) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            benchmark::DoNotOptimize(vw::find_spawn_point(seed, vw::WorldgenKind::TerrainV3));
        }
    }
}
BENCHMARK(BM_FindSpawnPointV3)->Unit(benchmark::kMillisecond);

}  // namespace
