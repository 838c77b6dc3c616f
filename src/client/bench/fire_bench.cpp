// The fire's CPU work: a 2,000-cell cluster rebuild (beside a std::sort of its bin keys), the
// flame cube build of 100 cells at full tier, into fresh, into reused and, as a chunk's first
// build, into warm spare buffers (beside a memcpy of its output's bytes), the ember slot evaluator and the
// flame scan of a chunk with 100 fire cells, the burn rescan of that chunk (first and steady) and
// the blast slot evaluator; the heat haze's frame with no fire near the camera (beside a bare
// SipHash of the camera chunk, the least a frame does) and with eight steady cards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "base/hash.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/fire/burnt_marks.hpp"
#include "client/fire/bursts.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/fire/haze.hpp"
#include "client/fire/slots.hpp"
#include "client/render/draw.hpp"
#include "client/tests/haze_world.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "voxel_core/blocks.hpp"

namespace {

using namespace client::fire;

// 2,000 burning cells over 64 chunks: a 4 x 4 x 4 chunk block, a ring of cells in each.
BurningCells two_thousand_cells() {
    BurningCells cells;
    for (std::int32_t c = 0; c < 64; ++c) {
        const ChunkPos p{c % 4, (c / 4) % 4, c / 16};
        std::vector<FlameCell> scan;
        const std::int32_t n = c < 16 ? 32 : 31;  // 16 x 32 + 48 x 31 = 2000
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
        cells.replace_chunk_cells(p, scan, 0.0f);
    }
    return cells;
}

void BM_FireClusterRebuild2000(benchmark::State& state) {
    BurningCells cells = two_thousand_cells();
    std::vector<ChunkPos> changed = cells.changed;
    // A steady fire rebuilt in full: every chunk changed, the cluster state kept between frames.
    FireClusters clusters;
    build_fire_clusters(clusters, cells, changed, 1.0f, {});
    for (auto _ : state) {
        build_fire_clusters(clusters, cells, changed, 1.0f, {});
        benchmark::DoNotOptimize(clusters.clusters.data());
    }
    state.counters["bins"] = static_cast<double>(clusters.flat.size());
    state.counters["clusters"] = static_cast<double>(clusters.clusters.size());
}
BENCHMARK(BM_FireClusterRebuild2000);

void BM_FireClusterSortBinKeysFloor(benchmark::State& state) {
    BurningCells cells = two_thousand_cells();
    std::vector<std::uint64_t> keys;
    for (const auto& [p, list] : cells.chunks)
        for (const BurningCell& c : list) keys.push_back(bin_key(bin_of({p.x * 32 + c.x, p.y * 32 + c.y, p.z * 32 + c.z})));
    for (auto _ : state) {
        std::vector<std::uint64_t> k = keys;
        std::sort(k.begin(), k.end());
        benchmark::DoNotOptimize(k.data());
    }
}
BENCHMARK(BM_FireClusterSortBinKeysFloor);

std::vector<FlameCubeCell> hundred_cells() {
    std::vector<FlameCubeCell> cells;
    for (std::int32_t i = 0; i < 100; ++i) {
        FlameCubeCell c;
        c.x = i % 10;
        c.z = i / 10;
        c.y = 4;
        c.anchor = glm::vec3(float(c.x) + 0.5f, 4.0f, float(c.z) + 0.5f);
        c.seed = static_cast<std::uint32_t>(i) * 2654435761u;
        c.burnout = INFINITY;
        c.cls = 11;
        c.fuel = 1;
        c.flags = FLAME_STEADY;
        cells.push_back(c);
    }
    return cells;
}

void BM_BuildFlameCubes100(benchmark::State& state) {
    const auto cells = hundred_cells();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        FlameCubeBuild b = build_flame_cubes(cells, {0, 1.0f, true, true});
        bytes = b.bytes;
        benchmark::DoNotOptimize(b.mesh);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildFlameCubes100);

// The same build into the buffers of the last one: the builder's own work, with no fresh pages.
void BM_BuildFlameCubes100Reused(benchmark::State& state) {
    const auto cells = hundred_cells();
    FlameCubeBuild b;
    build_flame_cubes_into(cells, {0, 1.0f, true, true}, b);
    for (auto _ : state) {
        build_flame_cubes_into(cells, {0, 1.0f, true, true}, b);
        benchmark::DoNotOptimize(b.mesh->vertices.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(b.bytes);
}
BENCHMARK(BM_BuildFlameCubes100Reused);

// A chunk's first build as the game runs it: into one of the warm spares. Its mesh then goes to
// the renderer, so each build takes another spare; the spares are warmed again, and the used
// builds freed, off the clock (the game warms them on job slots no build wants), one job
// limit's worth at a time.
void BM_BuildFlameCubes100FirstBuild(benchmark::State& state) {
    const auto cells = hundred_cells();
    std::vector<FlameCubeBuild> pool, used;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (pool.empty()) {
            state.PauseTiming();
            used.clear();
            pool = warm_flame_builds();
            state.ResumeTiming();
        }
        FlameCubeBuild b = std::move(pool.back());
        pool.pop_back();
        build_flame_cubes_into(cells, {0, 1.0f, true, true}, b);
        bytes = b.bytes;
        benchmark::DoNotOptimize(b.mesh->vertices.data());
        benchmark::ClobberMemory();
        used.push_back(std::move(b));
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildFlameCubes100FirstBuild);

void BM_BuildFlameCubes100MemcpyFloor(benchmark::State& state) {
    const FlameCubeBuild b = build_flame_cubes(hundred_cells(), {0, 1.0f, true, true});
    std::vector<std::uint8_t> from(b.bytes, 1), to(b.bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildFlameCubes100MemcpyFloor);

void BM_FlameScan100Cells(benchmark::State& state) {
    ChunkRing ring;
    for (auto& slot : ring) slot = std::make_shared<const voxel_core::Chunk>();
    auto centre = std::make_shared<voxel_core::Chunk>();
    for (std::int32_t i = 0; i < 100; ++i) {
        const auto x = static_cast<std::uint8_t>(2 + (i % 10) * 2), z = static_cast<std::uint8_t>(2 + (i / 10) * 2);
        (void)voxel_core::chunk_set_block(*centre, voxel_core::LocalPos{x, 10, z}, voxel_core::blocks::FIRE);
        (void)voxel_core::chunk_set_block(*centre, voxel_core::LocalPos{x, 9, z}, voxel_core::blocks::PLANKS);
    }
    ring[13] = centre;
    for (auto _ : state) {
        FlameScan s = scan_chunk_flames(ring, nullptr);
        benchmark::DoNotOptimize(s.cells);
    }
}
BENCHMARK(BM_FlameScan100Cells);

ChunkRing hundred_fires_over_planks() {
    ChunkRing ring;
    for (auto& slot : ring) slot = std::make_shared<const voxel_core::Chunk>();
    auto centre = std::make_shared<voxel_core::Chunk>();
    for (std::int32_t i = 0; i < 100; ++i) {
        const auto x = static_cast<std::uint8_t>(2 + (i % 10) * 2), z = static_cast<std::uint8_t>(2 + (i / 10) * 2);
        (void)voxel_core::chunk_set_block(*centre, voxel_core::LocalPos{x, 10, z}, voxel_core::blocks::FIRE);
        (void)voxel_core::chunk_set_block(*centre, voxel_core::LocalPos{x, 9, z}, voxel_core::blocks::PLANKS);
    }
    ring[13] = centre;
    return ring;
}

// The first rescan of the chunk: every heated face new, and its decal mesh.
void BM_BurnRescan100Fires(benchmark::State& state) {
    const ChunkRing ring = hundred_fires_over_planks();
    for (auto _ : state) {
        RescanResult r = rescan_chunk_burns(ring, {0, 0, 0}, {}, {}, 10.0f, true);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_BurnRescan100Fires)->Unit(benchmark::kMicrosecond);

// A later rescan of the same blocks: the marks come out unchanged.
void BM_BurnRescan100FiresSteady(benchmark::State& state) {
    const ChunkRing ring = hundred_fires_over_planks();
    const std::vector<BurnMark> old = rescan_marks(ring, {0, 0, 0}, {}, {}, 10.0f).marks;
    for (auto _ : state) {
        RescanResult r = rescan_chunk_burns(ring, {0, 0, 0}, old, {}, 12.0f, false);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_BurnRescan100FiresSteady)->Unit(benchmark::kMicrosecond);

// Every slot of a class-3 blast at 1 s: slots a second in items_per_second.
void BM_BlastSlotEvaluator(benchmark::State& state) {
    BurstSlot b;
    b.cls = 3;
    b.tag = 7;
    const FlameCubeCell src = burst_source(b);
    for (auto _ : state) {
        for (std::uint32_t j = 0; j < 1020; ++j) benchmark::DoNotOptimize(blast_slot_light(src, j, 1020, 1.0f, glm::vec2(0.5f, 0.0f)));
    }
    state.SetItemsProcessed(state.iterations() * 1020);
}
BENCHMARK(BM_BlastSlotEvaluator);

// 64 ember slots of each of 16 burning cells on fuel, over 16 times a second apart, each
// source's own part taken once for its slots: slots a second in items_per_second. Read as 4 slots a source, so nearly every slot shows an ember and
// takes the whole path (few are cut short by the spawn test).
void BM_EmberSlotEvaluator(benchmark::State& state) {
    std::vector<FlameCubeCell> sources = hundred_cells();
    sources.resize(16);
    for (FlameCubeCell& c : sources) c.around = 1u | 8u | (0x3Fu << 6);  // fuel at +x and below, walled in
    const SlotContext ctx{glm::vec2(0.5f, 0.0f)};
    std::uint64_t shown = 0;
    for (auto _ : state) {
        for (const FlameCubeCell& c : sources) {
            const EmberSource source = ember_source(c, ctx);
            for (std::uint32_t j = 0; j < 64; ++j) {
                const SlotSample s = ember_slot_light(source, j, 4, 1.0f + static_cast<float>(j % 16), ctx);
                shown += s.kind == 0;
                benchmark::DoNotOptimize(s);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 16 * 64);
    state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations() * 16 * 64);
}
BENCHMARK(BM_EmberSlotEvaluator);

// The haze's world: its inputs, a render store and a camera; `fires` clusters in a ring round it.
struct HazeBenchWorld {
    engine::World w;
    renderer::RenderAssets assets;
    explicit HazeBenchWorld(int fires) {
        insert_haze_world(w, assets);
        w.spawn(client::visuals::Transform{glm::vec3(16.0f, 40.0f, 16.0f)}, client::visuals::ChunkViewer{});
        auto& clusters = w.resource_mut<FireClusters>();
        for (int i = 0; i < fires; ++i) {
            FireCluster c;
            c.id = static_cast<std::uint64_t>(i);
            c.count = 9;
            c.heat = 1.0f;
            c.centroid = glm::vec3(16.0f + 12.0f * std::cos(0.7f * float(i)), 38.0f, 16.0f + 12.0f * std::sin(0.7f * float(i)));
            clusters.clusters.push_back(c);
        }
    }
    void frame() {
        update_haze_cards(w);
        w.apply_commands();
    }
};

// Steady frames of the haze over `fires` fires, and the cards it shows.
void haze_frames(benchmark::State& state, int fires) {
    HazeBenchWorld h(fires);
    h.frame();
    for (auto _ : state) {
        h.frame();
        benchmark::DoNotOptimize(h.w.resource<FireStats>().haze);
    }
    state.counters["cards"] = static_cast<double>(h.w.resource<FireStats>().haze);
}

void BM_HazeFrameNoFire(benchmark::State& state) { haze_frames(state, 0); }
BENCHMARK(BM_HazeFrameNoFire);

void BM_HazeFrameFloor(benchmark::State& state) {
    const std::int32_t chunk[3] = {0, 1, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(chunk);
        benchmark::DoNotOptimize(base::siphash13({0, 0}, std::span(reinterpret_cast<const std::uint8_t*>(chunk), sizeof chunk)));
    }
}
BENCHMARK(BM_HazeFrameFloor);

void BM_HazeFrameEightCards(benchmark::State& state) { haze_frames(state, 8); }
BENCHMARK(BM_HazeFrameEightCards);

}  // namespace
