// The clouds' CPU work: the maps of a seed (beside the stable sort of one 256 x 256 map, the
// floor of its equalisation), point and footprint density samples (beside a bilinear read of
// one map), the smooth light factor through the layer, the occupancy pyramids, a weather
// texture over 32 storms and the survey on many threads against one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "client/clouds/filter.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/noise.hpp"
#include "client/clouds/sampling.hpp"
#include "client/clouds/survey.hpp"
#include "client/weather/textures.hpp"

namespace {

using namespace client::clouds;

const CloudMaps& maps() {
    static const CloudMaps m = [] {
        CloudMaps out = build_cloud_maps(7);
        out.cover_image.bytes = {190};
        return out;
    }();
    return m;
}

void BM_BuildCloudMaps(benchmark::State& state) {
    std::uint32_t seed = 0;
    for (auto _ : state) benchmark::DoNotOptimize(build_cloud_maps(seed++));
}
BENCHMARK(BM_BuildCloudMaps)->Unit(benchmark::kMillisecond);

void BM_StableSortFloor(benchmark::State& state) {
    const std::vector<float> v = value_noise_map(3, 256, 16, 3, 32);
    for (auto _ : state) {
        std::vector<std::uint32_t> idx(v.size());
        std::iota(idx.begin(), idx.end(), 0u);
        std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) { return v[a] < v[b]; });
        benchmark::DoNotOptimize(idx.data());
    }
}
BENCHMARK(BM_StableSortFloor)->Unit(benchmark::kMillisecond);

// Points through the layer, most of them inside a slab.
std::vector<glm::dvec3> layer_points() {
    std::vector<glm::dvec3> p;
    for (int i = 0; i < 4096; ++i) p.push_back({i * 1.37, 201.0 + (i % 23), i * 0.61 + 13.0});
    return p;
}

void BM_CoverAt(benchmark::State& state) {
    const auto pts = layer_points();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(cover_at(maps(), 100.0, pts[i++ & 4095], {}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoverAt);

void BM_SampleMapFloor(benchmark::State& state) {
    const auto pts = layer_points();
    std::size_t i = 0;
    for (auto _ : state) {
        const glm::dvec3& p = pts[i++ & 4095];
        benchmark::DoNotOptimize(sample_map_2d(maps().large, 1024.0, p.x, p.z));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleMapFloor);

void BM_FilteredCoverAt(benchmark::State& state) {
    static const CpuCloudTextures tex = cpu_cloud_textures(maps());
    const auto pts = layer_points();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(filtered_cover_at(tex, maps(), 100.0, pts[i++ & 4095], {}, 8.0, 2.0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredCoverAt);

void BM_CloudTauAtSmooth(benchmark::State& state) {
    static const CpuCloudTextures tex = cpu_cloud_textures(maps());
    std::size_t i = 0;
    for (auto _ : state) {
        const double x = static_cast<double>(i++ % 1024);
        benchmark::DoNotOptimize(cloud_tau_at(tex, 50.0, {x, 64.0, 300.0}, {0.3, 0.8, 0.2}, {}));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CloudTauAtSmooth)->Unit(benchmark::kMicrosecond);

void BM_OccupancyPyramids(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(occupancy_pyramid(maps().large));
        benchmark::DoNotOptimize(occupancy_pyramid(maps().medium));
    }
}
BENCHMARK(BM_OccupancyPyramids)->Unit(benchmark::kMicrosecond);

void BM_WeatherTexture32Storms(benchmark::State& state) {
    game::mirror::WeatherView view;
    game::mirror::ReceivedStorms list;
    list.step = 0;
    for (std::uint16_t k = 0; k < 32; ++k) {
        weather::PackedStorm s{};
        s.id = k;
        s.x = static_cast<std::int32_t>((k % 8) * 3000 - 12000);
        s.z = static_cast<std::int32_t>((k / 8) * 3000 - 6000);
        s.radius = 60;
        s.strength = 200;
        s.phase = static_cast<std::uint8_t>(k % 3);
        list.storms.push_back(s);
    }
    view.storms.push_back(list);
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        auto built = client::weather::textures::build_weather_texture(std::move(buffer), view, 600, {-16000.0f, -16000.0f});
        buffer = std::move(built.bytes);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_WeatherTexture32Storms)->Unit(benchmark::kMillisecond);

// 64 seeds x 3 days at their worlds' spawns; the argument is the thread count.
void BM_Survey64Seeds(benchmark::State& state) {
    SurveySettings s;
    for (std::uint32_t k = 0; k < 64; ++k) s.runs.push_back({k, k});
    s.days = 3.0;
    for (auto _ : state) {
        auto report = run_cloud_survey(s, static_cast<std::size_t>(state.range(0)), world_spawn);
        if (!report) state.SkipWithError(report.error().message.c_str());
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_Survey64Seeds)->Arg(1)->Arg(15)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
