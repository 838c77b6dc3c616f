// The surface solver: both kernel passes over 256 awake tiles on 1, 2, 4, 8 and all threads of the
// affinity mask beside a copy of the same arrays on as many threads (the memory floor), mirror
// jobs for 64 changed tiles, one 20-cell column fill and write, and an own pass spending its whole
// budget.
#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <random>

#include "voxel_core/bench/fluid_bench_threads.hpp"
#include "voxel_core/fluid/surface/head.hpp"
#include "voxel_core/tests/surface_fixture.hpp"

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;

using fluid_bench::note_load;
using fluid_bench::skip_for_affinity;

// 16 x 16 tiles of live columns with uneven water, so that every face carries a flow.
vs::SurfaceTiles busy_tiles(std::int32_t side = 16) {
    vs::SurfaceTiles t;
    std::mt19937 rng(17);
    for (std::int32_t x = 0; x < side; ++x) {
        for (std::int32_t z = 0; z < side; ++z) {
            const std::uint32_t s = t.tile_or_insert(x, z);
            for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
                t.set_live(s, c, 0, 40, static_cast<std::int32_t>(20000 + rng() % 40000));
            }
        }
    }
    return t;
}

void flag_all(vs::SurfaceTiles& t) {
    for (auto& j : t.jobs) {
        j.active = 1;
        j.deferred = 0;
    }
}

// Sums over the runs of where a kernel run's time went: the span of its tasks (first start to
// last end), the busiest and idlest task, the time in each pass summed over the tasks, their
// processor time (above one thread's, the work itself grew), the time before the first task and
// after the last (spawn and join), and the swap.
struct KernelSums {
    std::int64_t span = 0, busy_max = 0, busy_min = 0;
    std::int64_t flows = 0, runs = 0, cpu = 0;
    std::int64_t edges = 0, swap = 0;

    void add(const vs::KernelTimes& t, std::int64_t wall) {
        std::int64_t first = std::numeric_limits<std::int64_t>::max();
        std::int64_t last = 0;
        std::int64_t most = 0;
        std::int64_t least = std::numeric_limits<std::int64_t>::max();
        for (const auto& task : t.tasks) {
            first = std::min(first, task.start_ns);
            last = std::max(last, task.end_ns);
            most = std::max(most, task.end_ns - task.start_ns);
            least = std::min(least, task.end_ns - task.start_ns);
            flows += task.flows_ns;
            runs += task.runs_ns;
            cpu += task.cpu_ns;
        }
        span += last - first;
        busy_max += most;
        busy_min += least;
        edges += first + (wall - t.swap_ns - last);
        swap += t.swap_ns;
    }

    void report(benchmark::State& state) const {
        const auto per_run = [&](std::int64_t ns) {
            return benchmark::Counter(static_cast<double>(ns) / 1000.0 / static_cast<double>(state.iterations()));
        };
        state.counters["tasks_us"] = per_run(span);
        state.counters["busy_max_us"] = per_run(busy_max);
        state.counters["busy_min_us"] = per_run(busy_min);
        state.counters["pass1_sum_us"] = per_run(flows);
        state.counters["pass2_sum_us"] = per_run(runs);
        state.counters["cpu_sum_us"] = per_run(cpu);
        state.counters["fork_join_us"] = per_run(edges);
        state.counters["swap_us"] = per_run(swap);
    }
};

// Beside the time: where it went (`KernelSums`).
void BM_SurfaceKernel256(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    if (skip_for_affinity(state, threads)) return;
    vs::SurfaceTiles t = busy_tiles(static_cast<std::int32_t>(state.range(1)));
    engine::TaskPool pool("surface-bench", threads > 1 ? threads - 1 : 1);
    vs::KernelTimes times;
    KernelSums sums;
    for (auto _ : state) {
        flag_all(t);
        vs::surface_kernel_step(t, threads > 1 ? &pool : nullptr, threads, &times);
        sums.add(times, times.now());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.tiles.size()));
    state.counters["us_per_tile"] = benchmark::Counter(
        static_cast<double>(t.tiles.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    sums.report(state);
    note_load(state);
}
// 256 tiles (side 16) on each worker count, then 4 tiles that stay in cache on one thread.
void kernel_counts(benchmark::internal::Benchmark* b) {
    const auto all = static_cast<std::int64_t>(platform::available_processors());
    for (const std::int64_t n : {std::int64_t{1}, std::int64_t{2}, std::int64_t{4}, std::int64_t{8}}) {
        if (n < all) b->Args({n, 16});
    }
    b->Args({all, 16});
    b->Args({1, 2});
}
BENCHMARK(BM_SurfaceKernel256)
    ->Apply(kernel_counts)
    ->ArgNames({"threads", "side"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The floor under the kernel: reading a tile's four state arrays and writing four next arrays, on
// as many threads, whole tiles to a worker.
void BM_SurfaceKernel256MemcpyFloor(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    if (skip_for_affinity(state, threads)) return;
    vs::SurfaceTiles t = busy_tiles();
    engine::TaskPool pool("surface-bench", threads > 1 ? threads - 1 : 1);
    const auto copy = [&t](std::size_t begin, std::size_t end, std::size_t) {
        constexpr std::size_t BYTES = sizeof(std::int32_t) * vs::TILE_COLUMNS;
        for (std::size_t k = begin; k < end; ++k) {
            std::memcpy(t.steps[k].next_mass->data(), t.tiles[k].mass->data(), BYTES);
            std::memcpy(t.steps[k].next_head->data(), t.tiles[k].head->data(), BYTES);
            std::memcpy(t.steps[k].next_flow_x->data(), t.tiles[k].flow_x->data(), BYTES);
            std::memcpy(t.steps[k].next_flow_z->data(), t.tiles[k].flow_z->data(), BYTES);
        }
    };
    for (auto _ : state) {
        if (threads > 1) {
            engine::parallel_for(pool, t.tiles.size(), 4, copy);
        } else {
            copy(0, t.tiles.size(), 0);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.tiles.size()));
    note_load(state);
}
BENCHMARK(BM_SurfaceKernel256MemcpyFloor)->Apply(fluid_bench::worker_counts)->ArgName("threads")->Unit(benchmark::kMicrosecond)->UseRealTime();

// 64 tiles (8 x 8) of owned columns, each with a fluid chunk column of one layer.
struct OwnedTiles {
    vf::FluidWorld world;
    vs::SurfaceTiles tiles;
    vs::SurfaceOwnState state;

    OwnedTiles() {
        voxel_core::worldgen::WaterTable table;
        vf::RowWords floor{};
        floor[0] = ~0u;  // y = 0, every z row
        for (std::uint32_t r = 0; r < 32; ++r) floor[r] = ~0u;
        for (std::int32_t x = 0; x < 8; ++x) {
            for (std::int32_t z = 0; z < 8; ++z) {
                world.insert_chunk({x, 0, z}, vf::SolidMask::bits(floor));
                state.ownership[{x, z}] = vs::TileOwnership::create(std::nullopt, table);
                for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
                    const std::int32_t wx = x * 32 + static_cast<std::int32_t>(c & 31u);
                    const std::int32_t wz = z * 32 + static_cast<std::int32_t>(c >> 5);
                    world.set_mass_at({wx, 1, wz}, 4096 + 82);
                    world.set_mass_at({wx, 2, wz}, 4096);
                    (void)vs::surface_claim_column(state, world, tiles, x, z, c, 0, 31, std::nullopt);
                }
            }
        }
    }

    // Moves water between neighbouring columns of every tile, as a kernel run would.
    void change(std::int32_t amount) {
        for (std::size_t k = 0; k < tiles.tiles.size(); ++k) {
            auto& mass = *tiles.tiles[k].mass;
            auto& head = *tiles.tiles[k].head;
            for (std::uint32_t c = 0; c + 1 < vs::TILE_COLUMNS; c += 2) {
                mass[c] += amount;
                mass[c + 1] -= amount;
                head[c] = vs::column_head(mass[c], 0);
                head[c + 1] = vs::column_head(mass[c + 1], 0);
            }
            tiles.jobs[k].active = 1;
        }
    }
};

void BM_SurfaceMirror64(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    if (skip_for_affinity(state, threads)) return;
    OwnedTiles o;
    engine::TaskPool pool("surface-bench", threads > 1 ? threads - 1 : 1);
    std::int32_t amount = 700;
    for (auto _ : state) {
        state.PauseTiming();
        o.change(amount);
        amount = -amount;
        state.ResumeTiming();
        vs::surface_mirror_jobs(o.state, o.world, o.tiles, threads > 1 ? &pool : nullptr, threads);
        o.state.lists.touched_chunks.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 64));
    note_load(state);
}
BENCHMARK(BM_SurfaceMirror64)->Apply(fluid_bench::worker_counts)->ArgName("threads")->Unit(benchmark::kMicrosecond)->UseRealTime();

// One mirror write of a 20-cell column whose mass alternates by half a cell.
void BM_SurfaceColumnWrite20(benchmark::State& state) {
    vf::FluidWorld world;
    world.insert_chunk({0, 0, 0}, vf::SolidMask::empty());
    const vs::TileChunks view = vs::column_chunks_keyed(world, 0, 0);
    vs::WriteLists lists;
    const std::uint32_t base = static_cast<std::uint32_t>(vs::full_mass(12));
    std::uint32_t written = 0;
    std::uint32_t mass = base;
    for (auto _ : state) {
        mass = mass == base ? base + 2048 : base;
        const auto [m, d] = vs::surface_column_write(lists, view, 3, 3, 0, 21, mass, 11, true, true,
                                                     static_cast<std::int32_t>(written));
        written = m;
        benchmark::DoNotOptimize(d);
        lists.touched_chunks.clear();
    }
}
BENCHMARK(BM_SurfaceColumnWrite20)->Unit(benchmark::kNanosecond);

void BM_SurfaceColumnFill20(benchmark::State& state) {
    std::array<std::int32_t, vs::MAX_SLOTS> out{};
    std::int32_t mass = static_cast<std::int32_t>(vs::full_mass(12)) + 1234;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vs::surface_column_fill(0, 21, mass, vs::full_cells(mass), out));
        mass ^= 1;
    }
}
BENCHMARK(BM_SurfaceColumnFill20)->Unit(benchmark::kNanosecond);

// An own pass over pond tiles that are candidates everywhere: 4096 columns examined.
void BM_SurfaceOwnPassBudget(benchmark::State& state) {
    vf::FluidWorld world;
    vs::SurfaceTiles tiles;
    vs::SurfaceOwnState st;
    voxel_core::worldgen::WaterTable table;
    for (std::size_t c = 0; c < vs::TILE_COLUMNS; ++c) {
        table.kind[c] = voxel_core::worldgen::lake_kind_byte(0);
        table.level[c] = 3;
    }
    vf::RowWords floor{};
    for (std::uint32_t r = 0; r < 32; ++r) floor[r] = ~0u;
    for (std::int32_t x = 0; x < 4; ++x) {
        world.insert_chunk({x, 0, 0}, vf::SolidMask::bits(floor));
        st.ownership[{x, 0}] = vs::TileOwnership::create(std::nullopt, table);
        for (std::int32_t c = 0; c < 1024; ++c) world.set_mass_at({x * 32 + (c & 31), 1, c >> 5}, 4096);
    }
    for (auto _ : state) {
        std::uint64_t used = 0;
        for (std::int32_t x = 0; x < 4; ++x) {
            // Never claims: the scans restart before they reach 16.
            for (auto& s : st.ownership.at({x, 0})->stable_scans) s = 0;
            used = vs::surface_own_pass(st, world, tiles, x, 0, table, 0, used).second;
        }
        if (used != vs::OWN_PASS_BUDGET) state.SkipWithError("the pass did not spend its budget");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vs::OWN_PASS_BUDGET));
    note_load(state);
}
BENCHMARK(BM_SurfaceOwnPassBudget)->Unit(benchmark::kMicrosecond);

}  // namespace
