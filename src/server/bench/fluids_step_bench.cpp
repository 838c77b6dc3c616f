// The server's fluid tick and its passes: a whole tick of a 64-chunk flood under the default
// budget, the schedule's walk over 10,000 stored chunks, the level frames of 256 changed chunks on
// 1, 2, 4, 8 and all threads of the affinity mask beside a copy of their cells (the memory floor),
// compaction and its wake, and one client's frame pass over 64 candidates beside a copy of the
// same frames.
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "engine/tasks.hpp"
#include "server/fluids/compaction.hpp"
#include "server/fluids/prepare.hpp"
#include "server/fluids/cells/schedule.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/wire/wire.hpp"
#include "voxel_core/bench/fluid_bench_threads.hpp"
#include "voxel_core/mode2.hpp"

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
using voxel_core::ChunkPos;

class NoWorld : public vf::FluidWorldChunks {
public:
    const voxel_core::Chunk* world_chunk(ChunkPos) const override { return nullptr; }
    std::optional<voxel_core::worldgen::FluidWaterView::Entry> generated_water_of(ChunkPos) const override {
        return std::nullopt;
    }
    bool sea_flag(ChunkPos) const override { return false; }
};

const sf::RegionView NO_REGIONS{};
const sf::SimLevelOf LEVEL_ZERO = [](ChunkPos) { return sf::SimLevel{}; };

vf::SolidMask floor_mask() {
    vf::RowWords w{};
    for (std::uint32_t z = 0; z < 32; ++z) w[z] = ~0u;  // y = 0
    return vf::SolidMask::bits(w);
}

// 64 chunks side by side, each with a 10 x 10 sheet of water falling onto its floor.
void flood(sf::FluidSim& fluid) {
    for (std::int32_t x = 0; x < 8; ++x) {
        for (std::int32_t z = 0; z < 8; ++z) {
            const ChunkPos k{x, 0, z};
            fluid.cells.insert_chunk(k, floor_mask());
            vf::FluidChunk& c = *fluid.cells.find_chunk(k);
            auto cells = c.make_dense();
            for (std::uint32_t a = 10; a < 20; ++a) {
                for (std::uint32_t b = 10; b < 20; ++b) {
                    const std::uint32_t i = voxel_core::cell_index(a, 5, b);
                    cells[i] = vf::UNIT;
                    c.wake(i);
                }
            }
            fluid.mass.poured += 100 * vf::UNIT;
        }
    }
}

std::unique_ptr<engine::TaskPool> pool_of(std::int64_t threads) {
    return threads > 1 ? std::make_unique<engine::TaskPool>("fluid-bench", static_cast<std::size_t>(threads)) : nullptr;
}

void BM_FluidTickFlood(benchmark::State& state) {
    const auto pool = pool_of(state.range(0));
    const NoWorld world;
    std::uint64_t stepped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sf::FluidSim fluid;
        flood(fluid);
        sf::fluid_tick(fluid, world, NO_REGIONS, LEVEL_ZERO, pool.get());  // the slots exist
        state.ResumeTiming();
        sf::fluid_tick(fluid, world, NO_REGIONS, LEVEL_ZERO, pool.get());
        stepped += fluid.step.chunk_jobs_last;
        state.PauseTiming();
        if (sf::mass_error(fluid) != 0) state.SkipWithError("mass made or lost");
        state.ResumeTiming();
    }
    state.counters["chunks_a_tick"] = benchmark::Counter(static_cast<double>(stepped), benchmark::Counter::kAvgIterations);
    state.counters["us_a_chunk"] = benchmark::Counter(static_cast<double>(stepped) / 1e6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FluidTickFlood)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ScheduleWalk10k(benchmark::State& state) {
    sf::FluidSim fluid;
    for (std::int32_t i = 0; i < 10000; ++i) {
        const ChunkPos k{i % 100, (i / 100) % 4, i / 400};
        fluid.cells.insert_chunk(k, vf::SolidMask::empty());
        if (i % 10 == 0) fluid.cells.find_chunk(k)->wake(static_cast<std::uint32_t>(i % 32768));
    }
    const sf::ScheduleView view{fluid.schedule, fluid.cells, fluid.devices, fluid.tiles, fluid.step.due,
                                fluid.solver.surface_changed};
    for (auto _ : state) benchmark::DoNotOptimize(sf::schedule_fluid_work(view, NO_REGIONS, LEVEL_ZERO));
}
BENCHMARK(BM_ScheduleWalk10k)->Unit(benchmark::kMicrosecond);

// A pool that with the calling thread makes `threads` threads.
std::unique_ptr<engine::TaskPool> helpers_for(std::size_t threads) {
    return threads > 1 ? std::make_unique<engine::TaskPool>("fluid-bench", threads - 1) : nullptr;
}

// 256 chunks whose water changes every round in their eight lowest layers.
struct LevelChunks {
    sf::FluidSim fluid;
    std::uint32_t round = 0;

    LevelChunks() {
        for (std::int32_t i = 0; i < 256; ++i) {
            const ChunkPos k{i % 16, 0, i / 16};
            fluid.cells.insert_chunk(k, vf::SolidMask::empty());
            auto cells = fluid.cells.find_chunk(k)->make_dense();
            for (std::uint32_t c = 0; c < 8192; ++c) {
                cells[c] = static_cast<std::uint16_t>((c * 37u + static_cast<std::uint32_t>(i)) % 5000);
            }
        }
    }

    // Each round changes every chunk's water so that every chunk gets a delta.
    void change() {
        ++round;
        for (auto& [k, c] : fluid.cells.chunks) {
            auto cells = c.make_dense();
            for (std::uint32_t x = 0; x < 8192; x += 3) cells[x] = static_cast<std::uint16_t>((x + round * 256u) % 5000);
            sf::mark_chunk_changed(fluid.wire, k);
        }
    }
};

// The build on `threads` threads: the calling one and threads - 1 of the pool.
void BM_LevelFrames256(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    if (fluid_bench::skip_for_affinity(state, threads)) return;
    const auto pool = helpers_for(threads);
    LevelChunks chunks;
    for (auto _ : state) {
        state.PauseTiming();
        chunks.change();
        state.ResumeTiming();
        sf::build_level_frames(chunks.fluid.wire, chunks.fluid.cells, chunks.fluid.sea_chunks, chunks.fluid.generated_chunks,
                               pool.get());
    }
    state.counters["frames"] = static_cast<double>(chunks.fluid.wire.level_frames.size());
    fluid_bench::note_load(state);
}
BENCHMARK(BM_LevelFrames256)->Apply(fluid_bench::worker_counts)->ArgName("threads")->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor under that build: the 256 chunks' cell arrays copied on as many threads, a chunk at a
// time as the build takes them. Its scaling is what the memory allows at the time.
void BM_LevelFrames256MemcpyFloor(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    if (fluid_bench::skip_for_affinity(state, threads)) return;
    const auto pool = helpers_for(threads);
    LevelChunks chunks;
    std::vector<const std::uint16_t*> cells;
    for (const auto& [k, c] : chunks.fluid.cells.chunks) cells.push_back(c.dense_cells());
    std::vector<std::vector<std::uint16_t>> copies(cells.size(), std::vector<std::uint16_t>(voxel_core::CHUNK_CELLS));
    const auto run = [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) std::memcpy(copies[i].data(), cells[i], sizeof(std::uint16_t) * voxel_core::CHUNK_CELLS);
    };
    for (auto _ : state) {
        state.PauseTiming();
        chunks.change();
        state.ResumeTiming();
        if (pool != nullptr) {
            engine::parallel_for(*pool, cells.size(), 2, run);
        } else {
            run(0, cells.size(), 0);
        }
        benchmark::ClobberMemory();
    }
    fluid_bench::note_load(state);
}
BENCHMARK(BM_LevelFrames256MemcpyFloor)
    ->Apply(fluid_bench::worker_counts)
    ->ArgName("threads")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

std::vector<std::uint16_t> calm_cells() {
    std::vector<std::uint16_t> cells(voxel_core::CHUNK_CELLS, 0);
    for (std::uint32_t i = 0; i < 12 * 1024; ++i) cells[i] = static_cast<std::uint16_t>(vf::UNIT + 82 * (12 - i / 1024));
    return cells;
}

void BM_CompactCalmChunk(benchmark::State& state) {
    const std::vector<std::uint16_t> cells = calm_cells();
    for (auto _ : state) benchmark::DoNotOptimize(voxel_core::mode2_encode(cells));
}
BENCHMARK(BM_CompactCalmChunk)->Unit(benchmark::kMicrosecond);

// The floor under compaction: a plain copy of the same cells.
void BM_CopyCalmChunk(benchmark::State& state) {
    const std::vector<std::uint16_t> cells = calm_cells();
    std::vector<std::uint16_t> out(cells.size());
    for (auto _ : state) {
        std::memcpy(out.data(), cells.data(), cells.size() * sizeof(std::uint16_t));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CopyCalmChunk)->Unit(benchmark::kMicrosecond);

void BM_CompactPass64(benchmark::State& state) {
    const auto pool = pool_of(state.range(0));
    const std::vector<std::uint16_t> cells = calm_cells();
    std::uint64_t compacted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sf::FluidSim fluid;
        // Water after all the inserts, which would wake the wet faces of the neighbours.
        for (std::int32_t i = 0; i < 64; ++i) fluid.cells.insert_chunk({i, 0, 0}, vf::SolidMask::empty());
        for (std::int32_t i = 0; i < 64; ++i) {
            fluid.cells.find_chunk({i, 0, 0})->store.dense = cells;
            fluid.schedule.calm_chunks.push_back({i, 0, 0});
        }
        state.ResumeTiming();
        sf::compact_calm_chunks(
            sf::CompactView{fluid.compaction, fluid.cells, fluid.wire, fluid.schedule, fluid.devices, fluid.tiles,
                            fluid.sea_chunks, fluid.generated_chunks}, pool.get());
        compacted += fluid.compaction.compacted;
    }
    state.counters["compacted"] = benchmark::Counter(static_cast<double>(compacted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CompactPass64)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The prepare pass's wake of a compact due chunk: found among the due chunks' neighbourhood,
// then decoded.
void BM_WakeDecode(benchmark::State& state) {
    const auto packed = std::make_shared<const voxel_core::Mode2Payload>(*voxel_core::mode2_encode(calm_cells()));
    for (auto _ : state) {
        state.PauseTiming();
        sf::FluidSim fluid;
        fluid.cells.insert_chunk({0, 0, 0}, vf::SolidMask::empty());
        vf::FluidChunk& c = *fluid.cells.find_chunk({0, 0, 0});
        c.store.dense.clear();
        c.store.compact = packed;
        fluid.step.due.push_back({0, 0, 0});
        state.ResumeTiming();
        sf::collect_woken_chunks(fluid.cells, fluid.step, fluid.compaction.wake_chunks);
        sf::decode_woken_chunks(fluid.compaction, fluid.cells);
    }
}
BENCHMARK(BM_WakeDecode)->Unit(benchmark::kMicrosecond);

void BM_SendPass64(benchmark::State& state) {
    sf::FluidWire wire;
    voxel_core::ChunkPosSet known;
    for (std::int32_t i = 0; i < 64; ++i) {
        const ChunkPos k{i % 8, 0, i / 8};
        known.insert(k);
        wire.level_frames[k] = std::vector<std::uint8_t>(120, static_cast<std::uint8_t>(i));
    }
    wire.frames_ready = true;
    sf::FluidSession s;
    std::vector<game::protocol::world_msg::FluidFrame> out;
    sf::fluid_frames_for_client(s, known, 1, {}, wire, out);  // tracks the chunks
    for (auto _ : state) {
        out.clear();
        s.fluid_budget = sf::FLUID_BUDGET_CAP;
        sf::fluid_frames_for_client(s, known, 1, {}, wire, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SendPass64)->Unit(benchmark::kMicrosecond);

// The floor under that pass: the same 64 frames copied into the client's out list, with no
// candidate picked and no budget spent.
void BM_SendPass64CopyFloor(benchmark::State& state) {
    std::vector<std::pair<ChunkPos, std::vector<std::uint8_t>>> frames;
    for (std::int32_t i = 0; i < 64; ++i) frames.push_back({{i % 8, 0, i / 8}, std::vector<std::uint8_t>(120, static_cast<std::uint8_t>(i))});
    std::vector<game::protocol::world_msg::FluidFrame> out;
    for (auto _ : state) {
        out.clear();
        for (const auto& [k, levels] : frames) out.push_back({k, false, levels, std::nullopt});
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SendPass64CopyFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
