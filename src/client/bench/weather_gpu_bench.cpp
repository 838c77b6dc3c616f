// The weather's GPU passes through the lit renderer on llvmpipe (EGL surfaceless) at 960 x 540,
// for each rain tier: a storm over the camera rains on grass, and the storm kind's arc of
// sixteen mature storms stands 10 km ahead on the horizon. Each weather span's GPU time ("rain",
// "rain_upsample", "weather_far", "weather_far_composite") and the sum of every span of the frame
// are counters; the same view with the weather switched off at start-up is the frame without
// weather, and with only the storm towers off, the frame with the rain alone. llvmpipe
// rasterises a draw into the view's own target when that target is next flushed, so a pass
// drawn there without a flush of its own (the full-resolution rain) shows little in its span:
// the frame's sum beside the frame without weather holds its whole cost. Report only: there is
// no goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "client/app/render_hooks.hpp"
#include "client/bench/lit_frame.hpp"
#include "client/bench_kinds/weather.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/sky.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/weather/far_render.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/rain.hpp"
#include "client/weather/weather.hpp"
#include "game/mirror/weather_view.hpp"
#include "renderer/capture.hpp"
#include "renderer/image/png.hpp"
#include "renderer/pipeline_cache.hpp"
#include "voxel_core/blocks.hpp"

namespace {

namespace weather = client::weather;
namespace blocks = voxel_core::blocks;

constexpr std::uint32_t W = 960, H = 540;
constexpr glm::vec3 EYE{16.0f, 12.0f, 16.0f};
// Toward +z, where the arc of far storms stands, 26 degrees up: the view's lower edge sits just
// under the horizon, so the towers stand at its foot over a thin strip of ground, and the sky
// and the rain fill the rest (the lit ground costs llvmpipe seconds a frame where it shows).
constexpr glm::vec3 AT{16.0f, 12.0f + 0.48773f * 44.0f, 60.0f};

constexpr std::string_view SPANS[] = {"rain", "rain_upsample", "weather_far", "weather_far_composite"};

// Grass at y = 8 over stone, in the 5 x 5 chunk columns around the origin, air above.
void grass_field(engine::World& w) {
    voxel_core::Chunk ground;
    for (std::uint8_t y = 0; y <= 8; ++y)
        for (std::uint8_t z = 0; z < 32; ++z)
            for (std::uint8_t x = 0; x < 32; ++x)
                voxel_core::chunk_set_block(ground, {x, y, z}, y == 8 ? blocks::GRASS : y == 7 ? blocks::DIRT : blocks::STONE);
    const auto shared = std::make_shared<const voxel_core::Chunk>(std::move(ground));
    auto& mirror = w.resource_mut<game::mirror::ClientWorld>();
    for (std::int32_t x = -2; x <= 2; ++x)
        for (std::int32_t z = -2; z <= 2; ++z)
            for (std::int32_t y = -1; y <= 1; ++y) {
                mirror.insert_chunk({x, y, z}, y < 0   ? std::make_shared<const voxel_core::Chunk>(blocks::STONE)
                                               : y == 0 ? shared
                                                        : std::make_shared<const voxel_core::Chunk>(blocks::AIR));
                w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, {x, y, z}, 0});
            }
}

// A mature storm over the eye (as the rain's GPU test raises it), and the far arc.
game::mirror::ReceivedStorms storms() {
    ::weather::PackedStorm over;
    over.id = 0;
    over.x = static_cast<std::int32_t>(EYE.x);
    over.z = static_cast<std::int32_t>(EYE.z);
    over.radius = 50;
    over.strength = 255;
    over.phase = 1;
    game::mirror::ReceivedStorms list;
    list.storms.push_back(over);
    for (const ::weather::PackedStorm& s : client::bench_kinds::weather_bench_far_storms()) list.storms.push_back(s);
    return list;
}

// The light the clouds hand the far storms with the sun 30 degrees up behind the camera.
weather::far::FarLight sun_light() {
    const glm::vec3 dir = glm::normalize(glm::vec3(0.5f, 0.58f, -0.65f));
    return {{dir, 0.0f}, {90000.0f, 85000.0f, 80000.0f, 0.0f}, {9000.0f, 10500.0f, 14000.0f, 1.0f}, 0.0f};
}

// Arguments: the rain tier (0 low, 1 medium, 2 high, the graphics preset of the same name) and
// 1 with the weather, 0 with it switched off at start-up, 2 with the storm towers switched off.
void BM_WeatherGpuFrame(benchmark::State& state) {
    const auto tier = static_cast<std::uint32_t>(state.range(0));
    const bool with_weather = state.range(1) != 0;
    const bool with_towers = state.range(1) == 1;
    std::string why;
    const auto gpu = client::bench::make_lit_gpu(W, H, why);
    if (!gpu) return state.SkipWithError(why.c_str());
    renderer::Renderer& r = *gpu->r;
    renderer::lit::LitRenderer& lit = *gpu->lit;
    const client::visuals::FixedPreset preset = tier == 0   ? client::visuals::FixedPreset::Low
                                                : tier == 2 ? client::visuals::FixedPreset::High
                                                            : client::visuals::FixedPreset::Medium;
    const client::visuals::GraphicsSettings profile = client::visuals::preset_record(preset);

    engine::App app;
    client::bench::add_lit_terrain(app);
    app.add_plugin(client::light::LightPlugin{});
    app.add_plugin(client::light::SkyPlugin{});
    app.insert_resource(client::visuals::InstantSky{});
    if (!with_towers) {
        client::visuals::FeatureSwitches off;
        off.set(with_weather ? client::visuals::Feature::StormTowers : client::visuals::Feature::Weather, false);
        app.insert_resource(off);
    }
    app.insert_resource(weather::rain::rain_quality_row(tier));
    app.insert_resource(weather::far::far_quality_row(tier));
    app.insert_resource(weather::far::FarLight{sun_light()});
    app.add_plugin(weather::WeatherPlugin{});
    // The occlusion map from the light's sky heights, as the game assembles it.
    if (app.world().has_resource<weather::Weather>()) {
        app.insert_resource(weather::occlusion::SkyTops{[](const engine::World& w, std::int32_t cx, std::int32_t cz) {
            const auto* sky = w.get_resource<client::light::SkyLight>();
            if (sky == nullptr) return weather::occlusion::SharedTops{};
            const auto it = sky->columns.find({cx, cz});
            return it == sky->columns.end() ? weather::occlusion::SharedTops{} : it->second;
        }});
    }
    app.add_plugin(client::visuals::VisualsPlugin{profile});
    if (!client::bench::prepare_lit_viewer(app, r, lit, profile, float(W) / float(H), EYE, AT))
        return state.SkipWithError("the app did not prepare");
    app.world().resource_mut<client::visuals::SunAngles>() = {150.0f, 30.0f};
    grass_field(app.world());
    if (with_weather) app.world().resource_mut<game::mirror::WeatherView>().storms.push_back(storms());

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
    // Until the meshes are in, and with the weather the occlusion map and every weather pipeline.
    const auto& pipelines = r.pipelines();
    constexpr std::string_view WEATHER_PIPELINES[] = {weather::rain::RAIN_PIPELINE, weather::rain::RAIN_HALF_PIPELINE,
                                                      weather::rain::RAIN_UPSAMPLE_PIPELINE, weather::far::FAR_PIPELINE,
                                                      weather::far::FAR_COMPOSITE_PIPELINE};
    const auto weather_ready = [&] {
        if (!with_weather) return true;
        const auto& rb = app.world().resource<weather::occlusion::Rebuild>();
        if (rb.builds == 0 || rb.task.valid()) return false;
        for (const std::string_view name : WEATHER_PIPELINES)
            if ((with_towers || !name.starts_with("weather/far")) && pipelines.status(std::string(name)) == renderer::PipelineStatus::NotReady) return false;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool settled = false;
    for (int i = 0; !settled && std::chrono::steady_clock::now() < until; ++i) {
        frame();
        const auto& m = app.world().resource<client::render::ChunkMeshing>();
        settled = i > 4 && m.pending_chunk_meshes() == 0 && m.jobs.empty() && weather_ready();
    }
    if (!settled) return state.SkipWithError("the meshes, the occlusion map or the weather pipelines never came");
    if (with_weather) {
        for (const std::string_view name : WEATHER_PIPELINES)
            if ((with_towers || !name.starts_with("weather/far")) && pipelines.status(std::string(name)) != renderer::PipelineStatus::Ready)
                return state.SkipWithError(("pipeline " + std::string(name) + " failed").c_str());
        const auto& draw = app.world().resource<weather::rain::RainDraw>();
        if (draw.drops + draw.splashes == 0) return state.SkipWithError("no rain at the camera");
        state.counters["drops"] = draw.drops;
        state.counters["splashes"] = draw.splashes;
    }
    if (with_towers) {
        const auto& far = app.world().resource<weather::far::FarTowers>();
        if (far.tower_count == 0) return state.SkipWithError("no far towers");
        state.counters["towers"] = far.tower_count;
        state.counters["shafts"] = far.shaft_count;
    }
    r.set_gpu_timing(true);
    for (int i = 0; i < 3; ++i) frame();
    std::map<std::string, double> span_ms;
    double frame_ms = 0.0;
    std::size_t frames = 0;
    for (auto _ : state) {
        frame();
        for (const auto& [node, ns] : r.gpu_timings()) {
            const double ms = double(ns) * 1e-6;
            frame_ms += ms;
            for (const std::string_view span : SPANS)
                if (node == span) span_ms[node] += ms;
        }
        ++frames;
    }
    // Only spans that ran and were timed are reported.
    for (const auto& [node, sum] : span_ms) state.counters[node + "_ms"] = sum / double(frames);
    state.counters["frame_gpu_ms"] = frame_ms / double(frames);
    if (with_weather && !span_ms.contains("rain")) return state.SkipWithError("the rain pass was never timed");
    if (with_towers && !span_ms.contains("weather_far")) return state.SkipWithError("the far pass was never timed");
    // The last frame as a picture, to look at what was measured.
    if (const char* dir = std::getenv("WEATHER_GPU_BENCH_PNG")) {
        const auto image = renderer::read_target(*gpu->device, gpu->target);
        const std::string name = std::string(dir) + "/weather_gpu_tier" + std::to_string(tier) + (with_towers ? "_weather" : with_weather ? "_rain" : "_dry") + ".png";
        if (!image || !renderer::image::save_png(name, *image)) return state.SkipWithError("the picture was not saved");
    }
    if (!extracted) return state.SkipWithError("the game camera was not extracted");
    if (gpu->failed) state.SkipWithError("render errors");
    gpu->device->destroy_render_target(gpu->target);
}
BENCHMARK(BM_WeatherGpuFrame)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({2, 2})
    ->ArgNames({"tier", "weather"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
