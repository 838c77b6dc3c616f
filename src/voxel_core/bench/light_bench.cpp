/*
 * Times the block light and sky light floods on generated terrain, several of them beside an
 * earlier flood given the same input, and block light asked for at single points. LitBlock and
 * SkyColumn build chunks with their neighbours, and TerrainLight adds column tops to a LitBlock so
 * that both floods can run on one chunk. Worlds, scratch and output buffers are made before the
 * timed loop, which leaves little but the light calls in the figure. The worlds hold raw pointers
 * into themselves or give them out, so they must stay in place until the loop ends.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <tuple>

#include "voxel_core/light/block_light.hpp"
#include "voxel_core/tests/block_flood_by_counts.hpp"
#include "voxel_core/tests/mesh_bench_chunks.hpp"

namespace {

using namespace voxel_core::light;
using namespace voxel_core::testing;

// A surface chunk with `emitters` lights among 26 terrain neighbours.
struct LitBlock {
    // Keeps the chunks alive beside the views taken from them. nb points into views, so a copied
    // LitBlock would still point at the views of its source.
    std::array<std::shared_ptr<TestChunk>, 27> chunks;
    std::array<ChunkView, 27> views{};
    Neighbours26 nb{};

    explicit LitBlock(unsigned emitters) {
        for (int n = 0; n < 27; ++n) {
            // n counts x fastest, then y, then z, so 13 is the centre: n = 14 gives dx = 1, dy =
            // 0, dz = 0.
            const int dx = n % 3 - 1, dy = (n / 3) % 3 - 1, dz = n / 9 - 1;
            auto ids = terrain_ids(dx, dz, 16, dy);
            if (n == 13) place_emitters(ids, emitters, 99);
            chunks[n] = make_chunk(ids);
            views[n] = chunks[n]->view();
            // The 26 slots leave out the centre, so later chunks move down by one: n = 12 goes to
            // slot 12, n = 14 to slot 13.
            if (n != 13) nb[n > 13 ? n - 1 : n] = &views[n];
        }
    }
};

void BM_BlockLightFlood(benchmark::State& state) {
    LitBlock b(static_cast<unsigned>(state.range(0)));
    auto scratch = std::make_unique<LightFloodScratch>();
    // One value for each of the 32 * 32 * 32 cells. The span below states this length itself
    // without asking the vector, so the two must agree.
    std::vector<std::uint16_t> out(32768);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            flood_chunk_block_light(b.views[13], b.nb, *scratch, std::span<std::uint16_t, 32768>(out.data(), 32768)));
    }
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockLightFlood)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

// Beside it, the same chunks by the first flood, which counts every lit cell at every level.
void BM_BlockLightFloodByCounts(benchmark::State& state) {
    LitBlock b(static_cast<unsigned>(state.range(0)));
    auto scratch = std::make_unique<LightFloodScratch>();
    std::vector<std::uint16_t> out(32768);
    for (auto _ : state) {
        benchmark::DoNotOptimize(flood_chunk_block_light_by_counts(b.views[13], b.nb, *scratch,
                                                                   std::span<std::uint16_t, 32768>(out.data(), 32768)));
    }
}
BENCHMARK(BM_BlockLightFloodByCounts)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

#include "voxel_core/light/point_light.hpp"
#include "voxel_core/light/sky_light.hpp"
#include "voxel_core/tests/sky_flood_by_passes.hpp"

namespace {

// Eight layers (-2..5) of a terrain column and their neighbours, surface near world y 16.
struct SkyColumn {
    std::map<std::tuple<int, int, int>, std::shared_ptr<TestChunk>> chunks;
    // Map entries stay in place as others are added, so the pointers that neighbours() returns
    // hold for as long as the SkyColumn does.
    std::map<std::tuple<int, int, int>, ChunkView> views;
    std::array<ColumnTopTable, 9> tables{};

    SkyColumn() {
        for (int cz = -1; cz <= 1; ++cz)
            for (int cx = -1; cx <= 1; ++cx) {
                // One layer beyond the lit range at each end, because a neighbour set reaches cy -
                // 1 and cy + 1. Layer -3 is filled with id 1 and layer 6 with id 0.
                for (int cy = -3; cy <= 6; ++cy) {
                    auto c = make_chunk(cy < -2 ? std::vector<std::uint16_t>(32768, 1)
                                                : cy > 5 ? std::vector<std::uint16_t>(32768, 0)
                                                         : terrain_ids(cx, cz, 16, cy));
                    // The view has to be taken before c is moved into the map, since the move
                    // leaves c null.
                    views[{cx, cy, cz}] = c->view();
                    chunks[{cx, cy, cz}] = std::move(c);
                }
                // Tables run x fastest, then z: (-1, -1) is 0, the centre 4 and (1, 1) 8.
                auto& t = tables[static_cast<std::size_t>(4 + cx + 3 * cz)];
                const auto ids = terrain_ids(cx, cz, 16, 0);
                for (int z = 0; z < 32; ++z)
                    for (int x = 0; x < 32; ++x) {
                        // One above the highest cell whose id is not 0, as the last hit of the
                        // upward scan wins: a highest cell at y = 15 gives 16. Only layer 0 is
                        // searched, so tops lie in 0..32, with 0 for an empty column.
                        int top = 0;
                        for (int y = 0; y < 32; ++y)
                            if (ids[cell(x, y, z)] != 0) top = y + 1;
                        t[static_cast<std::size_t>(z * 32 + x)] = static_cast<std::int16_t>(top);
                    }
            }
    }
    // Fills the slots in LitBlock's order. cy must be in -2..5: for 6 it would look up layer 7,
    // which the map lacks, and at() would throw.
    Neighbours26 neighbours(int cy) const {
        Neighbours26 nb{};
        for (int n = 0; n < 27; ++n) {
            if (n == 13) continue;
            const int dx = n % 3 - 1, dy = (n / 3) % 3 - 1, dz = n / 9 - 1;
            nb[n > 13 ? n - 1 : n] = &views.at({dx, cy + dy, dz});
        }
        return nb;
    }
};

void BM_SkyLightColumn(benchmark::State& state) {
    SkyColumn col;
    TopTables9 tops{};
    for (int i = 0; i < 9; ++i) tops[i] = &col.tables[i];
    std::array<Neighbours26, 8> nbs;
    // Gathered ahead, layer -2 in slot 0 up to layer 5 in slot 7, to keep 26 map lookups per layer
    // out of the timing.
    for (int cy = -2; cy <= 5; ++cy) nbs[cy + 2] = col.neighbours(cy);
    auto scratch = std::make_unique<SkyFloodScratch>();
    std::vector<std::uint8_t> page(16384);
    for (auto _ : state) {
        // The layers share one page, so DoNotOptimize follows each call to keep the compiler from
        // dropping writes that the next layer replaces.
        for (int cy = -2; cy <= 5; ++cy) {
            sky_light_columns(cy, col.views.at({0, cy, 0}), nbs[cy + 2], tops, *scratch,
                              std::span<std::uint8_t, 16384>(page.data(), 16384));
            benchmark::DoNotOptimize(page.data());
        }
    }
    // An iteration here is a column of eight chunks, so this rate is not directly comparable with
    // chunks_per_s.
    state.counters["columns_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkyLightColumn)->Unit(benchmark::kMicrosecond);

// One flooded (non-uniform) chunk: the surface layer.
void BM_SkyLightSurfaceChunk(benchmark::State& state) {
    SkyColumn col;
    TopTables9 tops{};
    for (int i = 0; i < 9; ++i) tops[i] = &col.tables[i];
    const auto nb = col.neighbours(0);
    auto scratch = std::make_unique<SkyFloodScratch>();
    std::vector<std::uint8_t> page(16384);
    for (auto _ : state) {
        sky_light_columns(0, col.views.at({0, 0, 0}), nb, tops, *scratch, std::span<std::uint8_t, 16384>(page.data(), 16384));
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkyLightSurfaceChunk)->Unit(benchmark::kMicrosecond);

// Beside it, the same chunk by the first flood: fifteen passes over the whole window.
void BM_SkyLightSurfaceChunkByPasses(benchmark::State& state) {
    SkyColumn col;
    TopTables9 tops{};
    for (int i = 0; i < 9; ++i) tops[i] = &col.tables[i];
    const auto nb = col.neighbours(0);
    auto scratch = std::make_unique<SkyFloodScratch>();
    std::vector<std::uint8_t> page(16384);
    for (auto _ : state) {
        sky_light_columns_by_passes(0, col.views.at({0, 0, 0}), nb, tops, *scratch,
                                    std::span<std::uint8_t, 16384>(page.data(), 16384));
        benchmark::DoNotOptimize(page.data());
    }
}
BENCHMARK(BM_SkyLightSurfaceChunkByPasses)->Unit(benchmark::kMicrosecond);

// Both lights of one terrain chunk from scratch: the surface chunk of LitBlock (arg: the
// emitters in it) under the sky of a terrain column whose tops are those of its ground.
struct TerrainLight {
    LitBlock block;
    std::array<ColumnTopTable, 9> tables{};
    TopTables9 tops{};
    explicit TerrainLight(unsigned emitters) : block(emitters) {
        for (int i = 0; i < 9; ++i) {
            // The same terrain_ids call LitBlock makes for its middle layer, with i = 4 as the
            // centre column. Emitters go into LitBlock's own ids and so do not count towards these
            // tops.
            const auto ids = terrain_ids(i % 3 - 1, i / 3 - 1, 16, 0);
            for (int z = 0; z < 32; ++z)
                for (int x = 0; x < 32; ++x) {
                    int top = 0;
                    for (int y = 0; y < 32; ++y)
                        if (ids[cell(x, y, z)] != 0) top = y + 1;
                    tables[static_cast<std::size_t>(i)][static_cast<std::size_t>(z * 32 + x)] = static_cast<std::int16_t>(top);
                }
            tops[static_cast<std::size_t>(i)] = &tables[static_cast<std::size_t>(i)];
        }
    }
};

void BM_FullLightTerrainChunk(benchmark::State& state) {
    TerrainLight t(static_cast<unsigned>(state.range(0)));
    auto block = std::make_unique<LightFloodScratch>();
    auto sky = std::make_unique<SkyFloodScratch>();
    std::vector<std::uint16_t> out(32768);
    std::vector<std::uint8_t> page(16384);
    for (auto _ : state) {
        benchmark::DoNotOptimize(flood_chunk_block_light(t.block.views[13], t.block.nb, *block,
                                                         std::span<std::uint16_t, 32768>(out.data(), 32768)));
        // Layer 0, because LitBlock builds its centre chunk with dy = 0 and the tops were measured
        // in that layer.
        sky_light_columns(0, t.block.views[13], t.block.nb, t.tops, *sky, std::span<std::uint8_t, 16384>(page.data(), 16384));
        benchmark::DoNotOptimize(page.data());
    }
}
BENCHMARK(BM_FullLightTerrainChunk)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

// Beside it, the same chunk by the first floods.
void BM_FullLightTerrainChunkFirstFloods(benchmark::State& state) {
    TerrainLight t(static_cast<unsigned>(state.range(0)));
    auto block = std::make_unique<LightFloodScratch>();
    auto sky = std::make_unique<SkyFloodScratch>();
    std::vector<std::uint16_t> out(32768);
    std::vector<std::uint8_t> page(16384);
    for (auto _ : state) {
        benchmark::DoNotOptimize(flood_chunk_block_light_by_counts(t.block.views[13], t.block.nb, *block,
                                                                   std::span<std::uint16_t, 32768>(out.data(), 32768)));
        sky_light_columns_by_passes(0, t.block.views[13], t.block.nb, t.tops, *sky,
                                    std::span<std::uint8_t, 16384>(page.data(), 16384));
        benchmark::DoNotOptimize(page.data());
    }
}
BENCHMARK(BM_FullLightTerrainChunkFirstFloods)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_BlockLightPointQuery(benchmark::State& state) {
    LitBlock b(64);
    auto scratch = std::make_unique<LightFloodScratch>();
    // Finds a chunk's view by LitBlock's numbering, so (0, 0, 0) gives 1 + 3 + 9 = 13, the centre;
    // outside the 3 by 3 by 3 block it returns null.
    auto lookup = [&](voxel_core::ChunkPos c) -> const ChunkView* {
        const int cx = c.x, cy = c.y, cz = c.z;
        if (cx < -1 || cx > 1 || cy < -1 || cy > 1 || cz < -1 || cz > 1) return nullptr;
        return &b.views[static_cast<std::size_t>((cx + 1) + 3 * (cy + 1) + 9 * (cz + 1))];
    };
    // The fixed seed gives the same 256 points in each run, drawn here so that the generator is
    // not timed. Coordinates are 0..31, which keeps the points in the centre chunk.
    std::mt19937_64 rng(3);
    std::vector<std::array<int, 3>> points(256);
    for (auto& p : points) p = {int(rng() % 32), int(rng() % 32), int(rng() % 32)};
    std::size_t i = 0;
    const bool with_neighbours = state.range(0) != 0;
    for (auto _ : state) {
        // The mask wraps the index because 256 is a power of two: i = 256 reads point 0 again.
        const auto& p = points[i++ & 255];
        benchmark::DoNotOptimize(block_light_at_point(lookup, p[0], p[1], p[2], with_neighbours, *scratch));
    }
    state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockLightPointQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
