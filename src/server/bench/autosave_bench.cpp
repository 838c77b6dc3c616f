// One autosave pass over 500 edited chunks: what the main thread pays to pick the chunks and
// snapshot them, and what the I/O pool pays to encode and write their region files.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/random.hpp"
#include "server/persistence/region_jobs.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

using namespace server::persistence;

constexpr std::int32_t CHUNKS = 500;
constexpr auto KIND = voxel_core::worldgen::WorldgenKind::Flat;

// 500 chunks of 25 x 20 columns at one layer, each with a few blocks written.
server::world::World edited_world() {
    server::world::World world(1, KIND, std::make_shared<server::world::WorldgenColumns>());
    for (std::int32_t i = 0; i < CHUNKS; ++i) {
        const voxel_core::ChunkPos p{i % 25 - 12, 0, i / 25 - 10};
        server::world::ChunkLoad load;
        load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(1, KIND, p));
        load.generated = 1;
        world.insert_chunk(p, std::move(load), 1);
        for (std::int32_t k = 0; k < 8; ++k) {
            world.set_block(
                voxel_core::block_pos_of(p, {static_cast<std::uint8_t>(k * 3), 7, static_cast<std::uint8_t>(k)}),
                voxel_core::blocks::BRICKS);
        }
    }
    return world;
}

void mark_all_dirty(server::world::World& world) {
    for (auto& [pos, entry] : world.chunks) world.mark_chunk_dirty(pos);
}

RegionJobs one_pass(server::world::World& world, RegionSaves& saves) {
    QueuedWorkList queued;
    const RegionBatch batch = autosave_batch(world, saves, queued);
    RegionJobs jobs = collect_region_jobs(world, batch, queued);
    sync_queued_chunk_set(saves.queued_chunks, jobs);
    return jobs;
}

void BM_AutosavePassMainThread(benchmark::State& state) {
    server::world::World world = edited_world();
    RegionSaves saves;
    for (auto _ : state) {
        state.PauseTiming();
        mark_all_dirty(world);
        state.ResumeTiming();
        RegionJobs jobs = one_pass(world, saves);
        benchmark::DoNotOptimize(jobs.jobs.size());
    }
    state.counters["chunks"] = CHUNKS;
}
BENCHMARK(BM_AutosavePassMainThread)->Unit(benchmark::kMicrosecond);

void BM_AutosaveRegionWrites(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tzn-autosave-bench-" + std::to_string(platform::random_u64().value_or(0)));
    std::filesystem::create_directories(folder / "region");
    server::world::World world = edited_world();
    RegionSaves saves;
    std::size_t regions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mark_all_dirty(world);
        RegionJobs jobs = one_pass(world, saves);
        regions = jobs.jobs.size();
        state.ResumeTiming();
        for (const auto& [region, job] : jobs.jobs) {
            benchmark::DoNotOptimize(write_region_task(voxel_core::region_file_path(folder, region), job).has_value());
        }
    }
    std::filesystem::remove_all(folder);
    state.counters["regions"] = static_cast<double>(regions);
    state.counters["chunks_per_s"] = benchmark::Counter(
        static_cast<double>(CHUNKS) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AutosaveRegionWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
