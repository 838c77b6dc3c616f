// A 5,000-block tower's collapse end to end in the whole server: its base layer is removed in
// one tick, the rest is found detached, falls as a group and lands. Reports the ticks from the
// removal to the last landing and the time per tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

#include "server/destruction/structural_state.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;

// Loads every layer of one column at once on this thread, from the world's own seed and generator,
// so the tower can be placed without waiting for chunk tasks.
void load_column(server::world::World& w, std::int32_t cx, std::int32_t cz) {
    for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
        const voxel_core::ChunkPos p{cx, cy, cz};
        server::world::ChunkLoad load;
        load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(w.seed, w.generator_kind, p));
        load.generated = 1;
        w.insert_chunk(p, std::move(load), 1);
    }
}

void BM_TowerCollapse5000(benchmark::State& state) {
    std::uint64_t ticks = 0;
    double tick_ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto started = server::testing::ServerHarness::start();
        if (!started) return state.SkipWithError(started.error().message.c_str());
        // Held in an optional so that reset() below can tear the server down while the timer is
        // stopped.
        std::optional<server::testing::ServerHarness> h(std::move(*started));
        auto& w = h->resource<server::world::World>();
        load_column(w, 0, 0);
        std::int32_t ground = 120;
        while (!voxel_core::block_is_solid(w.block_at({16, ground, 16}).value_or(0))) --ground;
        // 10 x 10 x 51: the base layer and 5,000 blocks on it.
        for (std::int32_t y = ground + 1; y <= ground + 51; ++y)
            for (std::int32_t x = 11; x < 21; ++x)
                for (std::int32_t z = 11; z < 21; ++z) w.set_block({x, y, z}, blocks::STONE);
        // One untimed tick with the tower whole, before its base is taken away.
        h->step();
        auto& dev = h->resource<server::edits::DevEdits>();
        // Only queues the 100 base cells at ground + 1; the world still holds them until a step
        // takes the queue, so the removal falls inside the timed ticks.
        for (std::int32_t x = 11; x < 21; ++x)
            for (std::int32_t z = 11; z < 21; ++z) dev.dev_queue.push_back({{x, ground + 1, z}, true, blocks::AIR});
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t n = 0;
        auto& structural = h->resource<server::destruction::StructuralState>();
        // No group may be falling yet after the first tick, so n == 1 forces a second one. From
        // then on an empty group list ends the loop, and 1000 ticks bound a fall that never lands.
        do {
            h->step();
            ++n;
        } while ((!structural.core.landing.groups.empty() || n == 1) && n < 1000);
        tick_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(n);
        ticks = n;
        // 50 layers of 10 x 10 blocks stood on the base, so a whole landing counts exactly 5000
        // cells.
        if (structural.landed_group_cells != 5000) state.SkipWithError("the tower did not come down whole");
        state.PauseTiming();
        h.reset();
        state.ResumeTiming();
    }
    // Both counters hold the last iteration's values, not a mean over the three.
    state.counters["ticks_to_landing"] = static_cast<double>(ticks);
    state.counters["ms_per_tick"] = tick_ms;
}
BENCHMARK(BM_TowerCollapse5000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
