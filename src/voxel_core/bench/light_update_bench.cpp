// One light change at the corner where eight terrain chunks meet, updated in place, beside
// flooding those eight chunks again whole (block light alone, and block and sky light).
#include <benchmark/benchmark.h>

#include "voxel_core/tests/light_world.hpp"

namespace {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::testing::LightWorld;

struct CornerWorld {
    LightWorld w{2, 2};
    BlockPos corner;

    CornerWorld() {
        voxel_core::testing::fill_terrain(w, 5);
        // The open cell on the ground nearest the corner column, a torch lighting it from beside.
        corner = {32, std::clamp(w.column_top(32, 32), 1, 62), 32};
        for (int y = corner.y; y < 64; ++y) w.put({32, y, 32}, 0);
        w.put({31, corner.y, 31}, 30);
        w.flood_all();
    }
};

// Arg 0: a lantern placed at the corner and taken away again; arg 1: a stone there, beside the
// torch, laid and taken away (the column's top moves too). Each iteration is one change.
void BM_LightChangeAtCorner(benchmark::State& state) {
    CornerWorld c;
    const BlockId id = state.range(0) == 0 ? 27 : 1;
    bool placed = false;
    std::size_t changed = 0, removed = 0, lit = 0, queued = 0, sweeps = 0, rows = 0, loaded = 0, swept = 0;
    for (auto _ : state) {
        const auto st = c.w.change(c.corner, placed ? 0 : id);
        placed = !placed;
        changed += st.changed;
        swept += st.swept ? 1 : 0;
        removed += st.removed;
        lit += st.lit;
        queued += st.queue_peak;
        sweeps += st.sweeps;
        rows += st.rows_swept;
        loaded += st.rows_loaded;
        benchmark::DoNotOptimize(st);
    }
    const auto per = [&](std::size_t n) { return static_cast<double>(n) / static_cast<double>(state.iterations()); };
    state.counters["changed"] = per(changed);
    // Each way reports its own work; a figure of the other way would only read 0.
    if (swept != 0) {
        state.counters["sweeps"] = per(sweeps);
        state.counters["rows_swept"] = per(rows);
        state.counters["rows_loaded"] = per(loaded);
    }
    if (swept != static_cast<std::size_t>(state.iterations())) {
        state.counters["cleared"] = per(removed);
        state.counters["raised"] = per(lit);
        state.counters["queue_peak"] = per(queued);
    }
}
BENCHMARK(BM_LightChangeAtCorner)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor it replaces: the eight chunks the change reaches flooded again whole. Arg 0 block
// light only, arg 1 block and sky light.
void BM_RefloodChunksAtCorner(benchmark::State& state) {
    CornerWorld c;
    std::vector<std::uint16_t> block(32768);
    std::vector<std::uint8_t> sky(16384);
    const bool with_sky = state.range(0) != 0;
    for (auto _ : state) {
        for (auto& [pos, l] : c.w.chunks) {
            voxel_core::light::ChunkNeighbours26 nb{};
            for (int n = 0; n < 27; ++n) {
                if (n == 13) continue;
                const auto* o = c.w.find({pos.x + n % 3 - 1, pos.y + (n / 3) % 3 - 1, pos.z + n / 9 - 1});
                nb[static_cast<std::size_t>(n > 13 ? n - 1 : n)] = o != nullptr ? o->chunk.get() : nullptr;
            }
            benchmark::DoNotOptimize(voxel_core::light::flood_chunk_block_light(
                *l.chunk, nb, *c.w.block_scratch, std::span<std::uint16_t, 32768>(block.data(), 32768)));
            if (with_sky) {
                voxel_core::light::TopTables9 t{};
                for (int i = 0; i < 9; ++i) {
                    auto it = c.w.tops.find({pos.x + i % 3 - 1, pos.z + i / 3 - 1});
                    t[static_cast<std::size_t>(i)] = it == c.w.tops.end() ? &c.w.no_column : &it->second;
                }
                voxel_core::light::sky_light_columns(pos.y, *l.chunk, nb, t, *c.w.sky_scratch,
                                                     std::span<std::uint8_t, 16384>(sky.data(), 16384));
            }
            benchmark::DoNotOptimize(block.data());
            benchmark::DoNotOptimize(sky.data());
        }
    }
}
BENCHMARK(BM_RefloodChunksAtCorner)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
