// The benchmark kinds' staged loads: one fire churn period over the default 330 cells (beside
// the 600 SplitMix64 steps it must hash), one synthetic destruction blast's messages (beside a
// memcpy of its 49 break records), the weather view's intake of a fixture step key (beside
// LZ4_decompress_safe of its block alone, and the FNV-1a checksum the key carries, byte by byte
// and as the intake takes it), and a frame of 2,000 bench creatures' poses (beside 2,000 sine and
// cosine pairs) and their plan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include <lz4.h>

#include "base/hash.hpp"
#include "client/bench_kinds/creatures.hpp"
#include "client/bench_kinds/destruction.hpp"
#include "client/bench_kinds/fire_bench.hpp"
#include "client/bench_kinds/weather.hpp"
#include "weather/step_key.hpp"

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

// Keys of tile (0, 0) for steps 0, 1, ...: each iteration takes the next one whole.
void BM_WeatherIntake(benchmark::State& state) {
    constexpr std::uint32_t STEPS = 4096;
    std::vector<std::vector<std::uint8_t>> keys;
    keys.reserve(STEPS);
    for (std::uint32_t s = 0; s < STEPS; ++s) keys.push_back(weather_bench_packet(0, 0, s));
    game::mirror::WeatherView view;
    (void)view.set_origin(0, 0);
    std::uint32_t step = 0;
    std::uint64_t refused = 0;
    for (auto _ : state) {
        if (step == STEPS) {
            state.PauseTiming();
            view.tiles.clear();
            step = 0;
            state.ResumeTiming();
        }
        refused += view.apply_blob(keys[step], step).has_value();
        ++step;
    }
    if (refused != 0) state.SkipWithError("the fixture's keys were refused");
    state.counters["key_bytes"] = static_cast<double>(keys[0].size());
}
BENCHMARK(BM_WeatherIntake);

// The floor: the LZ4 block of the same key decompressed into the 1792 plane bytes.
void BM_WeatherFloorLz4(benchmark::State& state) {
    const std::vector<std::uint8_t> key = weather_bench_packet(0, 0, 1);
    const char* block = reinterpret_cast<const char*>(key.data()) + weather::STEP_KEY_HEADER + 4;
    const int block_size = static_cast<int>(key.size() - weather::STEP_KEY_HEADER - 4);
    weather::Cells planes{};
    for (auto _ : state) {
        const int got = LZ4_decompress_safe(block, reinterpret_cast<char*>(planes.data()), block_size,
                                            static_cast<int>(planes.size()));
        benchmark::DoNotOptimize(got);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WeatherFloorLz4);

// What the key's checksum costs on its own: FNV-1a over its header, planes and block.
void BM_WeatherChecksumAlone(benchmark::State& state) {
    const std::vector<std::uint8_t> key = weather_bench_packet(0, 0, 1);
    const weather::Cells planes{};
    for (auto _ : state) {
        std::uint64_t h = base::fnv1a64(std::span(key.data(), weather::STEP_KEY_HEADER));
        h = base::fnv1a64(planes, h);
        h = base::fnv1a64(std::span(key.data() + weather::STEP_KEY_HEADER + 4, key.size() - weather::STEP_KEY_HEADER - 4), h);
        benchmark::DoNotOptimize(h);
    }
    // One multiply per byte, each waiting on the last: the cost grows with this figure.
    state.counters["hashed_bytes"] = static_cast<double>(key.size() - 4 + planes.size());
}
BENCHMARK(BM_WeatherChecksumAlone);

// The same checksum as the intake takes it: the fixture's own planes, runs skipped.
void BM_WeatherChecksumFast(benchmark::State& state) {
    const std::vector<std::uint8_t> key = weather_bench_packet(0, 0, 1);
    const auto* block = reinterpret_cast<const char*>(key.data()) + weather::STEP_KEY_HEADER + 4;
    weather::Cells planes{};
    if (LZ4_decompress_safe(block, reinterpret_cast<char*>(planes.data()),
                            static_cast<int>(key.size() - weather::STEP_KEY_HEADER - 4),
                            static_cast<int>(planes.size())) != static_cast<int>(planes.size()))
        state.SkipWithError("the fixture's block did not decompress");
    for (auto _ : state) {
        std::uint64_t h = base::fnv1a64(std::span(key.data(), weather::STEP_KEY_HEADER));
        h = base::fnv1a64_fast(planes, h);
        h = base::fnv1a64_fast(std::span(key.data() + weather::STEP_KEY_HEADER + 4, key.size() - weather::STEP_KEY_HEADER - 4), h);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_WeatherChecksumFast);

void BM_CreaturePoses2000(benchmark::State& state) {
    const auto plan = creature_bench_plan(42, 2000);
    std::vector<CreaturePoseAct> poses;
    poses.reserve(plan.size());
    std::uint32_t tick = CREATURE_BENCH_FIRST_TICK;
    for (auto _ : state) {
        creature_bench_poses(plan, tick, poses);
        benchmark::DoNotOptimize(poses.data());
        tick += CREATURE_BENCH_TICK_STEP;
    }
}
BENCHMARK(BM_CreaturePoses2000);

void BM_CreaturePlan2000(benchmark::State& state) {
    std::uint64_t seed = 42;
    for (auto _ : state) benchmark::DoNotOptimize(creature_bench_plan(seed++, 2000));
}
BENCHMARK(BM_CreaturePlan2000);

// The floor: one sine and cosine pair per creature.
void BM_CreatureFloorSinCos(benchmark::State& state) {
    std::vector<float> angles(2000);
    for (std::size_t i = 0; i < angles.size(); ++i) angles[i] = static_cast<float>(i) * 0.37f;
    float shift = 0.0f;
    for (auto _ : state) {
        float acc = 0.0f;
        for (const float a : angles) acc += std::cos(a + shift) + std::sin(a + shift);
        benchmark::DoNotOptimize(acc);
        shift += 0.01f;
    }
}
BENCHMARK(BM_CreatureFloorSinCos);

}  // namespace
