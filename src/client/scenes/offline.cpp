/*
 * Runs a locally generated world in two modes: a window with a free camera, and an offscreen
 * flythrough that captures fixed waypoints to PNGs. Both read the graphics options, choose a
 * terrain generator by kind, add the local world and return the app's exit code. The flythrough is
 * a state machine that fly_path steps once per update over the Flythrough resource: move the
 * viewer, wait until the surroundings are built, spawn a drawing camera, request the capture, wait
 * for the file, then advance. Both modes use the same settled test, the window only to log a
 * message.
 */
#include "client/scenes/offline.hpp"

#include <SDL2/SDL_keycode.h>
#include <fmt/format.h>

#include <cmath>

#include "client/app/audio_options.hpp"
#include "client/app/exit.hpp"
#include "client/app/graphics.hpp"
#include "client/app/window.hpp"
#include "client/admin/panel.hpp"
#include "client/free_camera/free_camera.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/lod/relief_heights.hpp"
#include "client/lod/relief_plugin.hpp"
#include "client/play/camera.hpp"
#include "client/play/play_layer.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/sound/plugin.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/scene.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/plugin.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::scenes {
namespace fs = std::filesystem;
using engine::World;
using voxel_core::worldgen::WorldgenKind;

namespace {

constexpr std::string_view LOG = "client::offline";
constexpr std::uint32_t OFFLINE_W = 1280, OFFLINE_H = 720;
constexpr int SETTLE_FRAMES = 5;  // updates after a capture is on disk before the next waypoint

// The kind is a template parameter so that each instantiation is a plain function of seed and
// position, which terrain_generator can return without capturing anything.
template <WorldgenKind K>
singleplayer::LocalChunk generate_terrain(std::uint64_t seed, voxel_core::ChunkPos pos) {
    // One layer of each column brings the column's tops.
    return singleplayer::local_chunk_of(voxel_core::worldgen::generate_chunk_with_water(seed, K, pos, pos.y == 0, nullptr),
                                        pos);
}

float ground_at(std::uint64_t seed, WorldgenKind kind, float x, float z) {
    // Floor, not a bare cast, picks the column on the negative side too: x = -0.5 lies in column
    // -1, while truncation would give 0.
    return float(voxel_core::worldgen::column_height(seed, kind, std::int32_t(std::floor(x)), std::int32_t(std::floor(z))));
}

// graphics_of dereferences its result straight after calling this, so it relies on the process
// ending here.
void refuse(const std::string& message) { game::cli::exit_with_message(game::cli::ExitKind::Error, message); }

// The RasterHigh preset is the base record handed to the option reader. Options the reader rejects
// end the run with its message.
app::GraphicsChoice graphics_of(const game::cli::ParsedArgs& args) {
    app::GraphicsChoice base;
    base.settings = app::preset_record(app::FixedPreset::RasterHigh);
    auto chosen = app::read_graphics_options(args, std::move(base));
    if (!chosen) refuse(chosen.error());
    return std::move(*chosen);
}

// The far tiles take the same seed and kind as the near chunks, so both describe the same land.
lod::LocalLodSource lod_source(const app::GraphicsChoice& g, std::uint64_t seed, WorldgenKind kind) {
    return {g.settings.horizon_m, g.settings.view_radius, seed, static_cast<std::uint8_t>(kind)};
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind is not handled. TerrainV5
// breaks out to the final return, which also serves a value outside the enum.
singleplayer::LocalGenerate terrain_generator(WorldgenKind kind) {
    switch (kind) {
        case WorldgenKind::TerrainV1: return generate_terrain<WorldgenKind::TerrainV1>;
        case WorldgenKind::TerrainV2: return generate_terrain<WorldgenKind::TerrainV2>;
        case WorldgenKind::Flat: return generate_terrain<WorldgenKind::Flat>;
        case WorldgenKind::TerrainV3: return generate_terrain<WorldgenKind::TerrainV3>;
        case WorldgenKind::FlatCoast: return generate_terrain<WorldgenKind::FlatCoast>;
        case WorldgenKind::FlatRiver: return generate_terrain<WorldgenKind::FlatRiver>;
        case WorldgenKind::TerrainV4: return generate_terrain<WorldgenKind::TerrainV4>;
        case WorldgenKind::TerrainV5: break;
    }
    return generate_terrain<WorldgenKind::TerrainV5>;
}

void add_local_world_plugins(engine::App& app, std::uint64_t seed, WorldgenKind kind, std::int32_t radius) {
    app.add_plugin(singleplayer::LocalWorldPlugin{terrain_generator(kind), seed, radius});
}

int run_offline(const app::RunPlan& plan, const game::cli::ParsedArgs& args, const WorldRender& render) {
    const app::GraphicsChoice g = graphics_of(args);
    const WorldgenKind kind = plan.terrain.value_or(WorldgenKind::TerrainV5);
    // A run with an exit time counts as automated; this decides the window set-up, the exit
    // behaviour and whether sound is loaded unasked.
    const bool automated = plan.exit_after.has_value();
    const auto size = plan.resolution.value_or(app::Resolution{OFFLINE_W, OFFLINE_H});
    app::WindowDesc window;
    window.title = fmt::format("terravell-zint offline ({} seed {})", game::cli::worldgen_name(kind), plan.seed);
    window.width = size.width;
    window.height = size.height;
    window.position.kind = app::WindowPosition::Kind::Centered;
    std::unique_ptr<engine::App> app = app::add_window_plugins(window, automated);
    app->add_plugin(app::ExitNowPlugin{automated});
    if (plan.exit_after) app::add_exit_after(*app, *plan.exit_after);
    app->insert_resource(g.switches);
    // An earlier plugin may have brought the toolkit along, so it is looked up by name first and
    // not added twice. The shell's interface below gets the same check.
    if (!app->is_added(ui_toolkit::UiToolkitPlugin{}.name())) app->add_plugin(ui_toolkit::UiToolkitPlugin{});
    add_local_world_plugins(*app, plan.seed, kind, static_cast<std::int32_t>(g.settings.view_radius));
    play::PlayOptions options;
    options.graphics = g.settings;
    const lod::LocalLodSource far = lod_source(g, plan.seed, kind);
    // The callback is held by reference, which works because the app is run and destroyed before
    // this function returns. The far-terrain source is a local and is copied.
    options.terrain_plugins = [&render, far](engine::App& a) { render(a, far); };
    play::add_play_plugins(*app, options);
    // The camera is the listener. Like the game's, an automated run is silent unless it asks for
    // sound, so that the test suite's runs do not each load the bank.
    if (std::optional<sound::SoundOptions> audio = app::offline_audio_options(args)) {
        if (!automated || args.values.contains("audio") || args.values.contains("sound-log")) {
            sound::add_sound_plugins(*app, audio);
        }
    }
    // The interface for the admin panel (F2), whose flight read-out follows the free camera.
    if (!app->is_added(shell::UiPlugin{}.name())) app->add_plugin(shell::UiPlugin{});
    app->add_plugin(admin::AdminPanelPlugin{true});
    app->add_plugin(free_camera::FreeCameraPlugin{});
    // Thirty units above the column at (16, 16), so the start height follows the seed and kind and
    // the camera does not begin inside the ground.
    const glm::vec3 eye(16.0f, ground_at(plan.seed, kind, 16.0f, 16.0f) + 30.0f, 16.0f);
    app->add_systems(engine::Startup, engine::system("client::offline::spawn_camera", [g, eye](World& w) {
        engine::Commands c = w.commands();
        (void)admin::spawn_admin_panel(c, std::nullopt, false);
        const visuals::CameraSettings s = visuals::visuals_settings_from(g.settings);
        free_camera::FreeCamera fly;
        fly.settings.walk_speed = FREE_WALK_SPEED;
        fly.settings.run_speed = FREE_RUN_SPEED;
        fly.enabled = true;
        fly.pitch = -0.2f;
        // The transform is built from the yaw and pitch stored in the free camera, so the first
        // view agrees with the state that later input changes.
        const render::Transform at{eye, play::view_rotation(fly.yaw, fly.pitch)};
        const engine::Entity camera = w.spawn(visuals::ChunkViewer{}, s.visuals, s.range, at, fly);
        w.insert(camera, visuals::CameraAa{static_cast<std::uint8_t>(g.settings.taa ? 1 : 0)});
    }));
    // The flag lives in the closure, so the message is logged once, at the first settled update,
    // and the settled test is not run again after that.
    app->add_systems(engine::Update, engine::system("client::offline::note_world_built", [said = false](World& w) mutable {
        if (said || !local_scene_settled(w)) return;
        said = true;
        engine::log::info(LOG, "offline: the world round the camera is built ({} chunks)",
                          w.resource<game::mirror::ClientWorld>().chunks.size());
    }));
    engine::log::info(LOG, "offline: {} seed {}, view radius {}, horizon {} m", game::cli::worldgen_name(kind), plan.seed,
                      g.settings.view_radius, g.settings.horizon_m);
    const engine::AppExit exit = app->run();
    app.reset();
    return exit.code;
}

// ---- the flythrough

std::array<FlyShot, FLY_SHOTS> flythrough_shots(std::uint64_t seed, WorldgenKind kind) {
    // Heights are relative to the ground at each point, so the path suits any seed and kind. A
    // target with up = 0 sits on the surface. The second and third shots share one spot, seen from
    // 60 and then 400 units up.
    const auto over = [&](float x, float z, float up) { return glm::vec3(x, ground_at(seed, kind, x, z) + up, z); };
    return {{
        {over(16.0f, 16.0f, 24.0f), over(400.0f, 120.0f, 0.0f)},
        {over(400.0f, 120.0f, 60.0f), over(1200.0f, 600.0f, 0.0f)},
        {over(400.0f, 120.0f, 400.0f), over(520.0f, 200.0f, 0.0f)},
    }};
}

fs::path flythrough_capture(const fs::path& out_dir, std::size_t shot) {
    // File names count from 1: shot 0 is written to flythrough-1.png.
    return out_dir / fmt::format("flythrough-{}.png", shot + 1);
}

// True when no chunk, relief or far-tile work is queued or running. Missing chunk resources count
// as unsettled, while missing relief or far terrain is passed over, since a run may leave them
// out. The answer can turn false again on a later update, so fly_path asks for a run of settled
// updates before it draws.
bool local_scene_settled(World& w) {
    const auto* idle = w.get_resource<singleplayer::LocalWorldIdle>();
    const auto* local = w.get_resource<lod::LocalLod>();
    const auto* far = w.get_resource<lod::LodMeshing>();
    const auto* chunks = w.get_resource<render::ChunkMeshing>();
    if (!idle || !idle->idle || !chunks || !chunks->jobs.empty() || chunks->pending_chunk_meshes() != 0) return false;
    // The relief map has baked every column and tile it was given.
    if (const auto* relief = w.get_resource<lod::ReliefHeights>();
        relief && relief->side != 0 && (!relief->lod_queue.empty() || !relief->dirty_columns.empty()))
        return false;
    // Without far terrain the chunks alone decide.
    if (!local || !far) return true;
    // Empty queues alone would also pass before any tile had been planned; the planned flag rules
    // that out.
    return local->planned && local->queue.empty() && local->tasks.empty() && !local->prune_due && far->tasks.empty() &&
           far->want.empty();
}

// Summarises the work local_scene_settled waits for, for the progress and failure logs. A missing
// resource prints as false or 0. The relief queues and the planned flag are not printed, so a wait
// on either can show as idle chunks with zeros everywhere else.
std::string unsettled_text(World& w) {
    const auto* idle = w.get_resource<singleplayer::LocalWorldIdle>();
    const auto* lw = w.get_resource<singleplayer::LocalWorld>();
    const auto* local = w.get_resource<lod::LocalLod>();
    const auto* far = w.get_resource<lod::LodMeshing>();
    const auto* chunks = w.get_resource<render::ChunkMeshing>();
    return fmt::format("chunks idle {}, jobs {}, mesh jobs {}, meshes pending {}; tiles queued {}, tasks {}, prune {}, "
                       "mesh tasks {}, wanted {}",
                       idle && idle->idle, lw ? lw->pending.size() : 0, chunks ? chunks->jobs.size() : 0,
                       chunks ? chunks->pending_chunk_meshes() : 0, local ? local->queue.size() : 0,
                       local ? local->tasks.size() : 0, local && local->prune_due, far ? far->tasks.size() : 0,
                       far ? far->want.size() : 0);
}

// One step per update. While requested is false the waypoint is being built, and afterwards its
// file is awaited; frames counts the updates within the current phase. A shot equal to FLY_SHOTS
// means finished or failed, and further updates then do nothing until the exit takes effect.
void fly_path(World& w) {
    auto& f = w.resource_mut<Flythrough>();
    if (f.shot >= FLY_SHOTS) return;
    const FlyShot& shot = f.shots[f.shot];
    // The first update of a waypoint moves the viewer to the shot's eye, so the world is built
    // round the place the picture is taken from.
    if (f.frames == 0) {
        w.each<visuals::ChunkViewer, render::Transform>([&](engine::Entity, visuals::ChunkViewer&, render::Transform& t) {
            t.translation = shot.eye;
        });
    }
    ++f.frames;
    const fs::path path = flythrough_capture(f.out_dir, f.shot);
    if (!f.requested) {
        // A progress line every 1200 updates shows what a slow waypoint is still waiting for.
        if (f.frames % 1200 == 0) engine::log::info(LOG, "flythrough: waypoint {}: {}", f.shot + 1, unsettled_text(w));
        if (f.frames > FLY_FRAME_LIMIT) {
            engine::log::error(LOG, "flythrough: waypoint {} did not settle in {} updates ({})", f.shot + 1,
                               FLY_FRAME_LIMIT, unsettled_text(w));
            // Failure leaves through the app's exit event with code 1, and moving shot to the end
            // keeps this branch from running again.
            w.send(engine::AppExit::error(1));
            f.shot = FLY_SHOTS;
            return;
        }
        // On the update that moves the viewer, the resources can still describe the finished
        // surroundings of the previous waypoint, so a settled answer counts only from the second
        // update. One unsettled update starts the count over.
        if (f.frames < 2 || !local_scene_settled(w)) {
            f.settled_for = 0;
            return;
        }
        // The relief's sky pass refreshes a share of its tiles a frame after the last bake.
        if (++f.settled_for < RELIEF_REFRESH_FRAMES) return;
        // The drawing camera joins only now: llvmpipe draws the whole view slowly.
        const renderer::CameraPose pose = renderer::look_at(shot.eye, shot.look, {0.0f, 1.0f, 0.0f});
        render::SceneCamera camera;
        camera.image = w.resource<app::CaptureTarget>().image;
        renderer::Perspective lens;
        // Terrain farther than this is clipped from the picture, so a longer horizon needs a
        // larger value.
        lens.far = 8000.0f;
        camera.projection = lens;
        f.camera = w.spawn(camera, render::LitView{}, render::Transform{pose.position, pose.rotation});
        // The step after the request takes the file's existence as the sign that the capture was
        // written, so a picture left by an earlier run must go first. The error code keeps a
        // failed removal from throwing.
        std::error_code ec;
        fs::remove(path, ec);
        app::capture_request_target(w, w.resource<app::CaptureTarget>(), path);
        f.requested = true;
        // Restarted so that the frame limit for writing the file runs from the request. It starts
        // at 1 because 0 marks a waypoint's first update.
        f.frames = 1;
        return;
    }
    // The picture arrives some updates after the request, so its path is polled. A capture that
    // never appears ends the run with an error instead of hanging it.
    if (!fs::exists(path)) {
        if (f.frames > FLY_FRAME_LIMIT) {
            engine::log::error(LOG, "flythrough: {} was not written", path.string());
            w.send(engine::AppExit::error(1));
            f.shot = FLY_SHOTS;
        }
        return;
    }
    // A few more updates so the file is complete before the next waypoint or the exit.
    if (f.frames < SETTLE_FRAMES) return;
    engine::log::info(LOG, "flythrough: wrote {}", path.string());
    // No drawing while the next waypoint builds.
    if (w.is_alive(f.camera)) w.despawn(f.camera);
    // Zeroing frames makes the next update move the viewer to the next waypoint. The other two
    // resets send it back to the building phase with no settled updates counted.
    ++f.shot;
    f.frames = 0;
    f.requested = false;
    f.settled_for = 0;
    if (f.shot == FLY_SHOTS) w.send(engine::AppExit::success());
}

int run_flythrough(const app::RunPlan& plan, const game::cli::ParsedArgs& args) {
    const app::GraphicsChoice g = graphics_of(args);
    const WorldgenKind kind = plan.terrain.value_or(WorldgenKind::TerrainV5);
    // The directory is made before the app, so a path that cannot be created fails at once with
    // code 1 and not after a long build. A directory that already exists is no error.
    std::error_code ec;
    fs::create_directories(plan.out_dir, ec);
    if (ec) {
        std::fputs(fmt::format("error: --out-dir {}: {}\n", plan.out_dir, ec.message()).c_str(), stderr);
        return 1;
    }
    auto app = capture::offscreen_app_base(capture::UPDATE_INTERVAL_NS);
    app->add_plugin(app::ExitNowPlugin{plan.exit_now});
    if (plan.exit_after) app::add_exit_after(*app, *plan.exit_after);
    app->insert_resource(g.switches);
    app->add_plugin(render::SceneDrawPlugin{});
    app->add_plugin(render::LitScenePlugin{});
    app->add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
    app->add_plugin(render::ChunkRenderPlugin{});
    add_local_world_plugins(*app, plan.seed, kind, static_cast<std::int32_t>(g.settings.view_radius));
    // Far terrain is optional here; with the feature off, local_scene_settled decides from the
    // chunks and the relief.
    if (g.switches.is_on(visuals::Feature::Lod)) app->add_plugin(lod::LodPlugin{lod_source(g, plan.seed, kind)});
    app->add_plugin(lod::ReliefPlugin{plan.relief_side});
    capture::add_capture_target(*app, plan.size.width, plan.size.height);
    // The state goes in before the app runs, because the startup system reads the first shot's eye
    // from it and fly_path needs it on each update.
    Flythrough f;
    f.shots = flythrough_shots(plan.seed, kind);
    f.out_dir = plan.out_dir;
    app->insert_resource(std::move(f));
    app->add_systems(engine::Startup, engine::system("client::offline::spawn_viewer", [](World& w) {
        // The viewer carries a position and no scene camera, so the world can build round it
        // without being drawn until fly_path spawns the camera.
        w.spawn(render::Transform{w.resource<Flythrough>().shots[0].eye}, visuals::ChunkViewer{});
        w.insert_resource(render::Sun{glm::normalize(glm::vec3(-0.5f, 0.8f, 0.3f)), glm::vec3(1.0f), glm::vec3(0.35f)});
    }));
    app->add_systems(engine::Update, engine::system("client::offline::fly_path", fly_path));
    engine::log::info(LOG, "flythrough: {} seed {}, view radius {}, horizon {} m, to {}", game::cli::worldgen_name(kind),
                      plan.seed, g.settings.view_radius, g.settings.horizon_m, plan.out_dir);
    const engine::AppExit exit = app->run();
    app.reset();
    return exit.code;
}

}  // namespace client::scenes
