// The block arrays' expansion from BC7 to RGBA8 on one worker, as a software rasteriser's start
// runs it on every layer: sixteen 256-texel layers with their mip chains, of mode 6 blocks (the
// baker's opaque texels) and of mode 5 blocks (varying alpha), beside its floor: copying the same
// count of plain bytes. The expansion runs on a worker thread, so the figures are wall times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "client/materials/bc7_expand.hpp"

namespace {

using client::materials::ArrayTexels;

constexpr std::uint32_t SIDE = 256;
constexpr std::uint32_t LAYERS = 16;
constexpr std::uint32_t LEVELS = 9;

std::size_t blocks_in_chain() {
    std::size_t n = 0;
    for (std::uint32_t l = 0; l < LEVELS; ++l) {
        const std::size_t across = ((SIDE >> l) + 3) / 4;
        n += across * across;
    }
    return n;
}

std::size_t plain_bytes() {
    std::size_t n = 0;
    for (std::uint32_t l = 0; l < LEVELS; ++l) n += std::size_t{SIDE >> l} * (SIDE >> l) * 4;
    return n * LAYERS;
}

// Random blocks whose first byte names the mode.
ArrayTexels packed(std::uint8_t mode_bits, std::uint8_t mode_mask) {
    ArrayTexels a;
    a.format = "Bc7RgbaUnormSrgb";
    a.compressed = true;
    a.size = SIDE;
    a.layers = LAYERS;
    a.mip_levels = LEVELS;
    a.data.resize(blocks_in_chain() * LAYERS * 16);
    std::uint32_t seed = 7u;
    for (std::size_t i = 0; i < a.data.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        a.data[i] = static_cast<std::uint8_t>(seed >> 24);
        if (i % 16 == 0) a.data[i] = static_cast<std::uint8_t>((a.data[i] & ~mode_mask) | mode_bits);
    }
    return a;
}

void run_expand(benchmark::State& state, std::uint8_t mode_bits, std::uint8_t mode_mask) {
    const ArrayTexels source = packed(mode_bits, mode_mask);
    for (auto _ : state) {
        state.PauseTiming();
        ArrayTexels a = source;
        state.ResumeTiming();
        if (!client::materials::expand_bc7_array(a, 1)) state.SkipWithError("a block the expansion does not read");
        benchmark::DoNotOptimize(a.data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain_bytes()));
}

void BM_Bc7ExpandMode6(benchmark::State& state) { run_expand(state, 0x40, 0x7F); }
void BM_Bc7ExpandMode5(benchmark::State& state) { run_expand(state, 0x20, 0x3F); }

void BM_Bc7ExpandFloorCopy(benchmark::State& state) {
    const std::vector<std::uint8_t> from(plain_bytes(), 1);
    std::vector<std::uint8_t> to(plain_bytes());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain_bytes()));
}

}  // namespace

BENCHMARK(BM_Bc7ExpandMode6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bc7ExpandMode5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bc7ExpandFloorCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
