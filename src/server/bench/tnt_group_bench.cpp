// A group of lit TNT going off in the whole server on the flat world: a cube of 8, 27 or 64
// blocks lit in one tick burns one fuse and blows up as one group. Reports the tick the group
// goes off in, the slowest tick after it while the break queue works the blast off, and the
// ticks that takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "server/destruction/breaks.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tnt/tnt.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

namespace blocks = voxel_core::blocks;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t GROUND = 64;  // the first air cell over the flat world
constexpr int FUSE_LIMIT = 400;
constexpr int DRAIN_LIMIT = 4000;

void load_column(server::world::World& w, std::int32_t cx, std::int32_t cz) {
    for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
        const voxel_core::ChunkPos p{cx, cy, cz};
        if (w.chunk_at(p) != nullptr) continue;
        server::world::ChunkLoad load;
        load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(w.seed, w.generator_kind, p));
        load.generated = 1;
        w.insert_chunk(p, std::move(load), 1);
    }
}

double step_ms(server::testing::ServerHarness& h) {
    const auto t0 = Clock::now();
    h.step();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_TntGroupBlast(benchmark::State& state) {
    const auto side = static_cast<std::int32_t>(state.range(0));
    double blast_ms = 0.0, worst_after_ms = 0.0;
    std::uint64_t drain_ticks = 0, blasts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // No player stands near: without simulation levels the fuse burns all the same.
        server::testing::HarnessOptions options;
        options.config.sim_distance = std::nullopt;
        auto started = server::testing::ServerHarness::start(options);
        if (!started) return state.SkipWithError(started.error().message.c_str());
        std::optional<server::testing::ServerHarness> h(std::move(*started));
        for (std::int32_t cz = -1; cz <= 1; ++cz)
            for (std::int32_t cx = -1; cx <= 1; ++cx) load_column(h->resource<server::world::World>(), cx, cz);
        h->step();
        auto& dev = h->resource<server::edits::DevEdits>();
        for (std::int32_t y = 0; y < side; ++y)
            for (std::int32_t z = 0; z < side; ++z)
                for (std::int32_t x = 0; x < side; ++x) dev.dev_queue.push_back({{8 + x, GROUND + y, 8 + z}, true, blocks::TNT_LIT});
        const auto& tnt = h->resource<server::tnt::Tnt>();
        int fuse = 0;
        for (; fuse < FUSE_LIMIT && tnt.blasts == 0; ++fuse) {
            const double ms = step_ms(*h);
            if (tnt.blasts > 0) blast_ms = ms;
        }
        if (tnt.blasts == 0) return state.SkipWithError("the group never went off");
        blasts = tnt.blasts;
        const auto& queue = h->resource<server::destruction::BreakQueue>();
        std::uint64_t n = 0;
        worst_after_ms = 0.0;
        for (; n < DRAIN_LIMIT && !queue.schedule.empty(); ++n) worst_after_ms = std::max(worst_after_ms, step_ms(*h));
        drain_ticks = n;
        h.reset();
        state.ResumeTiming();
    }
    state.counters["blast_tick_ms"] = blast_ms;
    state.counters["worst_tick_after_ms"] = worst_after_ms;
    state.counters["ticks_to_drain"] = static_cast<double>(drain_ticks);
    state.counters["blasts"] = static_cast<double>(blasts);
}
BENCHMARK(BM_TntGroupBlast)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
