// The herd and weather watches' main-thread cost a frame: the herd sampler over 40 drawn deer
// and foxes, beside its floor, the creature renderer's own fill of their records; the weather
// sampler's frame beside its floor, the fold of one ready sample; the sky watch's frame (a cover
// sample, the sun's visibility through the CPU clouds from the camera, the sample into a full
// 30-s median window at 60 frames a second) beside the bare march of the cloud layer it stands on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "client/autopilot/script_state.hpp"
#include "client/creatures/creatures.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "client/clouds/sampling.hpp"
#include "client/watch/herdwatch.hpp"
#include "client/watch/skywatch.hpp"
#include "client/watch/weatherwatch.hpp"
#include "client/weather/weather.hpp"
#include "engine/app.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/creature.hpp"

namespace {

namespace ap = client::autopilot;
namespace cr = game::protocol::creature;

void add_player(engine::World& w) {
    game::client_net::PredictedPlayer me;
    me.current.pos = {0.5f, 32.0f, 0.5f};
    me.current.grounded = true;
    w.insert_resource(me);
    w.insert_resource(autopilot_test::flat_world(2));
}

void herd_world(engine::App& app) {
    auto& w = app.world();
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Herdwatch, 42, 0);
    s.tick = 2000;
    s.herd_step = ap::HERD_FIRST_WATCH;
    w.insert_resource(s);
    add_player(w);
    game::mirror::ServerClock clock;
    clock.valid = true;
    clock.now_tick = 1000.0;
    w.insert_resource(clock);
    w.insert_resource(client::watch::herdwatch::Counters{});
    for (int i = 0; i < 40; ++i) {
        const float x = 10.5f + static_cast<float>(i % 8) * 2.0f, z = 4.5f + static_cast<float>(i / 8) * 2.0f;
        cr::CreaturePoseHistory h;
        for (std::uint32_t t = 0; t < 8; ++t) h.record(990 + t, cr::pack_creature_pose(x, 32.0f, z, 0.0f, true));
        client::creatures::CreatureDraw d;
        d.species = i % 10 == 0 ? 1 : 0;
        d.position = {x, 32.0f, z};
        d.speed = 0.5f;
        w.spawn(cr::CreatureKind{static_cast<std::uint16_t>(d.species), 0}, h, d, cr::CreatureAct{1});
    }
}

void BM_HerdSampleFrame(benchmark::State& state) {
    engine::App app;
    herd_world(app);
    app.world().insert_resource(client::watch::herdwatch::HerdRecordSource{client::creatures::fill_herd_records});
    client::watch::herdwatch::SampleHerd sample;
    for (auto _ : state) sample(app.world());
    benchmark::DoNotOptimize(app.world().resource<client::watch::herdwatch::Counters>().feet_samples);
}
BENCHMARK(BM_HerdSampleFrame);

void BM_HerdRecordsFloor(benchmark::State& state) {
    engine::App app;
    herd_world(app);
    std::vector<client::watch::herdwatch::HerdRecord> records;
    for (auto _ : state) {
        records.clear();
        client::creatures::fill_herd_records(app.world(), records);
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_HerdRecordsFloor);

void BM_WeatherSampleFrame(benchmark::State& state) {
    engine::App app;
    auto& w = app.world();
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0);
    s.tick = s.watch_tick = 640;
    w.insert_resource(s);
    add_player(w);
    client::weather::Weather weather;
    weather.at_camera.rain = 3.0f;
    weather.wind = glm::vec3(2.0f, 0.0f, 1.0f);
    w.insert_resource(weather);
    w.insert_resource(client::watch::weatherwatch::Counters{});
    client::watch::weatherwatch::SampleWeatherwatch sample;
    for (auto _ : state) sample(w);
    benchmark::DoNotOptimize(w.resource<client::watch::weatherwatch::Counters>().drops_count);
}
BENCHMARK(BM_WeatherSampleFrame);

void BM_WeatherFoldFloor(benchmark::State& state) {
    client::watch::weatherwatch::Counters c;
    client::watch::weatherwatch::WatchSample s;
    s.t = 10.0f;
    s.rain = 3.0f;
    for (auto _ : state) {
        client::watch::weatherwatch::weatherwatch_observe(c, s);
        benchmark::DoNotOptimize(c.drops_count);
    }
}
BENCHMARK(BM_WeatherFoldFloor);

namespace sky = client::watch::skywatch;

const sky::SkyMaps& maps() {
    static const std::unique_ptr<sky::SkyMaps> m = sky::prepare_sky_maps_for(12345);
    return *m;
}

constexpr glm::dvec3 EYE{12.0, 70.0, -40.0};
// The sun about 45 degrees up: a smooth ray of 36 m through the layer, 18 samples.
const glm::dvec3 SUN = glm::normalize(glm::dvec3(0.5, 0.7, -0.5));

void BM_SkywatchFrame(benchmark::State& state) {
    const sky::SkyMaps& m = maps();
    sky::SkywatchState s;
    double t = 0.0;
    for (int i = 0; i < 1800; ++i) sky::observe_visibility(s, t += 1.0 / 60.0, 0.5f + 0.01f * static_cast<float>(i % 7));
    for (auto _ : state) {
        t += 1.0 / 60.0;
        const float cover = static_cast<float>(m.cover_byte()) / 255.0f;
        s.cover_sum += cover;
        ++s.cover_count;
        const float v = sky::sky_visibility(m, t, EYE, SUN, false);
        sky::observe_visibility(s, t, v);
        benchmark::DoNotOptimize(s.shadow_flips);
    }
    state.counters["window"] = static_cast<double>(s.visibility_window.size());
}
BENCHMARK(BM_SkywatchFrame)->Unit(benchmark::kMicrosecond);

void BM_SkywatchCloudMarchFloor(benchmark::State& state) {
    const sky::SkyMaps& m = maps();
    const glm::dvec3 entry = EYE + ((client::clouds::LAYER_BASE - EYE.y) / SUN.y) * SUN;
    const double path = (client::clouds::LAYER_TOP - client::clouds::LAYER_BASE) / SUN.y;
    const int steps = static_cast<int>(std::clamp(std::ceil(path / 2.0), 16.0, 128.0));
    const double step = path / steps;
    double t = 0.0;
    for (auto _ : state) {
        t += 1.0 / 60.0;
        double sum = 0.0;
        for (int k = 0; k < steps; ++k) sum += client::clouds::cover_at(m.maps, t, entry + SUN * (step * (k + 0.5)), {});
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SkywatchCloudMarchFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
