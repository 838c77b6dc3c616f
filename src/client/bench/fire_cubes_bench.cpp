// The fire cubes' frame after the clusters were grouped anew over 2,000 burning cells in 64
// chunks, none of them changed: every chunk is gathered, hashed and costed again and none is
// queued. Beside it the floor, FNV-1a 64 over the bytes of the same cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <tuple>

#include "base/hash.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/visuals/light_clock.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"

namespace {

using namespace client::fire;

// 2,000 burning cells over a 4 x 4 x 4 block of chunks, 31 or 32 in each.
BurningCells cells_in_64_chunks() {
    BurningCells cells;
    for (std::int32_t c = 0; c < 64; ++c) {
        std::vector<FlameCell> scan;
        const std::int32_t n = c < 16 ? 32 : 31;
        for (std::int32_t i = 0; i < n; ++i) {
            FlameCell f;
            f.x = i;
            f.y = 2 + (i % 3);
            f.z = (i * 7) % 32;
            f.fuel = 1;
            scan.push_back(f);
        }
        std::sort(scan.begin(), scan.end(), [](const FlameCell& a, const FlameCell& b) {
            return std::tie(a.y, a.z, a.x) < std::tie(b.y, b.z, b.x);
        });
        cells.replace_chunk_cells({c % 4, (c / 4) % 4, c / 16}, scan, 0.0f);
    }
    return cells;
}

struct CubeBenchWorld {
    engine::App app;
    engine::World& w = app.world();

    CubeBenchWorld() {
        app.add_plugin(engine::MinimalPlugins{{1, 1, 1}});
        w.insert_resource(FireCubes{});
        w.insert_resource(FlameMeshing{});
        w.insert_resource(cells_in_64_chunks());
        w.insert_resource(FireQuality{});
        w.insert_resource(FireStats{});
        w.insert_resource(Ready{});
        w.insert_resource(client::visuals::LightClock::pinned(10.0f));
        FireClusters clusters;
        std::vector<ChunkPos> all;
        for (const auto& [p, _] : w.resource<BurningCells>().chunks) all.push_back(p);
        build_fire_clusters(clusters, w.resource<BurningCells>(), all, 0.0f, {});
        w.insert_resource(std::move(clusters));
        // Every chunk held and built: what is left of a frame is the rescan of the regrouping.
        w.resource_mut<FlameMeshing>().changed = all;
        FireJobShare share;
        share.torch_jobs = FIRE_JOB_LIMIT;
        w.insert_resource(share);
        update_fire_cubes(w);
        FireCubes& fc = w.resource_mut<FireCubes>();
        fc.queue.clear();
        fc.queued.clear();
        fc.wanted.clear();
    }
};

void BM_FireCubesRegroupedFrame(benchmark::State& state) {
    CubeBenchWorld b;
    for (auto _ : state) {
        ++b.w.resource_mut<FireClusters>().generation;
        update_fire_cubes(b.w);
    }
    const FireCubes& fc = b.w.resource<FireCubes>();
    state.counters["chunks"] = static_cast<double>(fc.chunks.size());
    state.counters["queued"] = static_cast<double>(fc.queue.size());
}
BENCHMARK(BM_FireCubesRegroupedFrame)->Unit(benchmark::kMicrosecond);

void BM_FireCubesRegroupedFrameFloor(benchmark::State& state) {
    const BurningCells cells = cells_in_64_chunks();
    for (auto _ : state) {
        std::uint64_t h = base::FNV1A64_OFFSET;
        for (const auto& [_, list] : cells.chunks)
            h = base::fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size() * sizeof(BurningCell)), h);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_FireCubesRegroupedFrameFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
