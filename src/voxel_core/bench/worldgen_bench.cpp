/*
 * Times world generation with Google Benchmark: whole chunk columns, single column plans, a height
 * lookup, the spawn search and river tables. The column benchmarks generate eight stacked chunks
 * per iteration and count them as items, and those that share a plan make a new plan cell for each
 * iteration. Seeds are fixed and the coordinates follow a fixed sequence, so two runs do the same
 * work in the same order.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/hydro.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/spawn.hpp"
#include "voxel_core/worldgen/v3.hpp"

namespace {

namespace vw = voxel_core::worldgen;

// One chunk column of chunk layers -2..5 per iteration; items are chunks, so the rate is chunks per second.
void BM_WorldgenChunks(benchmark::State& state) {
    // The benchmark argument is cast straight to the kind, so the registered range must stay
    // within the kinds that exist; DenseRange(0, 6) gives seven runs, for values 0 to 6.
    const auto kind = static_cast<vw::WorldgenKind>(state.range(0));
    std::int32_t cx = 0;
    for (auto _ : state) {
        for (std::int32_t cy = -2; cy <= 5; ++cy) {
            // The minus applies before the division, which truncates toward zero, so cx 0 to 5
            // gives z 0, 0, -1, -1, -2, -2.
            benchmark::DoNotOptimize(vw::generate_chunk(0x1234, kind, {cx, cy, -cx / 2}));
        }
        ++cx;
    }
    // The 8 must match the number of layers in the loop above, or the reported rate is off.
    state.SetItemsProcessed(state.iterations() * 8);
    state.SetLabel(std::string(vw::worldgen_kind_name(kind)));
}
BENCHMARK(BM_WorldgenChunks)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// The chunk task with a shared plan: one plan serves the eight chunks of its column.
void BM_WorldgenChunkTaskSharedPlan(benchmark::State& state) {
    std::int32_t cx = 0;
    for (auto _ : state) {
        // The cell belongs to one column, so it is made anew before cx moves on.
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
        // Samples lie five blocks apart in x and follow a slanted line: (0, 0), (5, 1), (10, 3).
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

// The terrain-v4 chunk task with its generated water, one plan cell per chunk column, over chunk
// columns along the rivers of the seed (items are chunks).
void BM_WorldgenChunkWithWaterV4(benchmark::State& state) {
    const std::uint64_t seed = 1;
    std::vector<std::pair<std::int32_t, std::int32_t>> columns;
    // Runs before the timed loop. Each cell that has a valley gives four columns, at 1/8, 3/8, 5/8
    // and 7/8 of the way from a to b, and the shift by 5 turns blocks into chunks. With a_x 0 and
    // b_x 800 the chunk x values are 3, 9, 15 and 21.
    for (std::int32_t cz = -4; cz < 4; ++cz)
        for (std::int32_t cx = -4; cx < 4; ++cx)
            if (auto s = vw::valley_cached(false, seed, cx, cz))
                for (std::int32_t k = 1; k <= 7; k += 2)
                    columns.emplace_back((s->a_x + (s->b_x - s->a_x) * k / 8) >> 5, (s->a_z + (s->b_z - s->a_z) * k / 8) >> 5);
    std::size_t i = 0;
    for (auto _ : state) {
        // The remainder wraps the index, so a long run visits the same columns again in the same
        // order.
        const auto [cx, cz] = columns[i++ % columns.size()];
        auto cell = std::make_shared<vw::PlanCell>();
        for (std::int32_t cy = -2; cy <= 5; ++cy) {
            benchmark::DoNotOptimize(vw::generate_chunk_with_water(seed, vw::WorldgenKind::TerrainV4, {cx, cy, cz}, true, cell));
        }
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_WorldgenChunkWithWaterV4)->Unit(benchmark::kMillisecond);

// One request for the volume tables of ten consecutive reaches of a terrain-v4 river.
void BM_ReachVolumeTables10(benchmark::State& state) {
    const std::uint64_t seed = 1;
    std::vector<vw::ReachId> reaches;
    // Each loop tests the size, so collecting stops at exactly ten. The reach count rounds up: a
    // len of 100 gives 131 / 32 = 4 reaches, p 0 to 3.
    for (std::int32_t cz = -4; cz < 4 && reaches.size() < 10; ++cz)
        for (std::int32_t cx = -4; cx < 4 && reaches.size() < 10; ++cx)
            if (auto s = vw::valley_cached(false, seed, cx, cz))
                for (std::int64_t p = 0; p < (s->len + 31) / 32 && reaches.size() < 10; ++p)
                    reaches.push_back({cx, cz, static_cast<std::uint16_t>(p)});
    for (auto _ : state) benchmark::DoNotOptimize(vw::reach_volume_tables(seed, vw::WorldgenKind::TerrainV4, reaches));
    // Shows the real count, since the search area may yield fewer than ten.
    state.SetLabel(std::to_string(reaches.size()) + " reaches");
}
BENCHMARK(BM_ReachVolumeTables10)->Unit(benchmark::kMillisecond);

void BM_PlanV4Column(benchmark::State& state) {
    std::int32_t cx = 0;
    for (auto _ : state) {
        // Uses the seed and columns of BM_PlanV3Column, so the two times can be compared.
        benchmark::DoNotOptimize(vw::plan_column(0x1234, vw::WorldgenKind::TerrainV4, cx, 3 - cx));
        ++cx;
    }
}
BENCHMARK(BM_PlanV4Column)->Unit(benchmark::kMillisecond);

}  // namespace
