// The main-thread work of a crowd filling its views at once: 64 radius-12 views around one
// spot rebuilt and asked for, and the fluid side's look at the loaded chunks on a tick that
// loaded one. Each sits beside its floor: the bare set inserts of the views' positions, and one
// pass over the world's loaded chunks.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/fluids/changes.hpp"
#include "server/fluids/step.hpp"
#include "server/streaming/view_requests.hpp"
#include "server/world/chunk_load.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/chunk_set.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

using voxel_core::ChunkPos;
using voxel_core::worldgen::WorldgenKind;

constexpr std::size_t CROWD = 64;
constexpr std::uint8_t RADIUS = 12;
constexpr std::uint64_t SEED = 42;
constexpr ChunkPos SPOT{0, 1, 0};

server::world::World flat_world() {
    return server::world::World(SEED, WorldgenKind::Flat, std::make_shared<server::world::WorldgenColumns>());
}

void BM_CrowdViewsRebuiltAndRequested(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<server::world::World>(flat_world());
        auto views = std::make_unique<std::vector<server::streaming::StreamSession>>(CROWD);
        state.ResumeTiming();
        for (auto& v : *views) {
            server::streaming::rebuild_client_view(v, SPOT, RADIUS, *world);
            std::uint32_t budget = UINT32_MAX;
            benchmark::DoNotOptimize(server::streaming::request_view_chunks(v, *world, budget));
        }
        state.PauseTiming();
        views.reset();
        world.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CrowdViewsRebuiltAndRequested)->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: each view's positions put in a set sized for them, nothing asked of the world.
void BM_CrowdViewsFloor(benchmark::State& state) {
    server::world::World world = flat_world();
    server::streaming::StreamSession listed;
    server::streaming::rebuild_client_view(listed, SPOT, RADIUS, world);
    for (auto _ : state) {
        state.PauseTiming();
        auto sets = std::make_unique<std::vector<voxel_core::ChunkPosSet>>(CROWD);
        for (auto& s : *sets) s.reserve(listed.wanted_chunks.size());
        state.ResumeTiming();
        for (auto& s : *sets) {
            for (const ChunkPos& p : listed.wanted_chunks) s.insert(p);
        }
        state.PauseTiming();
        sets.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CrowdViewsFloor)->Unit(benchmark::kMillisecond)->Iterations(10);

// A flying client's view: radius 12, every chunk of it held, rebuilt one column further along
// each time, so each rebuild lets go of the columns left behind.
void BM_FlyingViewRebuilt(benchmark::State& state) {
    server::world::World world = flat_world();
    server::streaming::StreamSession view;
    ChunkPos centre = SPOT;
    const auto step = [&] {
        server::streaming::rebuild_client_view(view, centre, RADIUS, world);
        std::uint32_t budget = UINT32_MAX;
        benchmark::DoNotOptimize(server::streaming::request_view_chunks(view, world, budget));
        for (const ChunkPos& p : view.wanted_chunks) view.known_chunks.insert(p);
        view.dropped_chunks.clear();
        ++centre.x;
    };
    step();
    for (auto _ : state) step();
    state.counters["held"] = static_cast<double>(view.known_chunks.size());
}
BENCHMARK(BM_FlyingViewRebuilt)->Unit(benchmark::kMicrosecond);

// A world holding one view's chunks, all of them already seen by the fluid side.
struct LoadedView {
    server::world::World world = flat_world();
    server::fluids::FluidSim fluid;

    LoadedView() {
        server::streaming::StreamSession listed;
        server::streaming::rebuild_client_view(listed, SPOT, RADIUS, world);
        for (const ChunkPos& p : listed.wanted_chunks) {
            auto g = voxel_core::worldgen::generate_chunk_with_water(world.seed, world.generator_kind, p, true, {});
            world.insert_chunk(p, server::world::generated_chunk_load(std::move(g), true), 1);
        }
        server::fluids::sync_loaded_chunks(fluid, world);
    }
};

// A tick that loaded a chunk makes the fluid side look over every loaded chunk.
void BM_FluidLookAtLoadedChunks(benchmark::State& state) {
    LoadedView v;
    for (auto _ : state) {
        ++v.world.load_stats.loads;
        server::fluids::sync_loaded_chunks(v.fluid, v.world);
    }
    state.counters["chunks"] = static_cast<double>(v.world.chunks.size());
}
BENCHMARK(BM_FluidLookAtLoadedChunks)->Unit(benchmark::kMicrosecond);

// The floor: one pass over the loaded chunks.
void BM_FluidLookFloor(benchmark::State& state) {
    LoadedView v;
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& [key, entry] : v.world.chunks) sum += key.x + (entry.chunk != nullptr);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FluidLookFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
