// The herd and weather watches' main-thread cost a frame: the herd sampler over 40 drawn deer
// and foxes, beside its floor, the creature renderer's own fill of their records; the weather
// sampler's frame beside its floor, the fold of one ready sample; the sky watch's frame (a cover
// sample, the sun's visibility through the CPU clouds from the camera, the sample into a full
// 30-s median window at 60 frames a second) beside the bare march of the cloud layer it stands on;
// the weather watch's thunder check in a storm's frame beside the frame's log appends alone,
// the storm role's contrast capture in a frame between its attempts and its compare of a
// 1920x1080 frame over a tower a third of the screen wide;
// the fire watch's frame over 300 burning cells in view (the cell counts, a cube window's 24
// cells, the tally) beside the bare pass over the cells, and its cube counting a cube beside the
// renderer's placement of the same cubes alone; the light watch's sampled frame (the UI roots
// hidden, then the snapshot of the chunks around the torch site, or for the overlook of every
// chunk and far tile, the read-back handed to the pool and the measured sample folded in) beside
// its floor, a gated frame that samples nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>

#include "client/app/window_images.hpp"
#include "client/autopilot/script_state.hpp"
#include "client/creatures/creatures.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "client/clouds/sampling.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/cube_places.hpp"
#include "client/visuals/scene.hpp"
#include "client/watch/firewatch.hpp"
#include "client/watch/herdwatch.hpp"
#include "client/watch/lightwatch.hpp"
#include "client/watch/skywatch.hpp"
#include "client/watch/storm_contrast.hpp"
#include "client/watch/weatherwatch.hpp"
#include "client/sound/log.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/weather.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/creature.hpp"
#include "ui_toolkit/style/style.hpp"
#include "voxel_core/blocks.hpp"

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

// The thunder check's frame in a storm: two new strikes, 64 new sound log entries (every eighth
// a thunder start), the faced tower among 18 listed; beside it the floor, the same frame's log
// appends alone.
struct ThunderBench {
    client::sound::SoundLog log{std::filesystem::path("unused.jsonl")};
    client::weather::far::FarTowers far;
    std::vector<game::mirror::StrikeSeen> strikes{{3430, 0, game::mirror::STRIKE_NO_HEIGHT, 0, 0},
                                                  {0, 2000, 40, 0, 0}};
    std::uint32_t frame = 0;
    ThunderBench() {
        far.tower_count = 18;
        for (std::uint32_t i = 0; i < 18; ++i) {
            far.towers[i].id = static_cast<std::uint16_t>(i + 1);
            far.towers[i].x = 3000.5 + 100.0 * i;
            far.towers[i].z = 4000.5;
            far.towers[i].top = 9000.0f;
            far.towers[i].glow = (i % 3) == 0 ? 0.5f : 0.0f;
        }
    }
    void append_frame() {
        ++frame;
        for (std::uint32_t i = 0; i < 64; ++i) {
            client::sound::SoundLogRecord r;
            r.kind = client::sound::LogKind::Start;
            r.slot = *client::sound::sound_id(i % 8 == 0 ? "thunder" : "rain.open");
            r.frame = frame;
            r.delay_s = 0.25f;
            log.append(r);
        }
    }
};

void BM_WeatherThunderFrame(benchmark::State& state) {
    ThunderBench b;
    client::watch::weatherwatch::Counters c;
    c.faced_storm = 7;
    client::watch::weatherwatch::ThunderFrame f;
    f.listener = client::sound::Vec3{0.0f, 70.0f, 0.0f};
    f.active = true;
    f.log = &b.log;
    f.player = std::array{0.5f, 0.5f};
    f.towers = &b.far;
    for (auto _ : state) {
        b.append_frame();
        for (auto& s : b.strikes) s.extra = 64 * b.frame;
        f.strikes = b.strikes;
        f.wtick = 64 * static_cast<std::uint64_t>(b.frame);
        client::watch::weatherwatch::time_thunder(c, f);
    }
    benchmark::DoNotOptimize(c.thunder_heard);
}
BENCHMARK(BM_WeatherThunderFrame)->Unit(benchmark::kMicrosecond);

// Between attempts the capture system finds the camera, the towers and the script's time and
// stops: the storm role pays this every frame.
void BM_WeatherContrastFrame(benchmark::State& state) {
    namespace ww = client::watch::weatherwatch;
    engine::World w;
    ThunderBench b;
    w.insert_resource(b.far);
    ww::Counters counters;
    counters.faced_storm = 7;
    w.insert_resource(counters);
    ww::contrast::Contrast c;
    c.attempts = 1;  // the next one due at 30 s
    w.insert_resource(c);
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Weatherwatch, 42, 0);
    s.watch_tick = 64 * 20;
    w.insert_resource(s);
    w.spawn(client::visuals::ChunkViewer{}, client::visuals::Transform{}, client::visuals::CameraVisuals{});
    for (auto _ : state) ww::contrast::capture_storm_contrast(w);
    benchmark::DoNotOptimize(w.resource<ww::contrast::Contrast>().attempts);
}
BENCHMARK(BM_WeatherContrastFrame);

// The two observers of one attempt over a tower a third of a 1920x1080 frame wide and its top
// half high, the second frame one grey step darker.
void BM_WeatherContrastShots(benchmark::State& state) {
    namespace ct = client::watch::weatherwatch::contrast;
    const std::vector<std::uint8_t> first(std::size_t{1920} * 1080 * 4, 120), second(first.size(), 119);
    client::watch::weatherwatch::Counters counters;
    for (auto _ : state) {
        ct::Contrast c;
        c.pending = true;
        c.rect = {-1.0f / 3.0f, 0.0f, 1.0f / 3.0f, 1.0f};
        ct::observe_reference(c, {1920, 1080, ct::ShotFormat::Rgba8, first});
        ct::observe_compare(c, counters, {1920, 1080, ct::ShotFormat::Rgba8, second});
    }
    benchmark::DoNotOptimize(counters.contrast_sum);
}
BENCHMARK(BM_WeatherContrastShots)->Unit(benchmark::kMicrosecond);

void BM_WeatherThunderLogFloor(benchmark::State& state) {
    ThunderBench b;
    for (auto _ : state) b.append_frame();
    benchmark::DoNotOptimize(b.log.size());
}
BENCHMARK(BM_WeatherThunderLogFloor)->Unit(benchmark::kMicrosecond);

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

namespace fw = client::watch::firewatch;

// 300 burning cells 10 m ahead of a camera looking along -z, 20 x 15 across and up.
void fire_world(engine::App& app) {
    std::vector<client::fire::FlameCell> list;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) {
            client::fire::FlameCell f;
            f.x = 6 + x;
            f.y = y;
            f.z = 22;
            f.fuel = 1;
            list.push_back(f);
        }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return std::tie(a.y, a.z, a.x) < std::tie(b.y, b.z, b.x); });
    client::fire::BurningCells cells;
    cells.replace_chunk_cells({-1, 0, -1}, list, 0.0f);
    std::vector<client::fire::ChunkPos> changed = std::move(cells.changed);
    cells.changed.clear();
    client::fire::FireClusters clusters;
    client::fire::build_fire_clusters(clusters, cells, changed, 0.0f, {});
    app.insert_resource(std::move(cells));
    app.insert_resource(std::move(clusters));
    fw::FirewatchState s;
    s.out = std::filesystem::path("f.json");
    s.ignition = fw::Ignition{0.0, 1.0, {-16, 7, -10}, {-16.0f, 8.6f, 12.0f}};
    app.insert_resource(std::move(s));
    app.insert_resource(engine::Time{});
    client::visuals::CameraVisuals v;
    v.projection.aspect = 16.0f / 9.0f;
    v.projection.fov_y = 1.4f;
    app.world().spawn(client::visuals::ChunkViewer{}, client::visuals::Transform{{-16.0f, 7.0f, 0.0f}}, v);
}

void BM_FireWatchFrame(benchmark::State& state) {
    engine::App app;
    fire_world(app);
    auto& w = app.world();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto& time = w.resource_mut<engine::Time>();
        time.advance(std::chrono::milliseconds(16));
        auto& s = w.resource_mut<fw::FirewatchState>();
        s.ignition->elapsed_s = time.elapsed_secs();  // the watch never ends here
        if (s.frame_ms.size() > 60000) s.frame_ms.clear();
        fw::firewatch_count(w);
        fw::firewatch_sound_tally(w);
        ++frames;
    }
    const auto& s = w.resource<fw::FirewatchState>();
    state.counters["view_cells"] = static_cast<double>(s.cells_max);
    state.counters["cubes_a_window"] = s.windows ? static_cast<double>(s.smoke_cube_sum + s.ember_cube_sum) / s.windows : 0.0;
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_FireWatchFrame)->Unit(benchmark::kMicrosecond);

// The least a counted frame does: every burning cell's centre tested against the view.
void BM_FireWatchCellPassFloor(benchmark::State& state) {
    engine::App app;
    fire_world(app);
    const auto& cells = app.world().resource<client::fire::BurningCells>();
    fw::ViewCone cone;
    cone.position = {-16.0f, 7.0f, 0.0f};
    cone.tan_y = std::tan(0.7f);
    cone.tan_x = cone.tan_y * 16.0f / 9.0f;
    for (auto _ : state) {
        std::uint32_t view = 0;
        for (const auto& [chunk, list] : cells.chunks)
            for (const auto& c : list)
                view += cone.sees(glm::vec3(chunk.x * 32 + c.x, chunk.y * 32 + c.y, chunk.z * 32 + c.z) + 0.5f);
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_FireWatchCellPassFloor)->Unit(benchmark::kMicrosecond);

std::vector<client::fire::ClusterCell> fire_records(engine::App& app) {
    std::vector<client::fire::ClusterCell> out;
    client::fire::list_cluster_cells(app.world().resource<client::fire::FireClusters>(), app.world().resource<client::fire::BurningCells>(),
                                     20.0f, {{-16.0f, 7.0f, 0.0f}, 1.0f}, out);
    return out;
}

// One whole window over the 300 cells, a cube at a time.
void BM_FireWatchCubeCount(benchmark::State& state) {
    engine::App app;
    fire_world(app);
    fw::FirewatchState s;
    s.window_records = fire_records(app);
    s.window_camera.position = {-16.0f, 7.0f, 0.0f};
    s.window_camera.tan_y = std::tan(0.7f);
    s.window_camera.tan_x = s.window_camera.tan_y * 16.0f / 9.0f;
    std::uint64_t cubes = 0;
    for (const auto& r : s.window_records) {
        const auto n = client::fire::cell_cube_counts(r, 1.0f);
        cubes += n.smoke + n.embers + n.burst;
    }
    float t = 20.0f;
    for (auto _ : state) {
        s.window_running = true;
        s.window_next = 0;
        s.window_counts = {};
        s.window_time = t += 0.25f;
        while (s.window_running) fw::step_cube_window(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cubes));
    state.counters["seen_a_window"] = static_cast<double>(s.smoke_cube_sum + s.ember_cube_sum) / static_cast<double>(s.windows);
}
BENCHMARK(BM_FireWatchCubeCount)->Unit(benchmark::kMicrosecond);

// The renderer's placement of the same cubes, without the view test or the window.
void BM_FireWatchCubePlaceFloor(benchmark::State& state) {
    engine::App app;
    fire_world(app);
    const std::vector<client::fire::ClusterCell> records = fire_records(app);
    const client::fire::CubeLook look;
    std::array<glm::vec3, client::fire::MAX_SMOKE_CUBES> smoke;
    std::array<glm::vec3, client::fire::MAX_EMBER_CUBES> embers;
    std::uint64_t cubes = 0;
    float t = 20.0f;
    for (auto _ : state) {
        t += 0.25f;
        float sum = 0.0f;
        std::uint64_t n = 0;
        for (const auto& record : records) {
            const client::fire::CubeCell r = client::fire::cube_cell(record, look);
            const auto& k = r.counts;
            const std::uint32_t a = client::fire::smoke_cubes_at(r, t, smoke);
            for (std::uint32_t j = 0; j < a; ++j) sum += smoke[j].x;
            const std::uint32_t b = client::fire::ember_cubes_at(r, t, embers);
            for (std::uint32_t j = 0; j < b; ++j) sum += embers[j].x;
            n += k.smoke + k.embers + k.burst;
        }
        cubes = n;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cubes));
}
BENCHMARK(BM_FireWatchCubePlaceFloor)->Unit(benchmark::kMicrosecond);
namespace lw = client::watch::lightwatch;

// A torchlight run watching its site (or with `overlook` the orbit over 256 far tiles) in a mirror
// of 17 x 17 columns of 6 chunks, with 12 UI roots.
void light_world(engine::App& app, bool overlook = false) {
    auto& w = app.world();
    w.insert_resource(engine::TaskPools::create({1, 1, 1}));
    game::mirror::ClientWorld mirror;
    const auto stone = std::make_shared<const voxel_core::Chunk>(voxel_core::blocks::STONE);
    const auto air = std::make_shared<const voxel_core::Chunk>();
    for (std::int32_t cx = -8; cx <= 8; ++cx) {
        for (std::int32_t cz = -8; cz <= 8; ++cz) {
            for (std::int32_t cy = 0; cy < 6; ++cy) mirror.insert_chunk({cx, cy, cz}, cy < 2 ? stone : air);
        }
    }
    w.insert_resource(std::move(mirror));
    ap::ScriptState s = ap::ScriptState::make(ap::ScriptKind::Torchlight, 42, 0);
    ap::TorchSite site;
    site.corner = {0, 63, 0};
    for (std::size_t i = 0; i < 9; ++i) site.cells[i] = {1 + static_cast<std::int32_t>(i % 3), 64 + static_cast<std::int32_t>(i / 3), 0};
    site.cells[9] = {2, 64, 2};
    s.torch_site = site;
    s.watch_started = true;
    s.tick = 1000;
    if (overlook) {
        s.kind = ap::ScriptKind::Overlook;
        s.orbit_started = true;
        game::mirror::LodStore lod;
        for (std::int32_t x = -8; x < 8; ++x) {
            for (std::int32_t z = -8; z < 8; ++z) lod.tiles.emplace(game::mirror::TileKey{4, x, z}, game::mirror::StoredTile{});
        }
        w.insert_resource(std::move(lod));
    }
    w.insert_resource(std::move(s));
    w.spawn(client::visuals::ChunkViewer{}, client::visuals::Transform{{2.5f, 65.5f, 5.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}});
    for (int i = 0; i < 12; ++i) w.spawn(ui_toolkit::Node{});
    lw::Counters c;
    c.mode = lw::MODE_NIGHT;
    w.insert_resource(std::move(c));
}

void BM_LightWatchFrame(benchmark::State& state) {
    engine::App app;
    const bool overlook = state.range(0) != 0;
    light_world(app, overlook);
    auto& w = app.world();
    renderer::image::Rgba8Image frame{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 80)};
    std::uint64_t sampled = 0;
    for (auto _ : state) {
        // Up to the period: the hiding frame, then the scan and the read-back request.
        w.resource_mut<lw::Counters>().watch_frames = (overlook ? lw::RELIEF_PERIOD : lw::TORCH_PERIOD) - 1;
        lw::sample_light_frames(w);
        lw::sample_light_frames(w);
        auto& requests = w.resource_mut<client::app::WindowImageRequests>().pending;
        if (requests.empty()) state.SkipWithError("no read-back was asked for");
        auto deliver = std::move(requests.back());
        requests.clear();
        deliver(w, frame);  // the window's observer; a copy of the pixels is the window's
        state.PauseTiming();
        while (w.resource<lw::Counters>().slot.state == lw::Slot::State::Running &&
               !w.resource<lw::Counters>().slot.task.is_finished()) {
        }
        state.ResumeTiming();
        lw::collect_light_samples(w);
        w.resource_mut<lw::Counters>().failed.clear();
        ++sampled;
    }
    state.counters["samples"] = static_cast<double>(w.resource<lw::Counters>().samples);
    state.counters["snapshot_chunks"] = static_cast<double>(w.resource<lw::Counters>().snapshot->world.chunks.size());
    benchmark::DoNotOptimize(sampled);
}
// A fixed count: the analysis waited for off the clock would otherwise set the run's length.
BENCHMARK(BM_LightWatchFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_LightWatchFrameFloor(benchmark::State& state) {
    engine::App app;
    light_world(app);
    auto& w = app.world();
    for (auto _ : state) {
        w.resource_mut<lw::Counters>().watch_frames = 1;  // off the period: the gate and the counts only
        lw::sample_light_frames(w);
    }
}
BENCHMARK(BM_LightWatchFrameFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

