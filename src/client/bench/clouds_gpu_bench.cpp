// The clouds of one 640 x 360 view through the lit renderer on llvmpipe (EGL surfaceless), the
// game's sky seen from under the layer, at the tiers low, medium and high and with the clouds
// switched off as the floor. The time is each frame's wall time from one device finish to the
// next; the counters are the cloud nodes' GPU times from the renderer's timestamp queries (read
// a frame late), the shadow pass's eighth of the map at R 512 (medium) and 1024 (high) among
// them. The nodes are compute dispatches, which llvmpipe runs as they are issued, so the spans
// are settled (a finish on each side of every node): the wall time carries those stalls too.
// Report only: there is no goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "client/app/render_hooks.hpp"
#include "client/bench/cloud_sky.hpp"
#include "client/bench/lit_frame.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/render.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/sun.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace {

using namespace client::clouds;

constexpr std::uint32_t W = 640, H = 360;

// The renderer's node names of the cloud passes, by the counter each is reported as.
const std::map<std::string, std::string> CLOUD_NODES = {
    {"cloud_light_cache", "light_cache_ms"}, {"cloud_depth_copy", "depth_copy_ms"},   {"clouds", "march_ms"},
    {"cloud_composite", "composite_ms"},     {"cloud_composite_above", "composite_ms"}, {"cloud_shadow", "shadow_eighth_ms"},
};

std::optional<CloudValues> tier_values(std::int64_t tier) {
    switch (tier) {
        case 1: return client::bench::CLOUD_LOW;
        case 2: return client::bench::CLOUD_MEDIUM;
        case 3: return client::bench::CLOUD_HIGH;
        default: return std::nullopt;
    }
}

// Argument: the tier, 0 with the clouds off, 1 low, 2 medium, 3 high.
void BM_CloudsGpuFrame(benchmark::State& state) {
    std::string why;
    const auto gpu = client::bench::make_lit_gpu(W, H, why);
    if (!gpu) return state.SkipWithError(why.c_str());
    renderer::Renderer& r = *gpu->r;
    renderer::lit::LitRenderer& lit = *gpu->lit;

    const std::optional<CloudValues> values = tier_values(state.range(0));
    engine::App app;
    client::bench::add_cloud_sky(app, values, 0.55f);
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().setup) setup(r);
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().lit_setup) setup(r, lit);
    if (const auto prepared = app.prepare(); !prepared) return state.SkipWithError(prepared.error().message.c_str());
    app.world().resource_mut<client::visuals::SunAngles>() = {150.0f, 40.0f};
    bool extracted = true;
    const auto frame = [&] {
        app.update();
        const bool drawn = lit.frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            extracted = client::visuals::extract_visuals(app.world(), rw, l, W, H) && extracted;
            for (renderer::ExtractedCamera& c : rw.cameras) c.target = gpu->target;
            client::app::ExtractContext c{app.world(), rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
            for (const auto& fn : app.world().resource<client::app::RenderHooks>().extract) fn(c);
        });
        if (!drawn) gpu->failed = true;
        gpu->device->finish();
    };
    const auto draws = [&]() -> std::uint64_t {
        const auto* task = app.world().get_resource<CloudMapTask>();
        return task ? task->draw_record.cell->load() & 0xFFFFFFFFu : 0;
    };
    if (values) {
        if (!client::bench::settle_cloud_sky(app, frame)) return state.SkipWithError("the seed's maps never came in");
        // Until the pipelines are built and the composite has drawn the seed's clouds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (draws() < 3 && std::chrono::steady_clock::now() < until) frame();
        if (draws() < 3) return state.SkipWithError("the clouds were never drawn");
    } else {
        for (int i = 0; i < 10; ++i) frame();
    }
    r.set_gpu_timing(true);
    r.set_settled_gpu_timing(true);
    for (int i = 0; i < 3; ++i) frame();

    const std::uint64_t draws_before = draws();
    const std::uint64_t shadows_before = app.world().resource<CloudRenderShared>().state->shadow_passes;
    std::map<std::string, std::pair<double, int>> spans;
    for (auto _ : state) {
        frame();
        for (const auto& [node, ns] : r.gpu_timings())
            if (const auto it = CLOUD_NODES.find(node); it != CLOUD_NODES.end()) {
                spans[it->second].first += double(ns) * 1e-6;
                ++spans[it->second].second;
            }
    }
    // Only the passes that ran and were timed are reported.
    for (const auto& [counter, sum] : spans) state.counters[counter] = sum.first / sum.second;
    const auto frames = static_cast<std::uint64_t>(state.iterations());
    if (values && draws() - draws_before < frames) state.SkipWithError("a frame drew no clouds");
    if (values && values->shadow_resolution != 0 &&
        app.world().resource<CloudRenderShared>().state->shadow_passes - shadows_before < frames)
        state.SkipWithError("a frame ran no shadow eighth");
    if (!extracted) state.SkipWithError("the game camera was not extracted");
    if (gpu->failed) state.SkipWithError("render errors");
    gpu->device->destroy_render_target(gpu->target);
}
BENCHMARK(BM_CloudsGpuFrame)->DenseRange(0, 3)->ArgName("tier")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
