// One HUD frame with everything shown: every HUD system, the layout and the
// UI draw list, with eight chat lines, the inspect card on a pinned target in
// front of the camera, the support legend, the spring-boots row and a compass
// that turns a degree a frame. Fonts come from the asset root (TZN_ASSET_ROOT).
// Beside it, the 64³ support job, the 32³ probe and the light read-out on one
// thread.
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "client/hud/hud_plugin.hpp"
#include "client/hud/inspect.hpp"
#include "client/hud/inspect_light.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/placement.hpp"
#include "client/hud/support_job.hpp"
#include "client/hud/support_view.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/visuals/scene.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/column_tops.hpp"
#include "game/mirror/cow.hpp"
#include "game/mirror/session.hpp"
#include "platform/asset_root.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/style/style.hpp"
#include "voxel_core/blocks.hpp"

namespace {

using namespace client;

void show_everything(engine::World& w) {
    const auto now = w.resource<engine::RealTime>().elapsed;
    w.resource_mut<game::mirror::PlayerNames>().players = {{7, "ada"}, {9, "bea"}};
    for (int i = 0; i < 8; ++i)
        w.resource_mut<game::mirror::ChatLog>().lines.push_back({"a line of chat " + std::to_string(i), now, 7});
    w.resource_mut<hud::chat::ChatInput>().text = "typing";  // keeps every line at full alpha
    // The card follows a pinned target six blocks ahead of the camera.
    w.resource_mut<hud::inspect::Inspect>().pinned = true;
    w.resource_mut<hud::Target>().hit = hud::Target::Hit{{0, 0, -6}, {0, 0, 1}};
    // The legend shows while the support view is on; the boots row while the charge builds.
    w.resource_mut<hud::support_view::SupportView>().state = hud::support_view::ViewState::Ready;
    game::client_net::PredictedPlayer charging;
    charging.current.grounded = true;
    charging.current.spring_held = true;
    charging.current.spring_charge = 30;
    w.insert_resource(charging);
}

void BM_HudFrame(benchmark::State& state) {
    engine::App app;
    engine::World& w = app.world();
    app.add_plugin(engine::TimePlugin{});
    app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 1}});
    app.add_plugin(shell::UiPlugin{});
    app.add_plugin(hud::HudPlugin{});
    w.insert_resource(ui_toolkit::UiViewport{{1920.0f, 1080.0f}});
    w.insert_resource(ui::FontRoot{platform::asset_root()});
    w.init_resource<ui::Overlays>();
    game::mirror::ClientWorld mirror;
    mirror.insert_chunk({0, 0, -1}, game::mirror::share_value<voxel_core::Chunk>(voxel_core::blocks::STONE));
    w.insert_resource(std::move(mirror));
    client::visuals::CameraVisuals camera;
    camera.projection.aspect = 1920.0f / 1080.0f;
    w.spawn(client::visuals::ChunkViewer{}, client::visuals::Transform{{0.5f, 1.0f, 0.5f}}, camera);
    {
        engine::Commands c = w.commands();
        ui::spawn_hud_root(c, std::nullopt);
        w.apply_commands();
    }
    for (int i = 0; i < 5000 && !w.has_resource<ui::FontsReady>(); ++i) {
        app.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app.update();
    app.update();
    show_everything(w);
    app.update();
    float heading = 0.0f;
    std::size_t instances = 0;
    for (auto _ : state) {
        heading += 1.0f;
        w.resource_mut<hud::ViewHeading>().rotation = glm::angleAxis(glm::radians(-heading), glm::vec3(0, 1, 0));
        app.update();
        const ui_toolkit::UiDrawList list = ui_toolkit::build_ui_draw_list(w);
        instances = list.instances.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["instances"] = static_cast<double>(instances);
    state.counters["fonts_ready"] = w.has_resource<ui::FontsReady>() ? 1.0 : 0.0;
}
BENCHMARK(BM_HudFrame)->Unit(benchmark::kMicrosecond);

// A 64³ cube of loaded chunks over ground at y 9: a tower, a bridge between two of them and
// a floating slab.
struct SupportWorld {
    game::mirror::ClientWorld world;
    game::mirror::ColumnTops tops;
    SupportWorld() {
        const auto air = game::mirror::share_value<voxel_core::Chunk>();
        voxel_core::tops::ColumnHeights heights;
        heights.fill(9);
        for (std::int32_t cx = -1; cx <= 2; ++cx)
            for (std::int32_t cz = -1; cz <= 2; ++cz) {
                tops.insert(cx, cz, heights);
                for (std::int32_t cy = -1; cy <= 2; ++cy) world.insert_chunk({cx, cy, cz}, air);
            }
        std::vector<game::mirror::ChunkEvent> events;
        const auto put = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
            (void)world.set_block({x, y, z}, voxel_core::blocks::STONE, events);
        };
        for (std::int32_t y = 10; y < 40; ++y)
            for (std::int32_t i = 0; i < 4; ++i) {
                put(10 + i, y, 10);
                put(10 + i, y, 40);
            }
        for (std::int32_t z = 10; z <= 40; ++z)
            for (std::int32_t x = 10; x < 14; ++x) put(x, 40, z);
        for (std::int32_t x = 30; x < 50; ++x)
            for (std::int32_t z = 30; z < 50; ++z) put(x, 50, z);
    }
    void gather(hud::support_view::SupportMeshJob& job, std::array<std::int32_t, 3> origin, std::int32_t n) const {
        job.rows.origin = origin;
        hud::support_view::ChunkEntries entries;
        const std::size_t count = hud::support_view::support_view_chunks(origin, n, entries);
        for (std::size_t i = 0; i < count; ++i) hud::support_view::fill_support_rows(job.rows, world, entries[i]);
        (void)hud::support_view::fill_support_tops(job.rows, world, tops, n);
    }
};

// The main thread's gathering of the 64³ cube (all 8 chunks at once).
void BM_SupportGather64(benchmark::State& state) {
    const SupportWorld s;
    auto job = hud::support_view::new_support_job();
    for (auto _ : state) s.gather(*job, {0, 0, 0}, hud::support_view::VIEW_SIDE);
}
BENCHMARK(BM_SupportGather64)->Unit(benchmark::kMicrosecond);

// The view's task: classification, search and mesh of the 64³ cube.
void BM_SupportJob64(benchmark::State& state) {
    const SupportWorld s;
    auto job = hud::support_view::new_support_job();
    s.gather(*job, {0, 0, 0}, hud::support_view::VIEW_SIDE);
    std::size_t faces = 0;
    for (auto _ : state) faces = hud::support_view::build_support_mesh(*job).indices.size() / 6;
    state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_SupportJob64)->Unit(benchmark::kMillisecond);

// The inspect probe's gathering and task on a 32³ cube around a bridge block.
void BM_SupportProbe32(benchmark::State& state) {
    const SupportWorld s;
    auto job = hud::support_view::new_support_job();
    for (auto _ : state) {
        s.gather(*job, {12 - 16, 40 - 16, 25 - 16}, hud::support_view::PROBE_SIDE);
        hud::support_view::mark_support_grid(*job, hud::support_view::PROBE_SIDE);
        benchmark::DoNotOptimize(hud::support_view::support_of(*job, {12, 40, 25}));
    }
}
BENCHMARK(BM_SupportProbe32)->Unit(benchmark::kMicrosecond);

// One light read-out: the 33³ flood from a lantern and a glow crystal near the block.
void BM_InspectLight(benchmark::State& state) {
    SupportWorld s;
    std::vector<game::mirror::ChunkEvent> events;
    (void)s.world.set_block({13, 41, 25}, voxel_core::blocks::LANTERN, events);
    (void)s.world.set_block({20, 41, 25}, voxel_core::blocks::GLOW_CRYSTAL, events);
    hud::inspect::InspectLight light;
    for (auto _ : state) benchmark::DoNotOptimize(hud::inspect::block_light_at(light, s.world, {12, 40, 25}));
}
BENCHMARK(BM_InspectLight)->Unit(benchmark::kMicrosecond);

}  // namespace
