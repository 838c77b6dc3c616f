// The weather's per-frame and per-strike CPU work: sample_weather over 32 storm cells (beside
// one grid-and-storms sample, its floor), a strike's channel and ribbon (beside copying the
// ribbon's bytes), the rain occlusion map's build (beside a memset of its 32 KiB) and the
// far towers' choice.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "client/visuals/scene.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/lightning.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/weather.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/mirror/weather_view.hpp"

namespace {

game::mirror::WeatherView storms32() {
    game::mirror::WeatherView view;
    game::mirror::ReceivedStorms list;
    for (std::uint16_t k = 0; k < 32; ++k) {
        weather::PackedStorm s{};
        s.id = k;
        s.x = static_cast<std::int32_t>((k % 8) * 3000 - 12000);
        s.z = static_cast<std::int32_t>((k / 8) * 3000 - 6000);
        s.radius = 60;
        s.strength = 200;
        s.phase = static_cast<std::uint8_t>(k % 3 + (k % 2) * 4);
        list.storms.push_back(s);
    }
    view.storms.push_back(list);
    return view;
}

void BM_SampleWeather32Cells(benchmark::State& state) {
    engine::App app;
    app.add_plugin(engine::TimePlugin{});
    app.add_plugin(client::weather::WeatherPlugin{});
    app.world().resource_mut<game::mirror::WeatherView>() = storms32();
    app.world().spawn(client::visuals::ChunkViewer{}, client::visuals::Transform{});
    app.update();
    client::weather::SampleWeather sample;
    for (auto _ : state) {
        sample(app.world());
        benchmark::DoNotOptimize(app.world().resource<client::weather::Weather>().at_camera.rain);
    }
}
BENCHMARK(BM_SampleWeather32Cells)->Unit(benchmark::kMicrosecond);

void BM_SampleFloorOnePoint(benchmark::State& state) {
    const auto view = storms32();
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(view.weather_at(x, 10.0f, 600));
        x += 0.25f;
    }
}
BENCHMARK(BM_SampleFloorOnePoint)->Unit(benchmark::kMicrosecond);

void BM_StrikeChannelAndRibbon(benchmark::State& state) {
    std::uint32_t tick = 0;
    for (auto _ : state) {
        const auto channel = client::weather::lightning::strike_channel({1200, -340, 71, 5, tick++});
        benchmark::DoNotOptimize(client::weather::lightning::build_bolt_channels(channel, {1000.0f, 80.0f, -300.0f}, channel.back()));
    }
}
BENCHMARK(BM_StrikeChannelAndRibbon)->Unit(benchmark::kMicrosecond);

void BM_RibbonCopyFloor(benchmark::State& state) {
    const std::vector<std::uint8_t> from(130 * 24 + 384 * 2, 7);
    for (auto _ : state) {
        std::vector<std::uint8_t> to(from.size());
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_RibbonCopyFloor)->Unit(benchmark::kMicrosecond);

void BM_RainOcclusionBuild(benchmark::State& state) {
    std::array<client::weather::occlusion::SharedTops, 9> tables;
    for (auto& t : tables) {
        auto table = std::make_shared<voxel_core::light::ColumnTopTable>();
        for (std::size_t i = 0; i < table->size(); ++i) (*table)[i] = static_cast<std::int16_t>(i % 97);
        t = std::move(table);
    }
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        auto built = client::weather::occlusion::build_rain_occlusion_map(std::move(buffer), {-33, 17}, {-2, 0}, tables);
        buffer = std::move(built.bytes);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_RainOcclusionBuild)->Unit(benchmark::kMicrosecond);

void BM_OcclusionMemsetFloor(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(client::weather::occlusion::BYTES);
    std::uint8_t v = 0;
    for (auto _ : state) {
        std::memset(buffer.data(), v++, buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_OcclusionMemsetFloor)->Unit(benchmark::kMicrosecond);

// The far towers' choice over the same 32 cells, half of them flashing, beside the storm-cell
// sample of one point.
void BM_ChooseFar32Cells(benchmark::State& state) {
    const auto view = storms32();
    client::weather::far::FarTowers out;
    std::uint64_t tick = 600;
    for (auto _ : state) {
        client::weather::far::choose_far(out, view, tick++ % 1920, 100.0, -50.0, 16);
        benchmark::DoNotOptimize(out.tower_count);
    }
}
BENCHMARK(BM_ChooseFar32Cells)->Unit(benchmark::kMicrosecond);

}  // namespace
