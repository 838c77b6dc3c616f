// The frame of the flat grass world at 1280 x 720 through the scene harness's offscreen app on
// llvmpipe (EGL surfaceless), looking over the meadow from a player's eye: with foliage out to
// 64 m (foliage:1) and without (foliage:0, the floor), the same world, camera and wind. The time
// is the update's wall time: the offscreen renderer waits each frame for the last frame's GPU
// work, so on llvmpipe it is the GPU's frame. Report only: there is no goal.
#include <benchmark/benchmark.h>

#include "client/bench/scene_world.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/foliage/foliage.hpp"
#include "client/wind/wind.hpp"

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
    client::bench::add_scene_world(*app, row, 0, 6, sh::scene_camera(row, 0), target, W, H);
    app->add_plugin(client::wind::WindPlugin{});
    if (foliage) app->add_plugin(client::foliage::FoliagePlugin{FOLIAGE_M});
    engine::World& w = app->world();
    // With foliage, until every chunk in its radius has its blades too.
    const auto frames_before = client::bench::settle_scene_world(
        *app, [&](engine::World& world) { return !foliage || world.resource<client::foliage::Foliage>().blade_total > 0; });
    if (!frames_before) return state.SkipWithError("the meadow or its blades never came");
    for (int i = 0; i < 10; ++i) app->update();
    for (auto _ : state) app->update();
    state.counters["settle_frames"] = *frames_before;
    if (foliage) {
        const auto& f = w.resource<client::foliage::Foliage>();
        state.counters["blades"] = static_cast<double>(f.blade_total);
        state.counters["foliage_chunks"] = static_cast<double>(f.spawned.size());
    }
}
BENCHMARK(BM_FoliageGpuFrame)->Arg(1)->Arg(0)->ArgName("foliage")->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace
