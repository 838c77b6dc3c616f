#include "client/offline/offline_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "client/admin/panel.hpp"
#include "client/app/audio_options.hpp"
#include "client/app/capture_target.hpp"
#include "client/app/exit.hpp"
#include "client/app/graphics.hpp"
#include "client/app/launch.hpp"
#include "client/app/run_options.hpp"
#include "client/app/window.hpp"
#include "client/app/window_plugin.hpp"
#include "client/bench_kinds/camera.hpp"
#include "client/bench_kinds/paths.hpp"
#include "client/bench_mode/bench_app.hpp"
#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/free_camera/free_camera.hpp"
#include "client/frametime/gpu_timings.hpp"
#include "client/frametime/plugin.hpp"
#include "client/light/world_light.hpp"
#include "client/lod/relief_plugin.hpp"
#include "client/offline/flythrough_steps.hpp"
#include "client/order/frame_order.hpp"
#include "client/play/camera.hpp"
#include "client/play/play_layer.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/mode_options.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/settle.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/sound/plugin.hpp"
#include "client/visuals/light_setup.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/wind/wind.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "renderer/camera.hpp"
#include "ui_toolkit/plugin.hpp"
#include "voxel_core/worldgen/fixtures.hpp"
#include "voxel_core/worldgen/spawn.hpp"

namespace client::offline {
namespace fs = std::filesystem;
using engine::World;
using voxel_core::worldgen::WorldgenKind;

namespace {

constexpr std::string_view LOG = "client::offline";
constexpr float CAMERA_NEAR = 0.1f;
constexpr float FAR_MARGIN_M = 1024.0f;
// The fixed wind of harness runs.
constexpr double HARNESS_WIND_TIME_S = 1000.0;
constexpr glm::vec3 HARNESS_WIND{-5.0891013f, 0.0f, 3.8881826f};
// In flight the sun's third cascade is drawn every second frame and its fourth every fourth: at
// 20 m/s the camera moves a third of a metre a frame, far inside their slack, and on a software
// rasteriser their casters were most of the shadow pass.
constexpr std::uint32_t FLIGHT_CASCADE_PERIOD = 4;
// The offline camera looks out ahead and a little down from above the spawn.
constexpr glm::vec3 START_LOOK{1.0f, -0.35f, 0.3f};

void refuse(const std::string& message) { game::cli::exit_with_message(game::cli::ExitKind::Error, message); }

app::GraphicsChoice graphics_of(const game::cli::ParsedArgs& args) {
    app::GraphicsChoice base;
    base.settings = app::preset_record(app::FixedPreset::RasterHigh);
    auto chosen = app::read_graphics_options(args, std::move(base));
    if (!chosen) refuse(chosen.error());
    return std::move(*chosen);
}

renderer::CameraPose pose_on(const shell::FlyPath& path, float t) {
    const shell::PathPose p = shell::path_point_at(path, t);
    return renderer::look_at(p.position, p.position + p.direction, glm::vec3(0.0f, 1.0f, 0.0f));
}

// What is still loading, meshing or lighting round the camera; none once it is all built.
std::optional<std::string> pending_chunks_around_camera(World& w, glm::vec3 camera) {
    const auto reason =
        scene_harness::settle_wait_reason(scene_harness::gather_settle_inputs(w), camera);
    if (!reason) return std::nullopt;
    return scene_harness::wait_reason_text(*reason);
}

// Takes back the step the virtual clock just made, so that game time stays at 0 while the real
// clock runs on; the fixed stages then never step either.
void hold_game_time(World& w) {
    auto& virt = w.resource_mut<engine::VirtualTime>();
    virt.elapsed -= virt.delta;
    virt.delta = engine::Duration{0};
    static_cast<engine::TimeSpan&>(w.resource_mut<engine::Time>()) = virt;
}

// The flythrough's capture camera.
struct FlyCamera {};

// With --gpu-timings: each pass's mean and median over the drawn frames, the costliest first,
// so that a run says where its frames went.
void log_gpu_passes(const frametime::GpuTimings& t) {
    const auto summary = [](std::vector<float> v) {
        const double sum = std::accumulate(v.begin(), v.end(), 0.0);
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return std::pair<double, double>{sum / static_cast<double>(v.size()), v[v.size() / 2]};
    };
    std::vector<std::tuple<double, double, std::string_view, std::size_t>> rows;
    for (const auto& [name, series] : t.passes) {
        if (series.empty()) continue;
        const auto [mean, median] = summary(series);
        rows.emplace_back(mean, median, name, series.size());
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    if (!t.total_ms.empty()) {
        const auto [mean, median] = summary(t.total_ms);
        engine::log::info(LOG, "offline: gpu total mean={:.2f} ms median={:.2f} ms over {} frames", mean, median, t.total_ms.size());
    }
    for (const auto& [mean, median, name, n] : rows)
        engine::log::info(LOG, "offline: gpu pass {} mean={:.2f} ms median={:.2f} ms ({} frames)", name, mean, median, n);
}

void flythrough_step(World& w) {
    const auto& real = w.resource<engine::RealTime>();
    FlyFrame frame;
    frame.delta_s = real.delta_secs();
    frame.now = real.elapsed;
    // Read every frame, so that a request seen is one of this frame (a closed window's).
    frame.exit_asked = !w.read<engine::AppExit>().empty();
    FlythroughState& s = w.resource_mut<FlythroughState>();
    if (s.phase == FlyPhase::StartSettle || s.phase == FlyPhase::CaptureSettle) {
        frame.pending = pending_chunks_around_camera(w, pose_on(s.path, s.t).position);
    }
    if (s.phase == FlyPhase::AwaitFile) {
        std::error_code ec;
        frame.capture_exists = fs::exists(s.captures[s.index], ec);
        frame.capture_failed = app::capture_failed(w, s.captures[s.index]);
        if (const auto* meshing = w.get_resource<render::ChunkMeshing>()) frame.chunk_meshes = meshing->mesh_entities.size();
    }
    FlyActions out = flythrough_advance(s, frame);
    w.resource_mut<FlyDraw>().draw = out.draw;
    for (const std::string& line : out.info) engine::log::info(LOG, "{}", line);
    for (const std::string& line : out.errors) engine::log::error(LOG, "{}", line);
    if (out.capture) app::capture_request_target(w, w.resource<app::CaptureTarget>(), *out.capture);
    // The camera rests on the path at the path time, through settles and file waits alike. In
    // flight its far cascades keep a few frames; a still is drawn with every cascade fresh.
    const renderer::CameraPose pose = pose_on(s.path, s.t);
    const std::uint32_t period = s.phase == FlyPhase::Fly ? FLIGHT_CASCADE_PERIOD : 1;
    w.each<const FlyCamera, render::Transform, render::LitView>(
        [&](engine::Entity, const FlyCamera&, render::Transform& t, render::LitView& lit) {
            t.translation = pose.position;
            t.rotation = pose.rotation;
            if (lit.far_cascade_period != period) lit.far_cascade_period = period;
        });
    if (out.exit_code) {
        if (const auto* timings = w.get_resource<frametime::GpuTimings>()) log_gpu_passes(*timings);
        w.send(*out.exit_code == 0 ? engine::AppExit::success() : engine::AppExit::error(*out.exit_code));
    }
}

}  // namespace

void insert_offline_options(engine::App& app, const game::cli::ParsedArgs& args) { scene_harness::insert_mode_options(app, args); }

std::string offline_title(WorldgenKind kind, std::uint64_t seed, std::string_view preset) {
    return fmt::format("terravell-zint offline ({} seed {}, {})", game::cli::worldgen_name(kind), seed, preset);
}

std::optional<lod::LocalLodSource> fixture_lod_kind(std::uint8_t fixture_kind, std::uint64_t seed,
                                                    const app::GraphicsChoice& graphics) {
    const visuals::GraphicsSettings& g = graphics.settings;
    if (g.horizon_m == 0 || !graphics.switches.is_on(visuals::Feature::Lod)) return std::nullopt;
    const auto terrain = voxel_core::worldgen::terrain_fixture(fixture_kind, seed);
    if (!terrain) return std::nullopt;
    return lod::LocalLodSource{g.horizon_m, g.view_radius, terrain->second, static_cast<std::uint8_t>(terrain->first)};
}

void add_local_world_plugins(engine::App& app, std::uint64_t seed, const visuals::GraphicsSettings& graphics,
                             std::uint8_t fixture_kind) {
    app.add_plugin(singleplayer::LocalWorldPlugin{scene_harness::fixture_filler(scene_harness::WorldFixture{fixture_kind, 0}),
                                                  seed, static_cast<std::int32_t>(graphics.view_radius)});
}

std::unique_ptr<engine::App> build_offline_app(const app::RunPlan& plan, const game::cli::ParsedArgs& args,
                                               const WorldRender& render) {
    const std::optional<sound::SoundOptions> audio = app::offline_audio_options(args);
    const app::GraphicsChoice g = graphics_of(args);
    const WorldgenKind kind = plan.terrain.value_or(WorldgenKind::TerrainV5);
    const bool automated = plan.exit_after.has_value();
    app::WindowDesc window;
    window.title = offline_title(kind, plan.seed, g.settings.name);
    window.position.kind = app::WindowPosition::Kind::Centered;
    if (plan.resolution) {
        window.width = plan.resolution->width;
        window.height = plan.resolution->height;
        window.scale_factor_override = 1.0f;
    }
    std::unique_ptr<engine::App> app = app::add_window_plugins(window, automated);
    insert_offline_options(*app, args);
    const std::uint8_t fixture = bench_kinds::terrain_fixture_kind(kind);
    const std::optional<lod::LocalLodSource> far = fixture_lod_kind(fixture, plan.seed, g);
    app->insert_resource(g.switches);
    if (!app->is_added(ui_toolkit::UiToolkitPlugin{}.name())) app->add_plugin(ui_toolkit::UiToolkitPlugin{});
    add_local_world_plugins(*app, plan.seed, g.settings, fixture);
    play::PlayOptions options;
    options.graphics = g.settings;
    options.terrain_plugins = [&render, far](engine::App& a) { render(a, far); };
    play::add_play_plugins(*app, options);
    // The interface for the admin panel (F2), whose flight read-out follows the free camera.
    if (!app->is_added(shell::UiPlugin{}.name())) app->add_plugin(shell::UiPlugin{});
    app->add_plugin(admin::AdminPanelPlugin{true});
    app->add_plugin(free_camera::FreeCameraPlugin{});
    const auto spawn = voxel_core::worldgen::find_spawn_point(plan.seed, kind);
    const glm::vec3 eye(spawn.x, spawn.y + SPAWN_LIFT_M, spawn.z);
    app->add_systems(engine::Startup, engine::system("client::offline::offline_setup", [g, eye](World& w) {
        engine::Commands c = w.commands();
        (void)admin::spawn_admin_panel(c, std::nullopt, false);
        const visuals::CameraSettings s = visuals::visuals_settings_from(g.settings);
        const renderer::CameraPose at = renderer::look_at(eye, eye + START_LOOK, glm::vec3(0.0f, 1.0f, 0.0f));
        free_camera::FreeCamera fly;
        fly.settings.walk_speed = FREE_WALK_SPEED;
        fly.settings.run_speed = FREE_RUN_SPEED;
        fly.enabled = true;
        const glm::vec2 angles = free_camera::yaw_pitch_of(at.rotation);
        fly.yaw = angles.x;
        fly.pitch = angles.y;
        const engine::Entity camera =
            w.spawn(visuals::ChunkViewer{}, s.visuals, s.range, render::Transform{eye, at.rotation}, fly);
        w.insert(camera, visuals::CameraAa{static_cast<std::uint8_t>(g.settings.taa ? 1 : 0)});
    }));
    app->add_systems(engine::Update, engine::system("client::offline::offline_frame_log", [log = FrameLog{}](World& w) mutable {
        if (auto line = frame_log_step(log, w.resource<engine::RealTime>().delta_secs())) engine::log::info(LOG, "{}", *line);
    }));
    // The camera is the listener. Like the game's, an automated run is silent unless it asks for
    // sound, so that the test suite's runs do not each load the bank.
    if (audio && (!automated || args.values.contains("audio") || args.values.contains("sound-log"))) {
        sound::add_sound_plugins(*app, audio);
    }
    if (plan.exit_after) app::add_exit_after(*app, *plan.exit_after);
    app->add_plugin(app::ExitNowPlugin{plan.exit_now});
    return app;
}

int run_offline(const app::RunPlan& plan, const game::cli::ParsedArgs& args, const WorldRender& render) {
    std::unique_ptr<engine::App> app = build_offline_app(plan, args, render);
    const engine::AppExit exit = app->run();
    app.reset();
    return exit.code;
}

std::unique_ptr<engine::App> build_flythrough_app(const app::RunPlan& plan, const game::cli::ParsedArgs& args) {
    const app::GraphicsChoice g = graphics_of(args);
    const visuals::GraphicsSettings& gs = g.settings;
    const WorldgenKind kind = plan.terrain.value_or(WorldgenKind::TerrainV5);
    const std::uint32_t width = plan.size.width, height = plan.size.height;
    // 1.
    FlythroughState state;
    state.captures = offline_capture_paths(plan.out_dir);
    for (const fs::path& p : state.captures) capture::ensure_out_dir(p);
    // 2. Frames at most every 1/60 s into the capture image, or the borderless window with
    // --windowed.
    std::unique_ptr<engine::App> window;
    if (plan.windowed) {
        window = app::add_window_plugins(app::window_settings(offline_title(kind, plan.seed, gs.name), width, height), true);
        window->set_runner(capture::paced_runner(capture::UPDATE_INTERVAL_NS));
    }
    std::unique_ptr<engine::App> app = capture::offscreen_app(std::move(window), width, height).first;
    app->insert_resource(g.switches);
    // On a software rasteriser the block arrays are sampled as plain texels: fetching the
    // compressed blocks texel by texel was most of the opaque pass.
    app->insert_resource(visuals::BlockTexels{true});
    insert_offline_options(*app, args);
    // 3.
    const std::uint8_t fixture = bench_kinds::terrain_fixture_kind(kind);
    const std::optional<lod::LocalLodSource> far = fixture_lod_kind(fixture, plan.seed, g);
    app->add_plugin(render::LitScenePlugin{});
    app->add_plugin(visuals::SunMapSizePlugin{gs});
    light::add_lit_terrain_plugins(*app);
    app->add_plugin(sky::StarsPlugin{gs.horizon_m});
    add_local_world_plugins(*app, plan.seed, gs, fixture);
    app->add_plugin(lod::ReliefPlugin{plan.relief_side});
    // 4.
    app->insert_resource(wind::Wind{HARNESS_WIND_TIME_S, static_cast<std::uint32_t>(bench_kinds::BENCH_WIND_SEED),
                                    HARNESS_WIND, true});
    app->insert_resource(scene_harness::HarnessRun{});
    app->insert_resource(visuals::SunAngles{});
    // 5. Game time stands still through the flight; only the path time moves.
    app->add_systems(engine::First, engine::system("client::offline::hold_game_time", hold_game_time).after("engine::update_time"));
    // 6.
    if (far) app->add_plugin(lod::LodPlugin{far});
    // 7.
    state.path = bench_kinds::fixture_spawn(plan.seed, kind);
    // 8.
    const float far_m = static_cast<float>(gs.horizon_m) + FAR_MARGIN_M;
    const float aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1u));
    app->add_systems(engine::Startup, engine::system("client::offline::spawn_capture_camera", [gs, far_m, aspect](World& w) {
        const renderer::CameraPose at = pose_on(w.resource<FlythroughState>().path, 0.0f);
        render::SceneCamera camera;
        camera.image = w.resource<app::CaptureTarget>().image;
        camera.projection = renderer::Perspective{scene_harness::SCENE_FOV_Y, aspect, CAMERA_NEAR, far_m};
        const visuals::CameraSettings s = visuals::visuals_settings_from(gs);
        // Shadowed with the cascades the record gives the game's sun and moon.
        const render::LitView lit = render::lit_view_from(gs, visuals::parts_of(w));
        w.spawn(render::Transform{at.position, at.rotation}, visuals::ChunkViewer{}, camera, lit, s.visuals, s.range, FlyCamera{},
                visuals::sky_env_map_for(gs, visuals::parts_of(w)));
        const visuals::SunAngles& sun = w.resource<visuals::SunAngles>();
        w.insert_resource(render::Sun{scene_harness::scene_sun_direction(sun.azimuth_deg, sun.elevation_deg)});
    }));
    // 9.
    app->insert_resource(std::move(state));
    app->add_systems(engine::Update, engine::system("client::offline::flythrough_step", flythrough_step));
    // Settle frames are not drawn but the last (FlyActions::draw): on a software rasteriser
    // drawing each would spend a settle's minute. The borderless window of --windowed keeps
    // showing the frame before the settle meanwhile.
    app->insert_resource(FlyDraw{});
    const auto drawn = [](World& w) { return w.resource<FlyDraw>().draw; };
    if (plan.windowed) app->configure_sets(engine::Last, engine::sets(app::WindowPresent).run_if(drawn));
    else app->configure_sets(capture::Render, engine::sets(capture::RenderDraw).run_if(drawn));
    app->add_plugin(app::ExitNowPlugin{plan.exit_now});
    if (game::cli::flag_value(args, "gpu-timings")) {
        app->add_plugin(frametime::GpuTimingsPlugin{});
        // The plugin's own collector waits for a timed run's recording, which this mode has not:
        // the flight's frames are collected here (their times arrive a few frames late).
        app->add_systems(engine::Last, engine::system("client::offline::collect_gpu_passes", [](World& w) {
                                           if (w.resource<FlythroughState>().phase != FlyPhase::Fly) return;
                                           const auto* link = w.get_resource<frametime::RenderLink>();
                                           if (link == nullptr || !link->diagnostics) return;
                                           (void)frametime::collect_frame(w.resource_mut<frametime::GpuTimings>(), *link->diagnostics);
                                       }).after_if_present(frame_order::PRESENT_FRAME));
    }
    return app;
}

int run_flythrough(const app::RunPlan& plan, const game::cli::ParsedArgs& args) {
    std::unique_ptr<engine::App> app = build_flythrough_app(plan, args);
    const engine::AppExit exit = app->run();
    app.reset();
    return exit.code;
}

}  // namespace client::offline
