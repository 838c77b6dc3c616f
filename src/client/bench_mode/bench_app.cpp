/*
 * Turns a command line into one benchmark run and plays it. The options are first read into a
 * request, stopping at the first one that is refused; the app is then built from that request,
 * run, and its exit code handed back. Each kind picks a fixture world, a camera and a load. The
 * BenchView resource links set-up and frames: the camera is spawned from it at start-up and moved
 * from it each frame. Much of the building depends on order, because later steps look for
 * resources that earlier ones put in.
 */
#include "client/bench_mode/bench_app.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "client/app/audio_options.hpp"
#include "client/app/exit.hpp"
#include "client/app/game_app.hpp"
#include "client/app/graphics.hpp"
#include "client/app/window.hpp"
#include "client/bench_kinds/light.hpp"
#include "client/bench_kinds/paths.hpp"
#include "client/bench_mode/staging.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/clouds/params.hpp"
#include "client/clouds/plugin.hpp"
#include "client/creatures/creatures.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/foliage/foliage.hpp"
#include "client/frame_trace/plugin.hpp"
#include "client/frametime/capture.hpp"
#include "client/frametime/creatures.hpp"
#include "client/frametime/plugin.hpp"
#include "client/frametime/startup.hpp"
#include "client/light/sky.hpp"
#include "client/light/world_light.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/players_fixture.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/singleplayer/local_world.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/sound_feeds/sound_feeds.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/light_setup.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/weather/far_render.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/weather.hpp"
#include "client/wind/wind.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "voxel_core/worldgen/fixtures.hpp"

namespace client::bench_mode {
namespace {

using bench_kinds::BenchCamera;
using engine::World;
using scene_harness::WorldFixture;

constexpr std::string_view LOG = "client::benchmark";
constexpr float CAMERA_NEAR = 0.1f;
// Added to the horizon to give the camera's far plane, so even a horizon of 0 leaves 1024 m in
// view.
constexpr float FAR_MARGIN_M = 1024.0f;
// The warm-up counts from the app's start.
constexpr engine::Duration FROM_START{0};

// Indexed by the numeric value of BenchmarkKind in bench_kind_name, so the order here must follow
// the enumeration and a new kind needs its name at the matching place.
constexpr std::string_view KIND_NAMES[] = {"flythrough", "debris",    "water",     "destruction",  "world",        "light",
                                           "fire",       "players",   "creatures", "weather-rain", "weather-storm"};

// The terrain fixtures by kind number; the world kind picks one by its generator.
constexpr std::string_view TERRAIN_NAMES[] = {"terrain-v2", "terrain-v1", "terrain-v3", "terrain-v4", "terrain-v5",
                                              "terrain-v5", "flat",       "flat-coast", "flat-river"};

// The route for the camera and, for debris and destruction, also the line their loads are placed
// along. World is the one kind that follows the chosen generator; the light kind's route is tied
// to terrain-v3, as its fixture is. Kinds with a camera of their own fall to the lake orbit, since
// BenchView holds a path in every case.
shell::FlyPath kind_path(BenchmarkKind kind, std::uint64_t seed, WorldgenKind worldgen) {
    switch (kind) {
        case BenchmarkKind::Flythrough:
        case BenchmarkKind::Debris:
        case BenchmarkKind::Destruction: return bench_kinds::fixture_spawn(seed, WorldgenKind::TerrainV2);
        case BenchmarkKind::World: return bench_kinds::world_path(seed, worldgen);
        case BenchmarkKind::Light: return bench_kinds::world_path(seed, WorldgenKind::TerrainV3);
        default: return bench_kinds::lake_orbit_path(bench_kinds::LAKE_CENTRE);
    }
}

// Borrows the pose of the "players" row of the scene table. The app builder calls this for every
// kind, so removing or renaming that row stops all benchmarks, not just the players one.
renderer::CameraPose players_camera(std::uint64_t seed) {
    for (const scene_harness::SceneRow& row : scene_harness::scene_table()) {
        if (row.name != "players") continue;
        const scene_harness::CameraTransform t = scene_harness::scene_camera(row, seed);
        return {t.translation, t.rotation};
    }
    engine::fatal("the players scene is in the table");
}

// Resource: what the camera follows.
struct BenchView {
    // Chooses how bench_camera_pose uses the two fields after it, the path or the players pose.
    BenchCamera camera = BenchCamera::Path;
    shell::FlyPath path;
    renderer::CameraPose players;
    // Where the camera draws: the image of the headless run's capture target, or the image of the
    // primary window's target.
    app::ImageHandle image;
    float far = 0.0f;
    float aspect = 1.0f;
};

// Used both for the spawn and for each later frame, so the first frame stands exactly where the
// route begins at time 0.
renderer::CameraPose pose_at(const BenchView& v, float t) {
    return bench_kinds::bench_camera_pose(v.camera, v.path, v.players, t);
}

// Spawns the one viewer that bench_camera_follow moves and sets the light's direction. It reads
// BenchView, the feature switches and the sun angles from the world, so these must be in place
// before start-up reaches it.
void bench_camera_spawn(World& w, const visuals::GraphicsSettings& graphics) {
    const BenchView& v = w.resource<BenchView>();
    const renderer::CameraPose at = pose_at(v, 0.0f);
    render::SceneCamera camera;
    camera.image = v.image;
    camera.projection = renderer::Perspective{scene_harness::SCENE_FOV_Y, v.aspect, CAMERA_NEAR, v.far};
    const visuals::CameraSettings s = visuals::visuals_settings_from(graphics);
    // Shadowed with the cascades the record gives the game's sun and moon.
    const render::LitView lit = render::lit_view_from(graphics, visuals::parts_of(w));
    w.spawn(render::Transform{at.position, at.rotation}, visuals::ChunkViewer{}, camera, lit, s.visuals, s.range,
            visuals::sky_env_map_for(graphics, visuals::parts_of(w)));
    // The direction is computed once, here; a change of SunAngles after this system has run does
    // not reach render::Sun through this code.
    const visuals::SunAngles sun = w.has_resource<visuals::SunAngles>() ? w.resource<visuals::SunAngles>() : visuals::SunAngles{};
    w.insert_resource(render::Sun{scene_harness::scene_sun_direction(sun.azimuth_deg, sun.elevation_deg)});
}

// Sets the pose from the elapsed time rather than adding a step each frame, so a slow frame skips
// ahead on the route and does not lengthen it: at 10 s the camera is at the same place whatever
// the frame rate was.
void bench_camera_follow(World& w) {
    const BenchView& v = w.resource<BenchView>();
    const renderer::CameraPose at = pose_at(v, static_cast<float>(w.resource<engine::Time>().elapsed_secs()));
    w.each<const visuals::ChunkViewer, render::Transform>([&](engine::Entity, const visuals::ChunkViewer&, render::Transform& t) {
        t.translation = at.position;
        t.rotation = at.rotation;
    });
}

}  // namespace

std::string_view bench_kind_name(BenchmarkKind kind) { return KIND_NAMES[static_cast<std::size_t>(kind)]; }

// Pairs each kind with the fixture it is drawn over, the world's name for the report and the
// camera mode. The fixture must agree with kind_path and with the kind's load, which compute their
// heights separately: the light kind's fixture 2 is the terrain-v3 that light_bench_stage reads
// its ground from.
BenchWorld bench_world(BenchmarkKind kind, WorldgenKind worldgen) {
    namespace wg = voxel_core::worldgen;
    switch (kind) {
        case BenchmarkKind::Flythrough:
        case BenchmarkKind::Debris:
        case BenchmarkKind::Destruction: return {{0, 0}, TERRAIN_NAMES[0], BenchCamera::Path};
        case BenchmarkKind::Water: return {{wg::FIXTURE_LAKE, 0}, "lake", BenchCamera::Lake};
        case BenchmarkKind::World: {
            // terrain_fixture_kind returns 0 to 8, and the name table has nine entries, so the
            // index stays in range. TerrainV1, for example, gives fixture 1 and "terrain-v1".
            const std::uint8_t f = bench_kinds::terrain_fixture_kind(worldgen);
            return {{f, 0}, TERRAIN_NAMES[f], BenchCamera::Path};
        }
        case BenchmarkKind::Light: return {{2, 0}, TERRAIN_NAMES[2], BenchCamera::Path};
        case BenchmarkKind::Fire: return {{wg::FIXTURE_FIRE_WORLDS, 5}, "fire-bench", BenchCamera::Fire};
        case BenchmarkKind::Players: return {{wg::FIXTURE_LAKE, 0}, "lake", BenchCamera::Players};
        case BenchmarkKind::Creatures: return {{6, 0}, TERRAIN_NAMES[6], BenchCamera::Creatures};
        case BenchmarkKind::WeatherRain: return {{6, 0}, TERRAIN_NAMES[6], BenchCamera::Rain};
        case BenchmarkKind::WeatherStorm: return {{6, 0}, TERRAIN_NAMES[6], BenchCamera::Storm};
    }
    // Reached for a value outside the enumeration; it gets the flythrough's world.
    return {{0, 0}, TERRAIN_NAMES[0], BenchCamera::Path};
}

// Gathers the whole run into one value, so that building the app needs neither the plan nor the
// arguments. Each option reader can refuse its input, and the first refusal is returned as the
// message; nothing has been built by then.
std::expected<BenchRequest, std::string> bench_request(const app::RunPlan& plan, const game::cli::ParsedArgs& args) {
    if (!plan.benchmark) return std::unexpected(std::string("--benchmark needs --frametime-out PATH"));
    const app::BenchmarkRun& run = *plan.benchmark;
    BenchRequest r;
    app::GraphicsChoice base;
    // The reader is given the raster-high preset as its base, so runs without graphics options
    // share the same settings.
    base.settings = app::preset_record(app::FixedPreset::RasterHigh);
    auto graphics = app::read_graphics_options(args, std::move(base));
    if (!graphics) return std::unexpected(graphics.error());
    r.graphics = std::move(*graphics);
    auto fire = app::read_fire_switches(args);
    if (!fire) return std::unexpected(fire.error());
    r.fire = fire_debug_of(*fire);
    auto m4 = app::read_m4_and_lightwatch_options(args);
    if (!m4) return std::unexpected(m4.error());
    r.m4_lightwatch = std::move(*m4);
    r.seed = plan.seed;
    r.width = plan.size.width;
    r.height = plan.size.height;
    r.frametime_out = run.frametime_out;
    r.bench_seconds = run.seconds;
    r.exit_after = plan.exit_after;
    r.kind = run.kind;
    // Just the world kind uses this; the other kinds have a fixed fixture.
    r.worldgen = plan.terrain.value_or(WorldgenKind::TerrainV3);
    // The count is the upper half of the 32-bit descriptor: 0x00C80000 gives 200. The lower 16
    // bits are dropped.
    r.creature_count = static_cast<std::uint16_t>(run.descriptor >> 16);
    r.headless = run.headless;
    r.gpu_timings = game::cli::flag_value(args, "gpu-timings");
    if (const auto trace = game::cli::find_option(args, "frame-trace")) r.frame_trace = std::filesystem::path(*trace);
    auto clouds = app::read_cloud_options(args);
    if (!clouds) return std::unexpected(clouds.error());
    r.clouds = *clouds;
    // The other kinds leave the sound options unread, as they build no sound.
    if (r.kind == BenchmarkKind::Fire && args.values.contains("audio")) {
        auto audio = app::read_audio_options(args);
        if (!audio) return std::unexpected(audio.error());
        // Reading can succeed and still give no sound; the request's audio then stays empty and
        // the app gets no sound plugins.
        if (!*audio) app::warn_of_unwritten_sound_log(args);
        r.audio = std::move(*audio);
    }
    return r;
}

// Builds the app in a fixed order: window or image, settings, world, weather and sky, the kind's
// load, timing and sound, and last the camera. Resources that plugins read while being added go in
// before them, and the defaults go in after the load, so that they fill just what the load left
// open.
std::unique_ptr<engine::App> build_benchmark_app(const BenchRequest& q) {
    // A reference into the request; anything that runs after this function must take its own copy,
    // as the start-up system below does.
    const visuals::GraphicsSettings& g = q.graphics.settings;
    // 1. Uncapped: headless runs draw into an image and never wait between frames; windowed ones
    // into a borderless window without vsync that updates whether or not it has the focus.
    std::unique_ptr<engine::App> app;
    // Filled by either branch; its image goes into BenchView further down.
    app::CaptureTarget target;
    if (q.headless) {
        app = capture::offscreen_app_base(0);
        target = capture::add_capture_target(*app, q.width, q.height);
    } else {
        app::WindowDesc window =
            app::window_settings(fmt::format("terravell-zint benchmark (seed {}, {})", q.seed, g.name), q.width, q.height);
        app = app::add_window_plugins(std::move(window), true);
        // A window's run times its start-up as the game's does; the report reads it there.
        app->add_plugin(frametime::StartupPlugin{});
        app->set_runner(capture::paced_runner(0));
        target = app::CaptureTarget::primary_window();
        app->insert_resource(target);
    }
    app->add_plugin(app::ExitNowPlugin{true});
    // 2.
    app->insert_resource(app::BenchSeconds{q.bench_seconds});
    app->insert_resource(q.graphics.switches);
    app->insert_resource(visuals::block_texels_for(g));
    // The comparison parts before anything that draws, so that the camera's cascades, the sun
    // map, the occlusion and the environment map take them.
    scene_harness::insert_m4_and_lightwatch_options(*app, q.m4_lightwatch);

    // 3, 4. The path, the fixture and its far terrain.
    const BenchWorld world = bench_world(q.kind, q.worldgen);
    // Lent to the debris and destruction loads below and moved into BenchView near the end, so the
    // move must stay after the switch.
    shell::FlyPath path = kind_path(q.kind, q.seed, q.worldgen);
    // Far terrain needs a horizon other than 0 as well as the Lod switch.
    const bool far_on = g.horizon_m != 0 && q.graphics.switches.is_on(visuals::Feature::Lod);
    // Empty for a fixture that no terrain generator makes; far terrain is then left out whatever
    // the horizon is.
    const auto terrain = voxel_core::worldgen::terrain_fixture(world.fixture.kind, q.seed);

    // 5, 6. The world drawn lit round the camera, generated here.
    app->add_plugin(render::LitScenePlugin{});
    app->add_plugin(visuals::SunMapSizePlugin{g});
    light::add_lit_terrain_plugins(*app);
    app->add_plugin(sky::StarsPlugin{g.horizon_m});
    app->add_plugin(singleplayer::LocalWorldPlugin{scene_harness::fixture_filler(world.fixture), q.seed,
                                                   static_cast<std::int32_t>(g.view_radius)});
    app->add_plugin(foliage::FoliagePlugin{g.foliage_m});
    // The fire and the weather drawn as in play, at the run's quality; the fire switches hold for
    // every kind.
    app->insert_resource(q.fire);
    app->add_plugin(fire::FirePlugin{fire::fire_quality_of(g)});
    // The rain's occlusion map reads the sky heights the light keeps for each chunk column.
    app->insert_resource(client::weather::occlusion::SkyTops{[](const World& w, std::int32_t cx, std::int32_t cz) {
        const auto* sky = w.get_resource<light::SkyLight>();
        // Without the light resource, or for a column it does not hold, the answer is an empty
        // value, so callers must cope with missing heights.
        if (sky == nullptr) return client::weather::occlusion::SharedTops{};
        const auto it = sky->columns.find({cx, cz});
        return it == sky->columns.end() ? client::weather::occlusion::SharedTops{} : it->second;
    }});
    app->add_plugin(client::weather::WeatherPlugin{});
    if (terrain && far_on) {
        app->add_plugin(lod::LodPlugin{lod::LocalLodSource{g.horizon_m, g.view_radius, terrain->second,
                                                           static_cast<std::uint8_t>(terrain->first)}});
    }
    // The clouds at the run's values, as the game's visuals add them; their key light also lights
    // the far storms. A cover given on the command line holds the whole sky; without one the
    // clouds follow the kind's weather (the weather kinds' overcast fixture) or the wind seed's
    // own cover.
    scene_harness::insert_cloud_options(*app, q.clouds);
    app->add_plugin(clouds::CloudsPlugin{clouds::CloudValues{g.cloud_a, g.cloud_b, g.cloud_c}});
    // The test looks at the world as built so far, so it must come after the step that puts
    // FarLight in; a FarLight inserted later would get no sharing system.
    if (app->world().has_resource<client::weather::far::FarLight>())
        app->add_systems(engine::PostUpdate, engine::system("client::benchmark::share_cloud_light", clouds::share_cloud_light));

    // 7.
    const renderer::CameraPose players = players_camera(q.seed);

    // 8. The kind's load.
    switch (q.kind) {
        case BenchmarkKind::Debris: add_debris_bench(*app, q.seed, path); break;
        case BenchmarkKind::Destruction: {
            // The debris pieces and the blast sites come from the same points under the path, so
            // both lie where the camera passes.
            bench_kinds::DestructionStage stage = bench_kinds::destruction_bench_stage(q.seed, path);
            add_destruction_bench(*app, std::move(stage.fixture), std::move(stage.pieces));
            break;
        }
        case BenchmarkKind::World:
            // The ambient effects' switches join here once the ambient effects exist.
            break;
        case BenchmarkKind::Light: {
            bench_kinds::LightStage stage = bench_kinds::light_bench_stage(q.seed);
            // The lines come without a break, so one is added here. They report a shortfall, and
            // the run goes on with the sites and emitters that were found.
            for (const std::string& line : stage.lines) std::fputs(fmt::format("{}\n", line).c_str(), stderr);
            // The light kind reuses the destruction load with its own fixture and an empty list of
            // debris pieces.
            add_destruction_bench(*app, std::move(stage.fixture), {});
            // A negative elevation puts the sun 45 degrees below the horizon, so the scene is dark
            // and the emitters stand out.
            app->insert_resource(visuals::SunAngles{360.0f, -45.0f});
            break;
        }
        case BenchmarkKind::Fire:
            app->insert_resource(visuals::LightClock::live());
            add_fire_bench(*app, bench_kinds::fire_bench_stage(&q.fire));
            break;
        case BenchmarkKind::Players: app->add_plugin(scene_harness::PlayersFixture{true}); break;
        case BenchmarkKind::Creatures:
            // The creature plugin belongs to this kind alone, so the other kinds carry none of its
            // cost in their frame times.
            app->add_plugin(creatures::CreaturesPlugin{creatures::CreatureRanges{g.g26, g.g27, g.g28}});
            add_creature_bench(*app, q.seed, q.creature_count);
            break;
        case BenchmarkKind::WeatherRain:
        case BenchmarkKind::WeatherStorm:
            // Rain and storm share one load; the flag selects the storm.
            add_weather_bench(*app, q.kind == BenchmarkKind::WeatherStorm, g.g14, g.g15);
            break;
        case BenchmarkKind::Flythrough:
        case BenchmarkKind::Water: break;
    }

    // The fire kind sets its own sun at start-up; the others fly under the default day.
    if (!app->world().has_resource<visuals::SunAngles>()) app->insert_resource(visuals::SunAngles{});

    // 9, 10. The camera at time 0 and the common resources.
    app->insert_resource(wind::Wind{0.0, static_cast<std::uint32_t>(bench_kinds::BENCH_WIND_SEED),
                                    glm::vec3(-6.3335f, 0.0f, 2.952156f), false});
    app->insert_resource(frametime::WarmupFrom{FROM_START});
    app->insert_resource(BenchWorldName{std::string(world.name)});
    // Carries what the report needs to tell runs apart. The size is the one asked for, taken from
    // the request and not from the window.
    frametime::FrameTimePlugin timing;
    timing.out = q.frametime_out;
    timing.label = "benchmark";
    timing.preset = g.name;
    timing.kind = std::string(bench_kind_name(q.kind));
    timing.requested_width = q.width;
    timing.requested_height = q.height;
    timing.machine = q.machine;
    app->add_plugin(std::move(timing));
    // Added for the kind that has creatures, next to the general timing that every kind gets.
    if (q.kind == BenchmarkKind::Creatures) app->add_plugin(frametime::CreatureFramesPlugin{});
    if (q.gpu_timings) app->add_plugin(frametime::GpuTimingsPlugin{});
    if (q.frame_trace) app->add_plugin(frame_trace::FrameTracePlugin{*q.frame_trace});
    // The sound hears the benchmark camera, and the feeds the game runs give it the fire's
    // clusters and pops, the debris, the sky light and the wind.
    if (q.audio) {
        sound::add_sound_plugins(*app, q.audio);
        app->add_plugin(sound_feeds::SoundFeedsPlugin{});
    }

    // 11, 12.
    app->insert_resource(BenchView{world.camera, std::move(path), players, target.image,
                                   static_cast<float>(g.horizon_m) + FAR_MARGIN_M,
                                   static_cast<float>(q.width) / static_cast<float>(std::max(q.height, 1u))});
    // Captures the settings by value, because the system runs after this function has returned. It
    // waits for the fire set-up, where there is one, because that sets the sun the spawn reads;
    // with the order reversed the camera would light the scene from the default day.
    app->add_systems(engine::Startup, engine::system("client::benchmark::bench_camera_spawn", [g](World& w) {
                                          bench_camera_spawn(w, g);
                                      }).after_if_present("client::benchmark::fire_bench_setup"));
    // Runs before transforms are propagated, so the new pose takes effect in the same frame and
    // not one frame late.
    app->add_systems(engine::PostUpdate, engine::system("client::benchmark::bench_camera_follow", bench_camera_follow)
                                             .before_if_present(renderer::hierarchy::PROPAGATE));
    // 13.
    if (q.exit_after) app::add_exit_after(*app, *q.exit_after);
    engine::log::info(LOG, "{} benchmark over {} seed {}, {}x{}, {}, view radius {}, horizon {} m, {}, {} s to {}",
                      bench_kind_name(q.kind), world.name, q.seed, q.width, q.height, q.headless ? "headless" : "windowed",
                      g.view_radius, g.horizon_m, q.audio ? "with sound" : "silent", q.bench_seconds, q.frametime_out);
    return app;
}

// A refused request ends the process with its message before any app exists. The exit value is
// kept first and the app destroyed next, so its plugins and resources are gone by the time the
// code is returned.
int run_benchmark_mode(const app::RunPlan& plan, const game::cli::ParsedArgs& args) {
    auto request = bench_request(plan, args);
    if (!request) game::cli::exit_with_message(game::cli::ExitKind::Error, request.error());
    std::unique_ptr<engine::App> app = build_benchmark_app(*request);
    const engine::AppExit exit = app->run();
    app.reset();
    return exit.code;
}

}  // namespace client::bench_mode
