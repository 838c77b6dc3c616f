// The fluid model: cell steps per active cell beside a copy of the same cells, the apply per
// stepped chunk, a whole tick of 512 active chunks on 1, 2, 4, 8 and all threads of the affinity
// mask beside a copy of the same cell arrays on as many threads (the memory floor), and the level
// and current frame writers and receivers beside the bare LZ4 calls on the same payloads.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "voxel_core/bench/fluid_bench_threads.hpp"
#include "voxel_core/fluid/current_field.hpp"
#include "voxel_core/fluid/frames.hpp"
#include "voxel_core/tests/fluid_fixture.hpp"
#include "voxel_core/tests/reach_fixture.hpp"

namespace {

namespace vf = voxel_core::fluid;
using voxel_core::ChunkPos;

// Chunks laid out side by side over a floor of walls, with random water in their `layers` lowest
// open layers; the pattern is kept so that every run starts from the same masses.
struct Pond {
    vf::FluidWorld world;
    std::vector<ChunkPos> keys;
    std::vector<std::vector<std::uint16_t>> pattern;
    std::uint32_t layers = 0;

    Pond(std::int32_t nx, std::int32_t nz, std::int32_t ny, std::uint32_t layers_) : layers(layers_) {
        std::mt19937 rng(11);
        for (std::int32_t x = 0; x < nx; ++x) {
            for (std::int32_t y = 0; y < ny; ++y) {
                for (std::int32_t z = 0; z < nz; ++z) {
                    vf::RowWords w{};
                    for (std::uint32_t r = 0; r < 32; ++r) w[r] = ~0u;
                    world.insert_chunk({x, y, z}, vf::SolidMask::bits(w));
                    keys.push_back({x, y, z});
                    std::vector<std::uint16_t> cells(voxel_core::CHUNK_CELLS, 0);
                    for (std::uint32_t i = 1024; i < 1024 * (1 + layers) && i < voxel_core::CHUNK_CELLS; ++i) {
                        cells[i] = static_cast<std::uint16_t>(rng() % 6000);
                    }
                    pattern.push_back(std::move(cells));
                }
            }
        }
    }

    // Back to the pattern, with every cell of the water layers active.
    void reset() {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            vf::FluidChunk& c = *world.find_chunk(keys[i]);
            const auto cells = c.make_dense();
            std::copy(pattern[i].begin(), pattern[i].end(), cells.begin());
            vf::FluidActivity& a = c.ensure_activity();
            a.active.fill(0);
            a.changed.fill(0);
            a.wake.fill(0);
            for (std::uint32_t r = 32; r < 32 * (1 + layers) && r < vf::ROWS; ++r) a.active[r] = ~0u;
            a.active_count = 1024 * layers;
        }
    }

    std::uint64_t active_cells() const { return static_cast<std::uint64_t>(keys.size()) * 1024 * layers; }
};

void BM_FluidCellStep(benchmark::State& state) {
    const auto active = static_cast<std::uint32_t>(state.range(0));
    // One chunk with water in the lowest active/1024 layers, its neighbours present.
    Pond pond(3, 3, 1, std::min<std::uint32_t>(active / 1024, 31));
    pond.reset();
    vf::FluidChunk& c = *pond.world.find_chunk({1, 0, 1});
    if (active == voxel_core::CHUNK_CELLS) {
        c.activity->active.fill(~0u);  // every cell, the floor's walls included
    }
    const vf::CellStepView view = vf::fluid_chunk_view(pond.world, {1, 0, 1});
    vf::CellStepOut out;
    std::uint64_t cells = 0;
    for (std::uint32_t r = 0; r < vf::ROWS; ++r) cells += static_cast<std::uint64_t>(__builtin_popcount(c.activity->active[r]));
    for (auto _ : state) {
        vf::fluid_cell_step(view, out);
        benchmark::DoNotOptimize(out.deltas.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells));
    state.counters["ns_per_active_cell"] =
        benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    fluid_bench::note_load(state);
}
BENCHMARK(BM_FluidCellStep)->Arg(4096)->Arg(32768)->Unit(benchmark::kMicrosecond);

// The floor under that step: the same cells copied, from the first active row on, with nothing
// computed.
void BM_FluidCellStepMemcpyFloor(benchmark::State& state) {
    const auto active = static_cast<std::uint32_t>(state.range(0));
    Pond pond(3, 3, 1, std::min<std::uint32_t>(active / 1024, 31));
    pond.reset();
    const std::uint16_t* cells = pond.world.find_chunk({1, 0, 1})->dense_cells();
    const std::uint32_t first = active == voxel_core::CHUNK_CELLS ? 0 : 1024;
    std::vector<std::uint16_t> copy(active);
    for (auto _ : state) {
        std::memcpy(copy.data(), cells + first, sizeof(std::uint16_t) * active);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * active));
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(active), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    fluid_bench::note_load(state);
}
BENCHMARK(BM_FluidCellStepMemcpyFloor)->Arg(4096)->Arg(32768)->Unit(benchmark::kMicrosecond);

// The harness's collapsing tower after `range(0)` ticks: each run steps every active chunk once
// from that state (water that mostly moves in fronts rather than random noise).
void BM_FluidCellStepTower(benchmark::State& state) {
    vf::FluidWorld world = fluid_fixture::tower_world();
    std::vector<vf::CellStepOut> outs;
    for (std::int64_t t = 0; t < state.range(0); ++t) fluid_fixture::tick(world, outs, 1, nullptr);
    std::vector<vf::CellStepView> views;
    std::uint64_t cells = 0;
    for (const auto& [k, c] : world.chunks) {
        if (!c.activity) continue;
        views.push_back(vf::fluid_chunk_view(world, k));
        cells += c.activity->active_count;
    }
    outs.resize(views.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < views.size(); ++i) vf::fluid_cell_step(views[i], outs[i]);
        benchmark::DoNotOptimize(outs.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells));
    state.counters["active_cells"] = static_cast<double>(cells);
    state.counters["ns_per_active_cell"] =
        benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    fluid_bench::note_load(state);
}
BENCHMARK(BM_FluidCellStepTower)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_FluidApplyPerChunk(benchmark::State& state) {
    Pond pond(8, 8, 1, 2);
    std::vector<vf::CellStepOut> outs(pond.keys.size());
    for (auto _ : state) {
        state.PauseTiming();
        pond.reset();
        for (std::size_t i = 0; i < pond.keys.size(); ++i) {
            vf::fluid_cell_step(vf::fluid_chunk_view(pond.world, pond.keys[i]), outs[i]);
        }
        state.ResumeTiming();
        vf::fluid_world_apply(pond.world, outs, 1, nullptr);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pond.keys.size()));
    state.counters["per_chunk"] = benchmark::Counter(static_cast<double>(pond.keys.size()),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    fluid_bench::note_load(state);
}
BENCHMARK(BM_FluidApplyPerChunk)->Unit(benchmark::kMicrosecond);

// Where a tick's time went, summed over the runs: the steps' pass and the apply's passes, each
// pass's wall time beyond its busiest worker, the busiest and idlest worker's time in jobs, each
// slot's time in jobs and how late it started, and the calling thread's time outside the passes.
struct TickTimes {
    vf::ApplyTimes apply;
    std::int64_t steps_wall_ns = 0;
    std::int64_t apply_wall_ns = 0;
    // The processor time of all the process's threads in the ticks: the work, whatever the load.
    std::int64_t cpu_ns = 0;

    void report(benchmark::State& state) const {
        const auto per_run = [&](std::int64_t ns) {
            return benchmark::Counter(static_cast<double>(ns) / 1000.0 / static_cast<double>(state.iterations()));
        };
        state.counters["steps_us"] = per_run(steps_wall_ns);
        state.counters["apply_us"] = per_run(apply_wall_ns);
        state.counters["serial_us"] = per_run(apply.serial_ns);
        state.counters["fork_join_us"] = per_run(apply.fork_join_ns);
        state.counters["busy_max_us"] = per_run(apply.busy_max_ns);
        state.counters["busy_min_us"] = per_run(apply.busy_min_ns);
        state.counters["busy_sum_us"] = per_run(apply.busy_sum_ns);
        state.counters["cpu_us"] = per_run(cpu_ns);
        // Each slot's share, to tell a split that is uneven from a worker the machine started late.
        for (std::size_t i = 0; i < apply.slot_busy_ns.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "w%zu_busy_us", i);
            state.counters[name] = per_run(apply.slot_busy_ns[i]);
            std::snprintf(name, sizeof name, "w%zu_late_us", i);
            state.counters[name] = per_run(apply.slot_late_ns[i]);
        }
    }
};

using BenchClock = std::chrono::steady_clock;

std::int64_t process_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t ns_since(BenchClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now() - t).count();
}

// One tick as `fluid_fixture::tick` runs it, timed: the pass that steps the chunks and lets each
// take in its moves, then the rest of the apply.
void timed_tick(vf::FluidWorld& world, std::vector<vf::CellStepOut>& pool, std::size_t threads, engine::TaskPool* tasks,
                TickTimes& times) {
    std::vector<ChunkPos> keys;
    for (const auto& [k, c] : world.chunks) {
        if (c.activity) keys.push_back(k);
    }
    if (pool.size() < keys.size()) pool.resize(keys.size());
    const auto started = BenchClock::now();
    const std::int64_t step_pass_before = times.apply.step_pass_ns;
    vf::fluid_world_step_apply(world, keys, pool, threads, tasks, &times.apply);
    const std::int64_t step_pass = times.apply.step_pass_ns - step_pass_before;
    times.steps_wall_ns += step_pass;
    times.apply_wall_ns += ns_since(started) - step_pass;
}

// The same tick with the steps a pass of their own before `fluid_world_apply`, as the server
// runs it beside the surface kernel: the steps' pass counts into the same sums as the apply's
// passes (its workers' time in their batches).
void timed_tick_apart(vf::FluidWorld& world, std::vector<vf::CellStepOut>& pool, std::size_t threads,
                      engine::TaskPool* tasks, TickTimes& times) {
    std::vector<ChunkPos> keys;
    for (const auto& [k, c] : world.chunks) {
        if (c.activity) keys.push_back(k);
    }
    if (pool.size() < keys.size()) pool.resize(keys.size());
    struct alignas(64) Busy {
        std::int64_t ns = 0;
    };
    std::vector<Busy> busy(threads);
    const auto run = [&](std::size_t begin, std::size_t end, std::size_t worker) {
        const auto t = BenchClock::now();
        for (std::size_t i = begin; i < end; ++i) vf::fluid_cell_step(vf::fluid_chunk_view(world, keys[i]), pool[i]);
        busy[worker].ns += ns_since(t);
    };
    const auto steps_started = BenchClock::now();
    if (tasks != nullptr && threads > 1) {
        engine::parallel_for(*tasks, keys.size(), 4, run);
    } else {
        run(0, keys.size(), 0);
    }
    const std::int64_t steps_wall = ns_since(steps_started);
    times.steps_wall_ns += steps_wall;
    if (threads > 1) {
        std::int64_t most = 0;
        std::int64_t least = steps_wall;
        for (const Busy& b : busy) {
            most = std::max(most, b.ns);
            least = std::min(least, b.ns);
            times.apply.busy_sum_ns += b.ns;
        }
        times.apply.fork_join_ns += steps_wall - most;
        times.apply.busy_max_ns += most;
        times.apply.busy_min_ns += least;
    } else {
        times.apply.serial_ns += steps_wall;
    }
    const auto apply_started = BenchClock::now();
    vf::fluid_world_apply(world, std::span<vf::CellStepOut>(pool.data(), keys.size()), threads, tasks, &times.apply);
    times.apply_wall_ns += ns_since(apply_started);
}

using TickFn = void (*)(vf::FluidWorld&, std::vector<vf::CellStepOut>&, std::size_t, engine::TaskPool*, TickTimes&);

// Steps and apply of 512 active chunks (8 x 8 x 8, two water layers each) on `threads` threads.
// Beside the time: where it went (`TickTimes`).
void run_tick512(benchmark::State& state, TickFn tick) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    if (fluid_bench::skip_for_affinity(state, threads)) return;
    Pond pond(8, 8, 8, 2);
    engine::TaskPool tasks("fluid-bench", threads > 1 ? threads - 1 : 1);
    std::vector<vf::CellStepOut> outs;
    TickTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        pond.reset();
        state.ResumeTiming();
        const std::int64_t cpu = process_cpu_ns();
        tick(pond.world, outs, threads, threads > 1 ? &tasks : nullptr, times);
        times.cpu_ns += process_cpu_ns() - cpu;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pond.active_cells()));
    times.report(state);
    fluid_bench::note_load(state);
}

void BM_FluidTick512(benchmark::State& state) { run_tick512(state, timed_tick); }
BENCHMARK(BM_FluidTick512)->Apply(fluid_bench::worker_counts)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FluidTick512Apart(benchmark::State& state) { run_tick512(state, timed_tick_apart); }
BENCHMARK(BM_FluidTick512Apart)->Apply(fluid_bench::worker_counts)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under that tick: the 512 chunks' cell arrays copied on as many threads, split the
// same way (whole chunks to a worker). Its scaling is what the memory allows at the time.
void BM_FluidTick512MemcpyFloor(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    if (fluid_bench::skip_for_affinity(state, threads)) return;
    Pond pond(8, 8, 8, 2);
    pond.reset();
    engine::TaskPool tasks("fluid-bench", threads > 1 ? threads - 1 : 1);
    std::vector<vf::FluidChunk*> chunks;
    for (const ChunkPos k : pond.keys) chunks.push_back(pond.world.find_chunk(k));
    const auto run = [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            std::memcpy(chunks[i]->store.dense.data(), pond.pattern[i].data(), sizeof(std::uint16_t) * voxel_core::CHUNK_CELLS);
        }
    };
    for (auto _ : state) {
        if (threads > 1) {
            engine::parallel_for(tasks, chunks.size(), 4, run);
        } else {
            run(0, chunks.size(), 0);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks.size() * 2 * voxel_core::CHUNK_CELLS));
    fluid_bench::note_load(state);
}
BENCHMARK(BM_FluidTick512MemcpyFloor)->Apply(fluid_bench::worker_counts)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of that tick apart: range(1) 0 times the cell steps, 1 the apply.
void BM_FluidTick512Part(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    if (fluid_bench::skip_for_affinity(state, threads)) return;
    const bool apply = state.range(1) != 0;
    Pond pond(8, 8, 8, 2);
    engine::TaskPool tasks("fluid-bench", threads > 1 ? threads - 1 : 1);
    std::vector<vf::CellStepOut> outs(pond.keys.size());
    const auto steps = [&] {
        const auto run = [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) vf::fluid_cell_step(vf::fluid_chunk_view(pond.world, pond.keys[i]), outs[i]);
        };
        if (threads > 1) {
            engine::parallel_for(tasks, pond.keys.size(), 4, run);
        } else {
            run(0, pond.keys.size(), 0);
        }
    };
    for (auto _ : state) {
        state.PauseTiming();
        pond.reset();
        if (apply) steps();
        state.ResumeTiming();
        if (apply) {
            vf::fluid_world_apply(pond.world, outs, threads, threads > 1 ? &tasks : nullptr);
        } else {
            steps();
        }
    }
    fluid_bench::note_load(state);
}
BENCHMARK(BM_FluidTick512Part)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "apply"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

vf::LevelGrid pond_levels(std::uint32_t seed) {
    std::mt19937 rng(seed);
    vf::LevelGrid g{};
    for (std::uint32_t i = 0; i < 32768; ++i) {
        const std::uint32_t y = i >> 10;
        g[i] = y < 12 ? 15 : (y == 12 ? static_cast<std::uint8_t>(rng() % 17) : 0);
    }
    return g;
}

void BM_FluidLevelDelta32Rows(benchmark::State& state) {
    const vf::LevelGrid prev = pond_levels(1);
    vf::LevelGrid next = prev;
    vf::RowBitmap dirty{};
    std::mt19937 rng(2);
    for (std::uint32_t k = 0; k < 32; ++k) {
        const std::uint32_t r = 12 * 32 + k;  // the surface rows
        dirty[r >> 5] |= 1u << (r & 31u);
        for (std::uint32_t x = 0; x < 32; x += 3) next[r * 32 + x] = static_cast<std::uint8_t>(rng() % 17);
    }
    for (auto _ : state) benchmark::DoNotOptimize(vf::fluid_levels_pack(prev, next, dirty));
}
BENCHMARK(BM_FluidLevelDelta32Rows)->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> full_payload(const vf::LevelGrid& g) {
    std::vector<std::uint8_t> p(vf::LEVEL_FULL_LIMIT, 0);
    for (std::uint32_t i = 0; i < 32768; ++i) {
        p[i >> 1] |= static_cast<std::uint8_t>((g[i] & 15u) << (4 * (i & 1u)));
        p[16384 + (i >> 3)] |= static_cast<std::uint8_t>((g[i] >> 4) << (i & 7u));
    }
    return p;
}

void BM_FluidLevelFullPack(benchmark::State& state) {
    const vf::LevelGrid g = pond_levels(3);
    for (auto _ : state) benchmark::DoNotOptimize(vf::fluid_levels_pack_full(g));
}
BENCHMARK(BM_FluidLevelFullPack)->Unit(benchmark::kMicrosecond);

// The bare library on the same full payload.
void BM_Lz4CompressFullLevelPayload(benchmark::State& state) {
    const auto p = full_payload(pond_levels(3));
    std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(p.size()))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(p.data()), out.data(),
                                                      static_cast<int>(p.size()), static_cast<int>(out.size())));
    }
}
BENCHMARK(BM_Lz4CompressFullLevelPayload)->Unit(benchmark::kMicrosecond);

void BM_FluidLevelReceiveFull(benchmark::State& state) {
    const auto frame = vf::fluid_levels_pack_full(pond_levels(4));
    vf::LevelGrid g{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(vf::fluid_levels_receive(frame, true, g));
        benchmark::DoNotOptimize(g.data());
    }
}
BENCHMARK(BM_FluidLevelReceiveFull)->Unit(benchmark::kMicrosecond);

void BM_Lz4DecompressFullLevelPayload(benchmark::State& state) {
    const auto frame = vf::fluid_levels_pack_full(pond_levels(4));
    std::vector<char> out(vf::LEVEL_FULL_LIMIT);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(frame.data() + 4), out.data(),
                                                     static_cast<int>(frame.size() - 4), static_cast<int>(out.size())));
    }
}
BENCHMARK(BM_Lz4DecompressFullLevelPayload)->Unit(benchmark::kMicrosecond);

void BM_FluidCurrentDelta(benchmark::State& state) {
    vf::CurrentGrid grid{};
    vf::RowBitmap changed{};
    std::mt19937 rng(5);
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint32_t c = rng() % 1024;
        changed[c >> 5] |= 1u << (c & 31u);
        grid[c] = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        vf::fluid_current_encode(changed, grid, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FluidCurrentDelta)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// 128 chains of 32 awake reaches (4096), each chain ending in the sea, every reach with a table.
vf::ReachNet chains_net(const vf::ReachContext& ctx) {
    vf::ReachNet net;
    const std::int64_t natural = 32 * 6912;
    for (std::int32_t c = 0; c < 128; ++c) {
        for (std::uint16_t p = 0; p < 32; ++p) {
            const vf::ReachId key{c, 7, p};
            voxel_core::worldgen::NewReachRecord g;
            g.own_flow = 6912;
            if (p > 0) g.inflows.push_back({{c, 7, static_cast<std::uint16_t>(p - 1)}, 6912});
            if (p < 31) g.outflow = {voxel_core::worldgen::ReachOutflow::Kind::Next, {c, 7, static_cast<std::uint16_t>(p + 1)}};
            g.head_inflow = p == 0 ? 6912 : 0;
            net.insert(key, vf::reach_record_from(g, 0));
            net.install_table(key, reach_fixture::stages(natural), {});
            net.base_overrides[key] = 6912;
        }
    }
    net.refresh(ctx);
    return net;
}

void reach_tick(vf::ReachNet& net, const vf::ReachContext& ctx, std::uint64_t t) {
    net.refresh(ctx);
    net.stage_changes.clear();
    net.route(t);
    net.merge_queue();
    net.book_resting();
    for (const std::uint32_t i : net.due) net.balance(i);
    net.touched_resting.clear();
    net.spill_overflow();
    net.quiet.clear();
}

// Refresh, route and balance of 4096 awake reaches with draws on a tenth of them.
void BM_ReachTick4096(benchmark::State& state) {
    const vf::ReachContext ctx{1, voxel_core::worldgen::WorldgenKind::Flat};
    vf::ReachNet net = chains_net(ctx);
    const bool relink = state.range(0) != 0;
    std::uint64_t t = 0;
    for (auto _ : state) {
        ++t;
        reach_fixture::prepare(net);
        for (std::uint32_t i = static_cast<std::uint32_t>(t % 10); i < net.keys.size(); i += 10) net.draw(net.keys[i], 300);
        if (relink) {
            // One insert and one removal: every link is looked up again and the totals rebuilt.
            const vf::ReachId extra{1000, 7, 0};
            net.insert(extra, vf::ReachRecord{});
            net.remove_at(*net.index_of(extra));
        }
        reach_tick(net, ctx, t);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 4096));
}
BENCHMARK(BM_ReachTick4096)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The river current field of one chunk column: 1,089 stream-function corners and 1,024 columns.
void BM_RiverCurrentField(benchmark::State& state) {
    const auto kind = static_cast<voxel_core::worldgen::WorldgenKind>(state.range(0));
    std::int32_t cz = 0;
    for (auto _ : state) {
        auto field = voxel_core::fluid::river_current_field(12345, kind, 3, cz++ & 7);
        benchmark::DoNotOptimize(field);
    }
}
BENCHMARK(BM_RiverCurrentField)
    ->Arg(static_cast<int>(voxel_core::worldgen::WorldgenKind::FlatRiver))
    ->Arg(static_cast<int>(voxel_core::worldgen::WorldgenKind::TerrainV5))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
