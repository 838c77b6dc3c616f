// One update of the game app with a radius-12 mirror of meshed chunks, the play systems, the
// HUD and the visuals, then the frame's extraction, the HUD's draw list and the CPU submission
// through the lit renderer on the null device. Reports the median and the 99th percentile of
// 600 frames, taken once the chunks are meshed and the HUD is built; beside them the same of
// the main thread's CPU time, and the p99 of each frame's wait (wall time not on the CPU), which
// tells a frame that worked longer from one that a loaded machine kept off the CPU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/play/play_layer.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/ui/fonts.hpp"
#include "client/visuals/plugin.hpp"
#include "engine/default_plugins.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "platform/clock.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/null_device.hpp"
#include "renderer/renderer.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

constexpr int RADIUS = 12;
constexpr int FRAMES = 600;

void fill_mirror(game::mirror::ClientWorld& world) {
    namespace vw = voxel_core::worldgen;
    // One generated chunk per layer, shared by every column as the mirror shares its chunks.
    for (std::int32_t y = -2; y <= 5; ++y) {
        auto g = vw::generate_chunk_with_water(42, vw::WorldgenKind::Flat, {0, y, 0}, false, nullptr);
        const auto chunk = std::make_shared<const voxel_core::Chunk>(std::move(g.chunk));
        for (std::int32_t x = -RADIUS; x <= RADIUS; ++x) {
            for (std::int32_t z = -RADIUS; z <= RADIUS; ++z) world.insert_chunk({x, y, z}, chunk);
        }
    }
}

// The features' draws into the frame, as the window runs them.
void run_extracts(const engine::World& world, renderer::RenderWorld& rw) {
    const auto* hooks = world.get_resource<client::app::RenderHooks>();
    if (hooks == nullptr) return;
    client::app::ExtractContext c{world, rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
    for (const auto& fn : hooks->extract) fn(c);
}

void BM_GameAppUpdate(benchmark::State& state) {
    engine::App app;
    const auto workers = static_cast<std::size_t>(state.range(0));
    const std::chrono::milliseconds pace(state.range(1));
    app.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{workers, 1, 1}});
    client::play::PlayOptions options;
    options.graphics = client::visuals::preset_record(client::visuals::FixedPreset::Medium);
    options.terrain_plugins = client::render::add_terrain_plugins;
    if (auto built = client::play::build_play_layer(app, options); !built) {
        state.SkipWithError(built.error().message.c_str());
        return;
    }
    renderer::NullDevice device;
    renderer::Renderer r{device, renderer::empty_program_loader()};
    if (const auto* hooks = app.world().get_resource<client::app::RenderHooks>())
        for (const auto& setup : hooks->setup) setup(r);
    if (auto ready = app.prepare(); !ready) {
        state.SkipWithError(ready.error().message.c_str());
        return;
    }
    fill_mirror(app.world().resource_mut<game::mirror::ClientWorld>());
    for (const auto& [pos, chunk] : app.world().resource<game::mirror::ClientWorld>().chunks)
        app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, game::mirror::ALL_FACES, pos});
    game::client_net::PredictedPlayer player;
    player.current.pos = {0.5f, 1.0f, 0.5f};
    player.previous = player.current;
    app.world().insert_resource(player);

    renderer::lit::LitRenderer lit{r};
    std::optional<engine::Entity> camera;
    const auto frame = [&] {
        app.update();
        lit.frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            client::visuals::extract_visuals(app.world(), rw, l, 1920, 1080);
            run_extracts(app.world(), rw);
        });
        const ui_toolkit::UiDrawList list = ui_toolkit::build_ui_draw_list(app.world(), camera);
        benchmark::DoNotOptimize(list.batches.size());
    };
    // Until the fonts are in and every chunk is meshed (bounded).
    const auto settled = [&] {
        const auto* meshing = app.world().get_resource<client::render::ChunkMeshing>();
        return app.world().has_resource<client::ui::FontsReady>() && meshing && meshing->dirty.empty() &&
               meshing->jobs.empty() && meshing->pending_chunk_meshes() == 0;
    };
    for (int i = 0; i < 20000 && !settled(); ++i) frame();
    if (!settled()) {
        state.SkipWithError("the chunks were not meshed or the fonts did not load");
        return;
    }
    app.world().query<const client::visuals::ChunkViewer>().each(
        [&](engine::Entity e, const client::visuals::ChunkViewer&) { camera = e; });
    std::vector<double> ms, cpu, wait;
    ms.reserve(FRAMES);
    cpu.reserve(FRAMES);
    wait.reserve(FRAMES);
    for (auto _ : state) {
        ms.clear();
        cpu.clear();
        wait.clear();
        for (int i = 0; i < FRAMES; ++i) {
            // Paced, the 600 frames span seconds of real time, as in play: work the app does once
            // a second or so falls into the percentiles, which a back-to-back run of 0.1 s misses.
            if (pace.count() > 0) std::this_thread::sleep_for(pace);
            const std::int64_t cpu_start = platform::thread_cpu_ns();
            const auto start = std::chrono::steady_clock::now();
            frame();
            const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const double on_cpu = static_cast<double>(platform::thread_cpu_ns() - cpu_start) / 1e6;
            ms.push_back(wall);
            cpu.push_back(on_cpu);
            wait.push_back(std::max(wall - on_cpu, 0.0));
        }
    }
    const auto percentile = [](std::vector<double>& v, int p) {
        std::sort(v.begin(), v.end());
        return v[v.size() * static_cast<std::size_t>(p) / 100];
    };
    state.counters["p50_ms"] = percentile(ms, 50);
    state.counters["p99_ms"] = percentile(ms, 99);
    state.counters["cpu_p50_ms"] = percentile(cpu, 50);
    state.counters["cpu_p99_ms"] = percentile(cpu, 99);
    state.counters["wait_p99_ms"] = percentile(wait, 99);
    state.counters["chunks"] = static_cast<double>(app.world().resource<game::mirror::ClientWorld>().chunks.size());
    state.counters["meshes"] = static_cast<double>(app.world().resource<client::render::ChunkMeshing>().mesh_entities.size());
}
// The arguments: the compute worker count, and the pause between frames in milliseconds.
BENCHMARK(BM_GameAppUpdate)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 16})
    ->ArgNames({"workers", "pace_ms"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
