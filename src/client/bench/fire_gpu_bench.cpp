// The GPU frame of the fire field (2,000 fires on planks in 64 chunks) through the lit renderer
// on llvmpipe (EGL surfaceless) at 1280 x 720 with the raster-high graphics record, from the
// field's middle at dusk, with the fire effects on and off. The time is the frame's wall time
// (update, draw and the device's finish); `frame_gpu_ms` sums the renderer's timed spans.
// Report only: there is no goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "client/app/render_hooks.hpp"
#include "client/bench/fire_field.hpp"
#include "client/bench/lit_frame.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "renderer/capture.hpp"
#include "renderer/image/png.hpp"

namespace {

constexpr std::uint32_t W = 1280, H = 720;
// Over the field's middle, looking across it: the near fires get cubes, the far ones do not.
constexpr glm::vec3 EYE{128.0f, 16.0f, 112.0f};
constexpr glm::vec3 AT{128.0f, 9.0f, 150.0f};

// Argument: 1 with the fire effects, 0 with them switched off at start-up.
void BM_FireGpuFrame(benchmark::State& state) {
    const bool firefx = state.range(0) != 0;
    std::string why;
    const auto gpu = client::bench::make_lit_gpu(W, H, why);
    if (!gpu) return state.SkipWithError(why.c_str());
    renderer::Renderer& r = *gpu->r;
    renderer::lit::LitRenderer& lit = *gpu->lit;
    const client::visuals::GraphicsSettings profile = client::visuals::preset_record(client::visuals::FixedPreset::RasterHigh);

    engine::App app;
    client::bench::add_lit_terrain(app);
    app.add_plugin(client::light::LightPlugin{});
    app.add_plugin(client::light::SkyPlugin{});
    app.add_plugin(client::light::AoPlugin{});
    app.insert_resource(client::visuals::InstantSky{});
    if (!firefx) {
        client::visuals::FeatureSwitches off;
        off.set(client::visuals::Feature::FireFx, false);
        app.insert_resource(off);
    }
    app.add_plugin(client::fire::FirePlugin{client::fire::fire_quality_of(profile)});
    app.add_plugin(client::visuals::VisualsPlugin{profile});
    if (!client::bench::prepare_lit_viewer(app, r, lit, profile, float(W) / float(H), EYE, AT))
        return state.SkipWithError("the app did not prepare");
    app.world().resource_mut<client::visuals::SunAngles>() = {150.0f, 4.0f};
    client::bench::mirror_fire_field(app.world());

    bool extracted = true;
    const auto frame = [&] {
        app.update();
        lit.frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            extracted = client::visuals::extract_visuals(app.world(), rw, l, W, H) && extracted;
            for (renderer::ExtractedCamera& c : rw.cameras) c.target = gpu->target;
            client::app::ExtractContext c{app.world(), rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
            for (const auto& fn : app.world().resource<client::app::RenderHooks>().extract) fn(c);
        });
        gpu->device->finish();
    };
    // Until the chunk meshes are in and the fire's scans, cube builds and swaps are done.
    const auto& cubes = app.world().resource<client::fire::FireCubes>();
    const auto& flames = app.world().resource<client::fire::FlameMeshing>();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    bool settled = false;
    for (int i = 0; !settled && std::chrono::steady_clock::now() < until; ++i) {
        frame();
        const auto& m = app.world().resource<client::render::ChunkMeshing>();
        const bool fire_idle = flames.queue.empty() && flames.inflight.empty() && cubes.jobs.empty() && cubes.queue.empty() && cubes.swaps.empty();
        settled = i > 4 && m.pending_chunk_meshes() == 0 && m.jobs.empty() && fire_idle && (!firefx || !cubes.shown.empty());
    }
    if (!settled) return state.SkipWithError("the meshes or the fire cubes never came");
    const auto& stats = app.world().resource<client::fire::FireStats>();
    if (stats.cells != client::bench::FIRE_FIELD_CELLS) return state.SkipWithError("the field's fires were not all found");
    r.set_gpu_timing(true);
    for (int i = 0; i < 3; ++i) frame();
    double gpu_ms = 0.0;
    std::size_t frames = 0;
    for (auto _ : state) {
        frame();
        for (const auto& [node, ns] : r.gpu_timings()) gpu_ms += double(ns) * 1e-6;
        ++frames;
    }
    state.counters["frame_gpu_ms"] = gpu_ms / double(frames);
    state.counters["cells"] = stats.cells;
    state.counters["cubes"] = stats.cubes;
    state.counters["clusters"] = stats.clusters;
    state.counters["haze"] = stats.haze;
    state.counters["chunks_shown"] = static_cast<double>(cubes.shown.size());
    // The last frame as a picture, to look at what was measured.
    if (const char* dir = std::getenv("FIRE_GPU_BENCH_PNG")) {
        const auto image = renderer::read_target(*gpu->device, gpu->target);
        const std::string name = std::string(dir) + (firefx ? "/fire_gpu_on.png" : "/fire_gpu_off.png");
        if (!image || !renderer::image::save_png(name, *image)) return state.SkipWithError("the picture was not saved");
    }
    if (!extracted) return state.SkipWithError("the game camera was not extracted");
    if (gpu->failed) state.SkipWithError("render errors");
    gpu->device->destroy_render_target(gpu->target);
}
BENCHMARK(BM_FireGpuFrame)->Arg(1)->Arg(0)->ArgName("firefx")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
