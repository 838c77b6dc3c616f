// The clouds' CPU work: the maps of a seed (beside the stable sort of one 256 x 256 map, the
// floor of its equalisation), point and footprint density samples (beside a bilinear read of
// one map), the smooth light factor through the layer, the occupancy pyramids, a weather
// texture over 32 storms, the survey on many threads against one, and the main thread's cloud
// span of a frame (steady, and taking new maps up) beside timed empty systems and a plain copy
// of the maps' bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "client/spans/frame_spans.hpp"
#include "client/bench/cloud_sky.hpp"
#include "client/clouds/filter.hpp"
#include "client/clouds/map_images.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/noise.hpp"
#include "client/clouds/render_records.hpp"
#include "client/clouds/sampling.hpp"
#include "client/clouds/survey.hpp"
#include "client/weather/textures.hpp"
#include "engine/timed_system.hpp"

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

// The frame's cloud span: the main-thread time of the timed cloud systems in one update, as the
// frame trace reads it.
std::chrono::duration<double> cloud_span(const engine::World& w) {
    return w.resource<client::spans::FrameSpans>().spans[client::spans::SPAN_CLOUDS];
}

// The benchmark sky at the medium tier on the seed's own cover, its maps in; the image assets
// are its own, where a renderer would lend its.
struct SpanApp {
    renderer::RenderAssets assets;
    engine::App app;
    std::string why;
    int lights = 0;
    SpanApp() {
        client::bench::add_cloud_sky(app, client::bench::CLOUD_MEDIUM, std::nullopt);
        app.insert_resource(client::render::MeshAssets{&assets});
        if (const auto prepared = app.prepare(); !prepared) why = prepared.error().message;
        else if (!client::bench::settle_cloud_sky(app, [&] { app.update(); })) why = "the seed's maps never came in";
        else {
            app.update();
            // The frame has its work: the lights' parameters and the shadow pass's frame.
            app.world().query<const client::visuals::DirectionalLightC>().each(
                [&](engine::Entity, const client::visuals::DirectionalLightC&) { ++lights; });
            if (lights == 0) why = "no key light";
            else if (app.world().resource<CloudParams>() == CloudParams{}) why = "the parameters were never written";
            else if (!app.world().has_resource<CloudShadow>()) why = "no shadow frame";
        }
    }
    engine::World& w() { return app.world(); }
};

// An update with nothing new: the cover, the parameters and the shadow frame follow the camera.
// The counter is the whole update's time.
void BM_CloudSpanSteadyFrame(benchmark::State& state) {
    SpanApp a;
    if (!a.why.empty()) return state.SkipWithError(a.why.c_str());
    std::chrono::duration<double> span{0}, update{0};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        a.app.update();
        update += std::chrono::steady_clock::now() - t0;
        const auto s = cloud_span(a.w());
        span += s;
        state.SetIterationTime(s.count());
    }
    if (span.count() <= 0.0) return state.SkipWithError("the cloud span was never timed");
    state.counters["update_us"] = update.count() * 1e6 / static_cast<double>(state.iterations());
    state.counters["lights"] = a.lights;
}
BENCHMARK(BM_CloudSpanSteadyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The update in which a finished map task is taken up: its seven images replace the old ones in
// the image assets. The same finished maps are handed in again before each such update.
void BM_CloudSpanTakeUpFrame(benchmark::State& state) {
    SpanApp a;
    if (!a.why.empty()) return state.SkipWithError(a.why.c_str());
    const MapImages built = build_map_images(client::bench::CLOUD_SEED);
    for (auto _ : state) {
        auto& task = a.w().resource_mut<CloudMapTask>().task;
        task = a.w().resource_mut<engine::TaskPools>().async_compute.spawn([&built] { return built; });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!task.is_finished() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (!task.is_finished()) return state.SkipWithError("the map task never finished");
        const renderer::TextureId before = a.w().resource<CloudImages>().large;
        a.app.update();
        if (a.w().resource<CloudMapTask>().task.valid() || a.w().resource<CloudImages>().large == before)
            return state.SkipWithError("the maps were not taken up");
        state.SetIterationTime(cloud_span(a.w()).count());
        // What the renderer does with the dropped images once it freed their GPU copies.
        benchmark::DoNotOptimize(a.assets.take_removed_textures());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MAP_IMAGE_BYTES));
}
BENCHMARK(BM_CloudSpanTakeUpFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The steady frame's floor: as many empty systems as the clouds time, timed the same way.
void BM_CloudSpanTimedEmptyFloor(benchmark::State& state) {
    std::size_t n = 0;
    {
        // Counted on a copy of the benchmark sky (wrapping them a second time there).
        engine::App counted;
        client::bench::add_cloud_sky(counted, client::bench::CLOUD_MEDIUM, std::nullopt);
        n = engine::time_set_systems(&counted.schedule(engine::Update), CLOUD_SYSTEMS, std::make_shared<std::atomic<std::uint64_t>>(0));
    }
    if (n == 0) return state.SkipWithError("no cloud system is timed");
    constexpr engine::SystemSet EMPTY{"bench::empty_timed_systems"};
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{2, 2, 1}});
    for (std::size_t i = 0; i < n; ++i)
        app.add_systems(engine::Update, engine::system("bench::empty_" + std::to_string(i), [](engine::World&) {}).in_set(EMPTY));
    const auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (engine::time_set_systems(&app.schedule(engine::Update), EMPTY, counter) != n) return state.SkipWithError("not all timed");
    if (const auto prepared = app.prepare(); !prepared) return state.SkipWithError(prepared.error().message.c_str());
    std::uint64_t total = 0;
    for (auto _ : state) {
        app.update();
        const std::uint64_t ns = counter->exchange(0);
        total += ns;
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
    }
    if (total == 0) return state.SkipWithError("the empty systems were never timed");
    state.counters["systems"] = static_cast<double>(n);
}
BENCHMARK(BM_CloudSpanTimedEmptyFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The take-up's floor: one plain copy of the seven images' bytes.
void BM_MapImagesCopyFloor(benchmark::State& state) {
    const MapImages built = build_map_images(client::bench::CLOUD_SEED);
    for (auto _ : state) {
        for (const CloudImage& img : built.images) {
            std::vector<std::uint8_t> copy(img.data);
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MAP_IMAGE_BYTES));
}
BENCHMARK(BM_MapImagesCopyFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
