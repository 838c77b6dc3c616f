// Single player: the real server from spawn to its "listening on" line on a new terrain-v5
// world, the worlds listing over 200 worlds, the worlds panel scrolling through them, and one
// frame of the loading progress while a view's worth of chunks waits for water meshes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <thread>

#include <unistd.h>

#include "client/bench/frame_percentiles.hpp"
#include "client/render/water_meshing.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/singleplayer/loading.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/store.hpp"
#include "client/singleplayer/thumbs.hpp"
#include "client/singleplayer/worlds_panel.hpp"
#include "client/ui/fonts.hpp"
#include "engine/default_plugins.hpp"
#include "platform/asset_root.hpp"
#include "platform/paths.hpp"
#include "renderer/null_device.hpp"
#include "renderer/shader_loader.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/draw/ui_pass.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace {

namespace fs = std::filesystem;
using namespace client::singleplayer;
using namespace client;

fs::path bench_dir(std::string_view name) {
    const fs::path p = fs::temp_directory_path() / fmt::format("tzn-sp-bench-{}-{}", name, ::getpid());
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The server of this build tree: bench/ sits beside src/.
fs::path server_program() {
    auto self = platform::executable_path();
    return self ? self->parent_path().parent_path() / "src" / "server" / "server" : fs::path();
}

void BM_StartToReady(benchmark::State& state) {
    const fs::path program = server_program();
    if (!fs::exists(program)) {
        state.SkipWithError("no server program in this build tree");
        return;
    }
    const fs::path root = bench_dir("ready");
    int n = 0;
    for (auto _ : state) {
        auto folder = create_world(root, fmt::format("World {}", n++), 42);
        if (!folder) {
            state.SkipWithError(folder.error().message.c_str());
            break;
        }
        LocalServerLaunch l;
        l.program = program;
        l.folder = *folder;
        l.world_name = "bench";
        l.seed = 42;
        auto server = launch_server_process(l, claim_world_folder(*folder).value_or(WorldClaim{}));
        if (!server) {
            state.SkipWithError(server.error().message.c_str());
            break;
        }
        PollResult r = PollPending{};
        while (std::holds_alternative<PollPending>(r)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            r = poll_local_server(*server, Clock::now());
        }
        const auto ready = std::chrono::duration<double>(Clock::now() - server->started).count();
        state.SetIterationTime(ready);
        if (std::holds_alternative<PollFailed>(r)) {
            state.SkipWithError(std::get<PollFailed>(r).reason.c_str());
            break;
        }
        server->close_stdin();
        for (int i = 0; i < 3000 && !server->poll_exit(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server->reap();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_StartToReady)->UseManualTime()->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// 200 worlds, each with its record, level file, one region file and a picture.
fs::path two_hundred_worlds(std::string_view name, const std::string& picture) {
    const fs::path root = bench_dir(name);
    const std::string region(64 * 1024, 'r');
    for (int i = 0; i < 200; ++i) {
        const fs::path w = root / fmt::format("world-{}", i);
        fs::create_directories(w / "region");
        std::ofstream(w / "client.json") << fmt::format(
            R"({{"created": 1, "format": 1, "last_played": {}, "mode": "creative", "name": "World {}", "play_s": 60, "seed": {}}})",
            1700000000 + i * 37 % 200, i, i);
        std::ofstream(w / "level.json") << fmt::format(R"({{"seed": {}, "worldgen": "terrain-v5"}})", i);
        std::ofstream(w / "region" / "r.0.0.bin") << region;
        std::ofstream(w / "thumb.jpg") << picture;
    }
    return root;
}

void BM_ListWorlds200(benchmark::State& state) {
    const fs::path root = two_hundred_worlds("list", std::string(12 * 1024, 'j'));
    for (auto _ : state) {
        auto rows = list_worlds(root);
        benchmark::DoNotOptimize(rows);
        if (rows.size() != 200) state.SkipWithError("the listing lost worlds");
    }
    fs::remove_all(root);
}
BENCHMARK(BM_ListWorlds200)->Unit(benchmark::kMillisecond);

// Frames of the worlds panel on the null device while its list scrolls a row every 4 frames,
// down and back up, over 200 worlds with real pictures: every system, the layout, the draw
// list and its pass; p50 and p99 over 600 frames.
void BM_WorldsPanelScrolling(benchmark::State& state) {
    renderer::image::Rgba8Image shot{384, 216, std::vector<std::uint8_t>(384 * 216 * 4, 200)};
    const auto jpeg = encode_thumbnail(shot);
    if (!jpeg) return state.SkipWithError("no picture");
    const fs::path root = two_hundred_worlds("panel", std::string(jpeg->begin(), jpeg->end()));
    engine::App app;
    engine::World& w = app.world();
    renderer::NullDevice device;
    app.add_plugin(engine::TimePlugin{});
    app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 2}});
    app.add_plugin(shell::UiPlugin{});
    app.add_plugin(shell::FlowPlugin{});
    w.insert_resource(ui_toolkit::UiViewport{{1920.0f, 1080.0f}});
    w.insert_resource(ui::FontRoot{platform::asset_root()});
    app.add_plugin(WorldsPanelPlugin{root, false});
    std::unique_ptr<ui_toolkit::UiPass> pass;
    if (auto p = ui_toolkit::UiPass::create(device, renderer::empty_program_loader())) pass = std::move(*p);
    for (int i = 0; i < 5000 && !w.has_resource<ui::FontsReady>(); ++i) {
        app.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    open_worlds_panel(w);
    for (int i = 0; i < 5000 && w.resource<WorldList>().state == 0; ++i) {
        app.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto frame = [&] {
        app.update();
        const ui_toolkit::UiDrawList list = ui_toolkit::build_ui_draw_list(w);
        if (pass) pass->draw(list, *w.resource<ui_toolkit::TextContext>().atlas, w.get_resource<ui_toolkit::UiImages>(), 1920, 1080);
        benchmark::DoNotOptimize(list.instances.size());
    };
    // The pictures of the first screenful in, before the timing.
    for (int i = 0; i < 200; ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client::bench::time_frames(state, 600, frame, [&](int i) {
        if (i % 4 == 0) w.send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, i < 300 ? -1.0f : 1.0f}});
    });
    state.counters["slots"] = double(w.resource<WorldsScreen>().slots.size());
    state.counters["fonts_ready"] = w.has_resource<ui::FontsReady>() ? 1.0 : 0.0;
    fs::remove_all(root);
}
BENCHMARK(BM_WorldsPanelScrolling)->Unit(benchmark::kMillisecond)->Iterations(1);

// The columns of a 12-chunk view radius, eight layers each, queued for water meshes, half of them with a mesh
// already, and the full set of running jobs: the loading progress counts them every frame.
void BM_LoadingProgressWaterCount(benchmark::State& state) {
    engine::World w;
    w.insert_resource(LoadProgress{});
    w.insert_resource(FarCoverage{});
    render::WaterMeshing water;
    std::size_t i = 0;
    for (std::int32_t x = -12; x < 12; ++x)
        for (std::int32_t z = -12; z < 12; ++z)
            for (std::int32_t y = -2; y < 6; ++y, ++i) {
                const voxel_core::ChunkPos p{x, y, z};
                water.dirty.insert(p);
                if (i % 2 == 0) water.entities.emplace(p, w.spawn());
            }
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(render::MAX_WATER_JOBS); ++j) {
        const voxel_core::ChunkPos p{j, 7, 0};
        water.jobs.push_back({p, {}});
        water.in_flight.insert(p);
    }
    w.insert_resource(std::move(water));
    UpdateLoadProgress update;
    for (auto _ : state) {
        update(w);
        benchmark::DoNotOptimize(w.resource<LoadProgress>().water_pending);
    }
    state.counters["queued"] = static_cast<double>(i);
}
BENCHMARK(BM_LoadingProgressWaterCount)->Unit(benchmark::kMicrosecond);

}  // namespace
