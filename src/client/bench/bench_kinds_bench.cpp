// The benchmark kinds' staged loads: one fire churn period over the default 330 cells (beside
// the 600 SplitMix64 steps it must hash) and one synthetic destruction blast's messages (beside
// a memcpy of its 49 break records).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/hash.hpp"
#include "client/bench_kinds/destruction.hpp"
#include "client/bench_kinds/fire_bench.hpp"

namespace {

using namespace client::bench_kinds;

void BM_FireChurnPeriod(benchmark::State& state) {
    FireBench b = fire_bench_stage(nullptr).bench;
    std::uint32_t p = 0;
    for (auto _ : state) {
        const bool churned = fire_bench_churn(b, ++p);
        benchmark::DoNotOptimize(churned);
        benchmark::DoNotOptimize(b.lit.data());
    }
    state.counters["cells"] = static_cast<double>(b.cells.size());
}
BENCHMARK(BM_FireChurnPeriod);

// The floor: the two hash steps of each of the 300 burning cells, nothing else.
void BM_FireChurnFloorHashes(benchmark::State& state) {
    std::uint64_t seed = 1;
    for (auto _ : state) {
        std::uint64_t acc = 0;
        for (std::uint64_t i = 0; i < 600; ++i) acc ^= base::splitmix64(seed ^ i);
        benchmark::DoNotOptimize(acc);
        ++seed;
    }
}
BENCHMARK(BM_FireChurnFloorHashes);

void BM_DestructionBlast(benchmark::State& state) {
    std::vector<BlockPos> sites;
    for (std::int32_t i = 0; i < 20; ++i) sites.push_back({i * 15, 70, i * 7});
    BenchFixture f = make_bench_fixture(sites, {}, 0.5f, false);
    BlastMessages out;
    out.broken.reserve(49);
    float t = 0.0f;
    for (auto _ : state) {
        const bool blasted = destruction_blast_into(f, t, nullptr, out);
        benchmark::DoNotOptimize(blasted);
        benchmark::DoNotOptimize(out.broken.data());
        t += 0.5f;
        if (t > 100.0f) {
            t = 0.0f;
            f.last_blast = 0;
        }
    }
}
BENCHMARK(BM_DestructionBlast);

// The floor: copying the 49 break records a blast sends.
void BM_DestructionFloorMemcpy(benchmark::State& state) {
    const std::vector<game::mirror::BlockBroken> from(49);
    std::vector<game::mirror::BlockBroken> to(49);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(game::mirror::BlockBroken));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DestructionFloorMemcpy);

}  // namespace
