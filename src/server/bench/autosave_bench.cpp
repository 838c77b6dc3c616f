// One autosave pass over 500 edited chunks: what the main thread pays to pick the chunks and
// snapshot them, and what the I/O pool pays to encode and write their region files; the pick
// in a large world; and the two small files the main thread writes.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/random.hpp"
#include "server/persistence/level_persistence.hpp"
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
        // Fills the rows one by one: x runs -12..12 and z -10..9, so i = 499 gives x = 499 % 25 -
        // 12 = 12 and z = 499 / 25 - 10 = 9. No position repeats, which keeps the count at CHUNKS.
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

// Called before each pass with the timer stopped, so every iteration is offered the same chunks.
// It marks while looping over the map, so mark_chunk_dirty must not add or remove entries of
// world.chunks.
void mark_all_dirty(server::world::World& world) {
    for (auto& [pos, entry] : world.chunks) world.mark_chunk_dirty(pos);
}

// The order follows the data: the batch names the regions, collect_region_jobs turns it into jobs
// keyed by region, and the queued set in saves is then brought in line with those jobs. The queued
// list lives for one pass and links the first two steps, while saves belongs to the caller and
// carries over to the next pass.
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
        // The jobs are dropped unwritten at the end of the loop body, while the timer runs, so
        // freeing them is part of the figure.
        RegionJobs jobs = one_pass(world, saves);
        benchmark::DoNotOptimize(jobs.jobs.size());
    }
    state.counters["chunks"] = CHUNKS;
}
BENCHMARK(BM_AutosavePassMainThread)->Unit(benchmark::kMicrosecond);

// Here the pass runs with the timer stopped and only write_region_task is timed, one region after
// another on this thread. The folder stays until the loop ends, so later iterations write to paths
// the first one already used.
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
    // The rate divides by wall time, since UseRealTime is set: 10 iterations in 2 s give 500 * 10
    // / 2 = 2500 chunks per second.
    state.counters["chunks_per_s"] = benchmark::Counter(
        static_cast<double>(CHUNKS) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AutosaveRegionWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

// A long-running world: `loaded` chunks held (all sharing one block store), 64 of them edited in
// one region. A pass that takes that region and one beside it should cost the main thread the
// same whatever the number of chunks around them.
server::world::World large_world(std::int64_t loaded) {
    server::world::World world(1, KIND, std::make_shared<server::world::WorldgenColumns>());
    const auto blocks = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(1, KIND, {0, 0, 0}));
    const std::int32_t side = 8;  // layers 0..7 of a square of columns
    const auto columns = static_cast<std::int32_t>(loaded / side);
    // The + 1 makes up for the fraction the cast cuts off, so the square has room for all columns:
    // 4000 chunks give 500 columns, a root of 22.4 and an edge of 23, and 23 * 23 = 529. There x
    // runs -11..11 and z -11..10, which takes in the edited chunks near the origin.
    const auto edge = static_cast<std::int32_t>(std::sqrt(static_cast<double>(columns))) + 1;
    for (std::int32_t c = 0; c < columns; ++c) {
        for (std::int32_t y = 0; y < side; ++y) {
            const voxel_core::ChunkPos p{c % edge - edge / 2, y, c / edge - edge / 2};
            server::world::WorldChunk entry;
            // Each entry points at the same chunk, so even 64000 entries hold one set of blocks. A
            // write through one of these pointers would show in all of them.
            entry.chunk = blocks;
            world.chunks.emplace(p, std::move(entry));
        }
    }
    for (std::int32_t i = 0; i < 64; ++i) {
        // Covers 8 x 2 x 4 positions, each once: i = 45 gives x = 45 % 8 = 5, y = 45 / 32 = 1 and
        // z = 5 % 4 = 1.
        const voxel_core::ChunkPos p{i % 8, i / 32, (i / 8) % 4};
        if (auto it = world.chunks.find(p); it != world.chunks.end()) it->second.edited = true;
    }
    return world;
}

void BM_AutosaveSelectLargeWorld(benchmark::State& state) {
    server::world::World world = large_world(state.range(0));
    // Fixed by hand in place of autosave_batch, so the figure leaves out the choice of regions and
    // asks for the same two at every world size.
    const RegionBatch batch{{0, 0, 0}, {0, 0, -1}};
    std::size_t chunks = 0;
    for (auto _ : state) {
        QueuedWorkList queued;
        RegionJobs jobs = collect_region_jobs(world, batch, queued);
        chunks = 0;
        for (const auto& [r, job] : jobs.jobs) chunks += job.chunks.size();
        benchmark::DoNotOptimize(chunks);
    }
    state.counters["loaded"] = static_cast<double>(world.chunks.size());
    state.counters["saved"] = static_cast<double>(chunks);
}
BENCHMARK(BM_AutosaveSelectLargeWorld)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMicrosecond);

// The floor beside it: one step over each loaded chunk and nothing else.
void BM_AutosaveSelectLargeWorldFloor(benchmark::State& state) {
    server::world::World world = large_world(state.range(0));
    for (auto _ : state) {
        // The sum is there to give the walk a result, which DoNotOptimize keeps the compiler from
        // dropping along with the loop.
        std::size_t edited = 0;
        for (const auto& [pos, entry] : world.chunks) edited += entry.edited ? 1 : 0;
        benchmark::DoNotOptimize(edited);
    }
}
BENCHMARK(BM_AutosaveSelectLargeWorldFloor)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMicrosecond);

// The two files a pass writes on the main thread (level.json only when its content changed),
// against the bare system calls for the same bytes: level.json flushed (open, write, fsync,
// close), clock.json unflushed (open, write, close).
std::filesystem::path bench_folder(std::string_view what) {
    // The random part keeps runs at the same time apart; if none can be drawn, the name ends in 0.
    // The caller removes the folder after its loop.
    const auto folder = std::filesystem::temp_directory_path() /
                        (std::string("tzn-autosave-bench-") + std::string(what) + "-" +
                         std::to_string(platform::random_u64().value_or(0)));
    std::filesystem::create_directories(folder);
    return folder;
}

void plain_write(const std::filesystem::path& path, const std::string& text, bool flush) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    if (flush) benchmark::DoNotOptimize(::fsync(fd));
    ::close(fd);
}

// Takes the same seed, kind and flags as the header in BM_AutosaveLevelJson, so both write like
// content. If the encoding fails, the text is empty and the bytes counter shows 0.
std::string level_text() {
    auto text = write_level_json(42, KIND, true, false, LevelValues{}, 7, StoredClock{}, std::nullopt, std::nullopt);
    return text ? *text : std::string();
}

void BM_AutosaveLevelJson(benchmark::State& state) {
    const auto folder = bench_folder("level");
    LevelPersistence level;
    level.folder = folder;
    const WorldHeader header{42, KIND, true, false};
    for (auto _ : state) {
        // The content never changes between iterations, and an unchanged level.json is otherwise
        // not written, so the flag is set before each call.
        level.force_save = true;
        benchmark::DoNotOptimize(save_level_json(level, header, LevelValues{}, StoredClock{}, std::nullopt).has_value());
    }
    std::filesystem::remove_all(folder);
    state.counters["bytes"] = static_cast<double>(level_text().size());
}
BENCHMARK(BM_AutosaveLevelJson)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AutosaveLevelJsonFloor(benchmark::State& state) {
    const auto folder = bench_folder("level-floor");
    const std::string text = level_text();
    for (auto _ : state) plain_write(folder / LEVEL_FILE, text, true);
    std::filesystem::remove_all(folder);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_AutosaveLevelJsonFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AutosaveClockJson(benchmark::State& state) {
    const auto folder = bench_folder("clock");
    LevelPersistence level;
    level.folder = folder;
    for (auto _ : state) benchmark::DoNotOptimize(write_clock_json(level, StoredClock{}));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AutosaveClockJson)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AutosaveClockJsonFloor(benchmark::State& state) {
    const auto folder = bench_folder("clock-floor");
    // Made once before the loop, so the floor times the system calls and not the encoding.
    const std::string text = clock_json_text(StoredClock{});
    for (auto _ : state) plain_write(folder / CLOCK_FILE, text, false);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AutosaveClockJsonFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
