// The headless weather survey's run time around the spawn of terrain-v5 and seed 42, as
// `--weather-survey` runs it: 64 km, on one thread per logical processor, over 24 hours and over
// the default 200.
#include <benchmark/benchmark.h>

#include "platform/cpu.hpp"
#include "server/weather/survey/run.hpp"

namespace {

void BM_WeatherSurvey(benchmark::State& state) {
    server::world_weather::survey::SurveyRequest request;
    request.seed = 42;
    request.kind = voxel_core::worldgen::WorldgenKind::TerrainV5;
    request.area_km = 64;
    request.hours = static_cast<std::uint32_t>(state.range(0));
    request.threads = platform::available_processors();
    for (auto _ : state) {
        auto result = server::world_weather::survey::run_weather_survey(request);
        if (!result) return state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result->belts.size());
    }
    state.counters["threads"] = static_cast<double>(request.threads);
    state.counters["hours"] = static_cast<double>(request.hours);
}
BENCHMARK(BM_WeatherSurvey)->Arg(24)->Arg(200)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
