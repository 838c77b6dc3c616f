// The weather's per-frame and per-strike CPU work: sample_weather over 32 storm cells (beside
// one grid-and-storms sample, its floor), a strike's channel and ribbon (beside copying the
// ribbon's bytes), the rain occlusion map's build (beside a memset of its 32 KiB), the far
// towers' choice and the whole far_towers_system (beside the copy and compare of its record
// it must make to write only on change), and how often a walking camera moves the occlusion
// map (beside the 8 blocks at 5 m/s that bound it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "client/visuals/scene.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/lightning.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/weather.hpp"
#include "engine/default_plugins.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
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
        // Tops from 680 m to 1.7 km, so the growing and mature cells stand as towers.
        s.top = static_cast<std::uint8_t>(60 + 4 * k);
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

// The lake surfaces laid over the map, read on the main thread at each build: every one of the
// 64 x 64 block columns stands in water five blocks deep, the dearest case.
void BM_RainOcclusionWaterTops(benchmark::State& state) {
    namespace occlusion = client::weather::occlusion;
    std::array<occlusion::SharedTops, 9> tables;
    game::mirror::ClientWorld mirror;
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    for (std::uint32_t y = 5; y < 10; ++y)
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 32; ++x) (*levels)[voxel_core::cell_index(x, y, z)] = 15;
    auto table = std::make_shared<voxel_core::light::ColumnTopTable>();
    table->fill(5);
    for (std::int32_t i = 0; i < 9; ++i) {
        tables[static_cast<std::size_t>(i)] = table;
        const voxel_core::ChunkPos c{-2 + i % 3, 0, i / 3};
        mirror.insert_chunk(c, std::make_shared<const voxel_core::Chunk>());
        mirror.levels[c] = levels;
    }
    for (auto _ : state) {
        auto water = occlusion::water_tops(mirror, {-33, 17}, {-2, 0}, tables);
        benchmark::DoNotOptimize(water.data());
    }
}
BENCHMARK(BM_RainOcclusionWaterTops)->Unit(benchmark::kMicrosecond);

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

// The whole system over the same 32 cells, at a weather tick that moves each frame, so the
// towers and their glows change and the record is written.
void BM_FarTowersSystem32Cells(benchmark::State& state) {
    engine::App app;
    app.add_plugin(engine::TimePlugin{});
    app.add_plugin(client::weather::WeatherPlugin{});
    app.world().resource_mut<game::mirror::WeatherView>() = storms32();
    client::visuals::Transform eye;
    eye.translation = {100.0f, 70.0f, -50.0f};
    app.world().spawn(client::visuals::ChunkViewer{}, eye);
    app.update();
    engine::World& w = app.world();
    w.resource_mut<client::weather::far::FarQuality>().max_far = 16;
    std::uint64_t tick = 600;
    for (auto _ : state) {
        w.resource_mut<client::weather::Weather>().tick = tick++ % 1920;
        client::weather::far::far_towers_system(w);
        benchmark::DoNotOptimize(w.resource<client::weather::far::FarTowers>().tower_count);
    }
    const auto& far = w.resource<client::weather::far::FarTowers>();
    if (far.tower_count == 0) return state.SkipWithError("no towers chosen");
    state.counters["towers"] = far.tower_count;
    state.counters["shafts"] = far.shaft_count;
}
BENCHMARK(BM_FarTowersSystem32Cells)->Unit(benchmark::kMicrosecond);

// The floor: the copy of the record, its comparison with the resource and the write back.
void BM_FarTowersRecordFloor(benchmark::State& state) {
    client::weather::far::FarTowers held;
    client::weather::far::choose_far(held, storms32(), 600, 100.0, -50.0, 16);
    float clock = 0.0f;
    for (auto _ : state) {
        client::weather::far::FarTowers next = held;
        next.clock = clock;
        clock += 1.0f;
        if (!(next == held)) held = next;
        benchmark::DoNotOptimize(held.clock);
    }
}
BENCHMARK(BM_FarTowersRecordFloor)->Unit(benchmark::kMicrosecond);

// A camera walking at 5 m/s for 60 s at 60 frames a second over sky-height tables that stay
// as they are, each build finished before the next frame as the async pool does on a real
// frame. The counter is the walk's seconds between two moves of the map; the floor is the
// 8 blocks the camera may wander, at 5 m/s.
void BM_RainRecentreWalk5ms(benchmark::State& state) {
    namespace occlusion = client::weather::occlusion;
    constexpr int FRAMES = 3600;
    constexpr float DT = 1.0f / 60.0f, SPEED = 5.0f;
    engine::World w;
    w.insert_resource(engine::TaskPools::create({1, 1, 1}));
    auto tables = std::make_shared<std::map<std::pair<std::int32_t, std::int32_t>, occlusion::SharedTops>>();
    w.insert_resource(occlusion::SkyTops{[tables](const engine::World&, std::int32_t cx, std::int32_t cz) {
        auto [it, fresh] = tables->try_emplace(std::pair{cx, cz});
        if (fresh) {
            auto t = std::make_shared<voxel_core::light::ColumnTopTable>();
            t->fill(static_cast<std::int16_t>(64));
            it->second = std::move(t);
        }
        return it->second;
    }});
    const engine::Entity cam = w.spawn(client::visuals::ChunkViewer{}, client::visuals::Transform{});
    // Along a slant, so both axes of the map's origin move.
    const glm::vec2 heading = glm::normalize(glm::vec2(3.0f, 1.0f));
    std::uint64_t moves = 0;
    for (auto _ : state) {
        w.insert_resource(occlusion::Rebuild{});
        for (int f = 0; f < FRAMES; ++f) {
            const glm::vec2 at = heading * (SPEED * DT * static_cast<float>(f));
            w.get_mut<client::visuals::Transform>(cam)->translation = {at.x, 70.0f, at.y};
            occlusion::rebuild_rain_occlusion(w);
            auto& rb = w.resource_mut<occlusion::Rebuild>();
            while (rb.task.valid() && !rb.task.is_finished()) {
            }
        }
        // The first build is the map's start, not a move.
        moves = w.resource<occlusion::Rebuild>().builds - 1;
    }
    if (moves == 0) return state.SkipWithError("the map never moved in a 300 m walk");
    const double walked = DT * (FRAMES - 1);
    state.counters["moves"] = static_cast<double>(moves);
    state.counters["s_per_move"] = walked / static_cast<double>(moves);
    state.counters["floor_s_per_move"] = occlusion::RECENTRE_BLOCKS / SPEED;
}
BENCHMARK(BM_RainRecentreWalk5ms)->Unit(benchmark::kMillisecond);

}  // namespace
