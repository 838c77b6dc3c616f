// Block material costs: BC7 encoding of one 1024 level, the source build of
// the arrays, and the cache load, on the shared asset root.
#include <benchmark/benchmark.h>

#include <random>

#include "client/materials/select.hpp"
#include "tools/bc7/bc7.hpp"
#include "test_paths.hpp"

namespace {

void BM_Bc7Level1024(benchmark::State& state) {
    std::vector<std::uint8_t> level(4u * 1024 * 1024);
    std::mt19937 rng(3);
    // Smooth noise, closer to the block textures than white noise.
    for (std::size_t i = 0; i < level.size(); ++i) level[i] = static_cast<std::uint8_t>(96 + (i / 4096) % 64 + rng() % 24);
    for (auto _ : state) benchmark::DoNotOptimize(tools::bc7::encode_image(level, 1024));
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_Bc7Level1024)->Unit(benchmark::kMillisecond);

// Arg: workers (the preparation caps them at four).
void BM_MaterialsFromSources(benchmark::State& state) {
    for (auto _ : state) {
        auto m = client::materials::select_material_arrays(TZN_ASSET_ROOT_DIR, {}, false,
                                                           static_cast<std::size_t>(state.range(0)));
        if (!m) state.SkipWithError(m.error().c_str());
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MaterialsFromSources)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MaterialsFromBake(benchmark::State& state) {
    for (auto _ : state) {
        auto m = client::materials::select_material_arrays(TZN_ASSET_ROOT_DIR, {}, true, 4);
        if (!m || m->bake_warning) state.SkipWithError("the shared root's bake is not usable");
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MaterialsFromBake)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
