// The frame of the flat grass world at 1280 x 720 through the scene harness's offscreen app on
// llvmpipe (EGL surfaceless), looking over the meadow from a player's eye: with foliage out to
// 64 m (foliage:1) and without (foliage:0, the floor), the same world, camera and wind. The time
// is the update's wall time: the offscreen renderer waits each frame for the last frame's GPU
// work, so on llvmpipe it is the GPU's frame. Report only: there is no goal.
#include <benchmark/benchmark.h>

#include <chrono>

#include "client/capture/offscreen_app.hpp"
#include "client/foliage/foliage.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/singleplayer/local_world.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/wind/wind.hpp"
#include "engine/stages.hpp"

namespace {

namespace sh = client::scene_harness;

constexpr std::uint32_t W = 1280, H = 720;
constexpr float FOLIAGE_M = 64.0f;

void BM_FoliageGpuFrame(benchmark::State& state) {
    const bool foliage = state.range(0) != 0;
    const auto found = sh::scene_row_by_name("hud");
    if (!found) return state.SkipWithError("no hud scene row");
    // The hud scene's flat world and eye, looking down over the meadow instead of up at the sky.
    sh::SceneRow row = *found->row;
    row.target = {0.5f, -4.0f, -20.0f};
    auto [app, target] = client::capture::offscreen_app(nullptr, W, H);
    app->add_plugin(client::render::SceneDrawPlugin{});
    app->add_plugin(client::render::LitScenePlugin{});
    app->add_plugin(client::render::ChunkMaterialPlugin{client::render::ChunkShading::Lit});
    app->add_plugin(client::render::ChunkRenderPlugin{});
    app->add_plugin(client::singleplayer::LocalWorldPlugin{sh::fixture_filler(row.fixture), 0, 6});
    app->add_plugin(client::wind::WindPlugin{});
    if (foliage) app->add_plugin(client::foliage::FoliagePlugin{FOLIAGE_M});
    app->insert_resource(client::visuals::SunAngles{row.sun_azimuth_deg, row.sun_elevation_deg});
    const sh::CameraTransform eye = sh::scene_camera(row, 0);
    app->add_systems(engine::Startup, engine::system("bench::foliage_camera", [&, image = target.image](engine::World& w) {
                         client::render::SceneCamera camera;
                         camera.image = image;
                         camera.projection = renderer::Perspective{1.0471976f, float(W) / float(H), 0.1f, 1024.0f};
                         w.spawn(client::render::Transform{eye.translation, eye.rotation}, client::visuals::ChunkViewer{}, camera,
                                 client::render::LitView{});
                         w.insert_resource(client::render::Sun{sh::scene_sun_direction(row.sun_azimuth_deg, row.sun_elevation_deg)});
                     }));
    engine::World& w = app->world();
    // Until the world is meshed and, with foliage, every chunk in its radius has its blades.
    const auto settled = [&] {
        const auto* idle = w.get_resource<client::singleplayer::LocalWorldIdle>();
        const auto* chunks = w.get_resource<client::render::ChunkMeshing>();
        if (idle == nullptr || !idle->idle || chunks == nullptr || !chunks->jobs.empty() || chunks->pending_chunk_meshes() != 0)
            return false;
        return !foliage || w.resource<client::foliage::Foliage>().blade_total > 0;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::uint32_t frames_before = 0;
    while (!settled() && std::chrono::steady_clock::now() < until) {
        app->update();
        ++frames_before;
    }
    if (!settled()) return state.SkipWithError("the meadow or its blades never came");
    for (int i = 0; i < 10; ++i) app->update();
    for (auto _ : state) app->update();
    state.counters["settle_frames"] = frames_before;
    if (foliage) {
        const auto& f = w.resource<client::foliage::Foliage>();
        state.counters["blades"] = static_cast<double>(f.blade_total);
        state.counters["foliage_chunks"] = static_cast<double>(f.spawned.size());
    }
}
BENCHMARK(BM_FoliageGpuFrame)->Arg(1)->Arg(0)->ArgName("foliage")->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace
