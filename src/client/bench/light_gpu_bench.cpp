// The GPU frame of generated terrain through the lit renderer on llvmpipe
// (EGL surfaceless) at 1280 x 720, with the chunk material's corner occlusion
// from the occupancy and without it, and the GPU time of the light shafts'
// pass and of the half-resolution occlusion chain from the renderer's
// timestamps; and with the fire plugin over a view without fire, whose heat
// haze must then cost nothing. Report only: there is no goal.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "client/app/render_hooks.hpp"
#include "client/bench/lit_frame.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/light/half_ao.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/sky/shafts.hpp"
#include "client/visuals/scene.hpp"
#include "engine/default_plugins.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

constexpr std::uint32_t W = 1280, H = 720;

// Argument: 1 with the corner occlusion, 0 without; second argument: 1 with light shafts; third:
// 1 with the half-resolution ambient occlusion chain; fourth: 1 with the fire plugin and its haze
// off, 2 with the haze on.
void BM_LitTerrainGpuFrame(benchmark::State& state) {
    std::string why;
    const auto gpu = client::bench::make_lit_gpu(W, H, why);
    if (!gpu) return state.SkipWithError(why.c_str());
    renderer::Renderer& r = *gpu->r;
    renderer::lit::LitRenderer& lit = *gpu->lit;

    engine::App app;
    client::bench::add_lit_terrain(app, state.range(0) != 0);
    app.add_plugin(client::light::LightPlugin{});
    app.add_plugin(client::light::SkyPlugin{});
    app.add_plugin(client::light::AoPlugin{});
    if (state.range(1) != 0) app.add_plugin(client::sky::ShaftsPlugin{true});
    if (state.range(2) != 0) app.add_plugin(client::light::HalfAoPlugin{});
    if (state.range(3) != 0) {
        client::fire::FireQuality quality;
        quality.haze_on = state.range(3) == 2;
        app.add_plugin(client::fire::FirePlugin{quality});
    }
    // The shafts follow the one game camera, here where the frame's camera stands.
    client::visuals::Transform eye;
    eye.translation = {-40.0f, 90.0f, -40.0f};
    app.world().spawn(client::visuals::ChunkViewer{}, eye);
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().setup) setup(r);
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().lit_setup) setup(r, lit);
    if (!app.prepare()) return state.SkipWithError("the app did not prepare");
    auto& mirror = app.world().resource_mut<game::mirror::ClientWorld>();
    for (int x = -2; x <= 2; ++x)
        for (int z = -2; z <= 2; ++z)
            for (int y = -2; y <= 5; ++y) {
                namespace vw = voxel_core::worldgen;
                mirror.insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>(
                                                   vw::generate_chunk(42, vw::WorldgenKind::TerrainV5, {x, y, z})));
                app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, {x, y, z}, 0});
            }
    const auto frame = [&] {
        app.update();
        lit.frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            client::bench::add_lit_view(rw, l, {-40.0f, 90.0f, -40.0f}, {16.0f, 40.0f, 16.0f}, gpu->target, W, H);
            client::app::ExtractContext c{app.world(), rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
            for (const auto& fn : app.world().resource<client::app::RenderHooks>().extract) fn(c);
        });
        gpu->device->finish();
    };
    // Until the meshes and the light buffers are in.
    for (int i = 0; i < 600; ++i) {
        frame();
        const auto& m = app.world().resource<client::render::ChunkMeshing>();
        if (i > 30 && m.pending_chunk_meshes() == 0 && m.jobs.empty()) break;
    }
    // Each node's GPU time, from the timestamps of the frame before (read a frame late).
    r.set_gpu_timing(true);
    for (int i = 0; i < 3; ++i) frame();
    std::map<std::string, std::pair<double, int>> spans;
    for (auto _ : state) {
        frame();
        for (const auto& [node, ns] : r.gpu_timings())
            if (node == "ssao" || node == "shafts" || node == "opaque") {
                spans[node].first += double(ns) * 1e-6;
                ++spans[node].second;
            }
    }
    // Only passes that ran and were timed are reported.
    for (const auto& [node, sum] : spans) state.counters[node + "_ms"] = sum.first / sum.second;
    if (const auto* fire = app.world().get_resource<client::fire::FireStats>()) {
        state.counters["fire_cells"] = fire->cells;
        state.counters["haze_cards"] = fire->haze;
    }
    if (gpu->failed) state.SkipWithError("render errors");
    gpu->device->destroy_render_target(gpu->target);
}
BENCHMARK(BM_LitTerrainGpuFrame)
    ->Args({1, 0, 0, 0})
    ->Args({0, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 0, 1, 0})
    ->Args({1, 0, 0, 1})
    ->Args({1, 0, 0, 2})
    ->ArgNames({"corner_ao", "shafts", "half_ao", "fire"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
