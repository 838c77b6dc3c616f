// Chunks generated on the async compute pool and applied to the world: a whole view's worth of
// requests served through the request queue and the 64 load tasks.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/tasks.hpp"
#include "platform/cpu.hpp"
#include "server/world/chunk_tasks.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

using namespace server::world;

void chunks_generated_and_applied(benchmark::State& state, voxel_core::worldgen::WorldgenKind kind) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    engine::TaskPool pool("chunks-bench", threads);
    constexpr std::int32_t RADIUS = 6;  // 13 x 13 columns, 8 layers: 1352 chunks
    auto round = [&](std::int32_t base) {
        auto made = std::make_unique<World>(1, kind, std::make_shared<WorldgenColumns>());
        World& world = *made;
        for (std::int32_t dx = -RADIUS; dx <= RADIUS; ++dx) {
            for (std::int32_t dz = -RADIUS; dz <= RADIUS; ++dz) {
                for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
                    world.request_chunk({base + dx, y, dz}, static_cast<std::uint32_t>(dx * dx + dz * dz));
                }
            }
        }
        const std::size_t wanted = world.pending_requests.size();
        // The main thread sleeps until a worker ends a load: spinning here would take a core
        // the workers need once every core has a worker.
        while (world.chunks.size() < wanted) {
            const std::uint32_t seen = pool.finished_jobs();
            poll_chunk_tasks(world, false);
            spawn_chunk_tasks(world, pool);
            if (world.chunks.size() < wanted && !world.load_tasks.empty()) pool.wait_finished(seen);
        }
        return made;
    };
    // One round before the clock starts, as the floor has, so neither times the generator's
    // first use in the process.
    round(-64);
    std::int64_t chunks = 0;
    std::int32_t rounds = 0;
    for (auto _ : state) {
        // A new place each round, so no column data is left over.
        std::unique_ptr<World> world = round(rounds++ * 64);
        chunks += static_cast<std::int64_t>(world->chunks.size());
        // Tearing down what a round made is no part of loading; neither benchmark times it.
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(chunks);
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}

void BM_FlatChunksGeneratedAndApplied(benchmark::State& state) {
    chunks_generated_and_applied(state, voxel_core::worldgen::WorldgenKind::Flat);
}
BENCHMARK(BM_FlatChunksGeneratedAndApplied)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One worker gives the rate per core; then 2, 4, 8 and every processor this process may use
// (its affinity mask), so the scaling reads off one run.
void worker_counts(benchmark::internal::Benchmark* b) {
    const auto all = static_cast<std::int64_t>(platform::available_processors());
    for (std::int64_t n : {std::int64_t{1}, std::int64_t{2}, std::int64_t{4}, std::int64_t{8}}) {
        if (n < all) b->Arg(n);
    }
    b->Arg(all);
}

void BM_TerrainV5ChunksGeneratedAndApplied(benchmark::State& state) {
    chunks_generated_and_applied(state, voxel_core::worldgen::WorldgenKind::TerrainV5);
}
BENCHMARK(BM_TerrainV5ChunksGeneratedAndApplied)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same task body on as many plain threads, each taking whole columns (plan, then
// its layers), with no queue, pool or world in between. Pool rate over this rate, at one worker
// count, is what the pool costs.
void BM_TerrainV5ChunksOnPlainThreads(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    constexpr std::int32_t RADIUS = 6;
    constexpr std::int32_t SIDE = 2 * RADIUS + 1;
    constexpr std::int32_t LAYERS = voxel_core::MAX_CHUNK_Y - voxel_core::MIN_CHUNK_Y + 1;
    auto round = [&](std::int32_t base) {
        std::atomic<std::int32_t> next{0};
        // The blocks and payloads are kept until the round ends, as the world keeps those it is
        // handed: freed one by one, every chunk would be made in the same warm memory.
        std::vector<std::pair<voxel_core::Chunk, std::vector<std::uint8_t>>> made(
            static_cast<std::size_t>(SIDE * SIDE * LAYERS));
        auto work = [&] {
            for (std::int32_t i = next++; i < SIDE * SIDE; i = next++) {
                const std::int32_t x = base + i / SIDE - RADIUS;
                const std::int32_t z = i % SIDE - RADIUS;
                auto cell = std::make_shared<voxel_core::worldgen::PlanCell>();
                for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
                    auto generated = voxel_core::worldgen::generate_chunk_with_water(
                        1, voxel_core::worldgen::WorldgenKind::TerrainV5, {x, y, z}, y == voxel_core::MIN_CHUNK_Y, cell);
                    made[static_cast<std::size_t>(i * LAYERS + y - voxel_core::MIN_CHUNK_Y)] = {
                        std::move(generated.chunk), std::move(generated.payload)};
                }
            }
        };
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        pool.clear();
        benchmark::DoNotOptimize(made.data());
        return made;
    };
    round(-64);
    std::int64_t chunks = 0;
    std::int32_t rounds = 0;
    for (auto _ : state) {
        auto made = round(rounds++ * 64);
        chunks += static_cast<std::int64_t>(made.size());
        state.PauseTiming();
        made = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(chunks);
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TerrainV5ChunksOnPlainThreads)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// What the machine itself gives to N busy threads: a fixed integer loop with no memory traffic
// and several independent chains (high IPC, so threads that share a physical core slow each
// other). Its rate at N over its rate at 1 bounds any scaling figure above, on this machine.
void BM_MachineComputeFloor(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    constexpr std::int64_t STEPS = 20'000'000;
    std::int64_t loops = 0;
    for (auto _ : state) {
        auto work = [](std::uint64_t seed) {
            std::uint64_t a = seed, b = seed + 1, c = seed + 2, d = seed + 3;
            for (std::int64_t k = 0; k < STEPS; ++k) {
                a += b ^ static_cast<std::uint64_t>(k);
                b += c >> 1;
                c ^= d + a;
                d += a << 1;
            }
            benchmark::DoNotOptimize(a + b + c + d);
        };
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
        work(0);
        pool.clear();
        loops += static_cast<std::int64_t>(threads);
    }
    state.counters["loops_per_s"] = benchmark::Counter(static_cast<double>(loops), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MachineComputeFloor)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
