// Front-end frames on the null device: every system, the layout, the UI draw
// list and its pass, for the menu with its motion, each settings tab, and a
// server list of 64 rows while its status queries poll (to loopback ports
// where nothing answers). p50 and p99 over 600 frames. Fonts and the key art
// come from the asset root (TZN_ASSET_ROOT).
#include <algorithm>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "client/bench/frame_percentiles.hpp"

#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/servers_screen.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/default_plugins.hpp"
#include "platform/asset_root.hpp"
#include "renderer/null_device.hpp"
#include "renderer/shader_loader.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/draw/ui_pass.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace {

using namespace client;
constexpr int FRAMES = 600;

struct Front {
    engine::App app;
    engine::World& w = app.world();
    renderer::NullDevice device;
    std::unique_ptr<ui_toolkit::UiPass> pass;

    explicit Front(frontend::StartPage start) {
        app.add_plugin(engine::TimePlugin{});
        app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 2}});
        app.add_plugin(shell::UiPlugin{});
        app.add_plugin(shell::FlowPlugin{});
        w.insert_resource(ui_toolkit::UiViewport{{1920.0f, 1080.0f}});
        w.insert_resource(ui::FontRoot{platform::asset_root()});
        w.insert_resource(ui::Motion::Full);
        app.add_plugin(frontend::FrontendPlugin{std::move(start), std::string("alice")});
        if (auto p = ui_toolkit::UiPass::create(device, renderer::empty_program_loader())) pass = std::move(*p);
        for (int i = 0; i < 5000 && !w.has_resource<ui::FontsReady>(); ++i) {
            app.update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 3; ++i) app.update();
    }
    void frame() {
        app.update();
        const ui_toolkit::UiDrawList list = ui_toolkit::build_ui_draw_list(w);
        if (pass) pass->draw(list, *w.resource<ui_toolkit::TextContext>().atlas, w.get_resource<ui_toolkit::UiImages>(), 1920, 1080);
        benchmark::DoNotOptimize(list.instances.size());
    }
    engine::Entity by_id(std::string_view id) {
        if (const auto* s = w.storage<ui::UiId>())
            for (engine::Entity e : s->entities())
                if (w.get<ui::UiId>(e)->text == id) return e;
        return engine::Entity::none();
    }
};

template <typename Before>
void frames(benchmark::State& state, Front& f, Before&& before) {
    client::bench::time_frames(state, FRAMES, [&] { f.frame(); }, before);
    state.counters["fonts_ready"] = f.w.has_resource<ui::FontsReady>() ? 1.0 : 0.0;
}

void BM_MenuFrame(benchmark::State& state) {
    Front f({});
    frames(state, f, [](int) {});
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// The argument is the tab: graphics, audio, controls, gameplay.
void BM_SettingsTabFrame(benchmark::State& state) {
    Front f({std::nullopt, frontend::PAGE_SETTINGS});
    static constexpr const char* TABS[] = {"settings.tab.graphics", "settings.tab.audio", "settings.tab.controls",
                                           "settings.tab.gameplay"};
    f.w.send(ui_toolkit::Activate{f.by_id(TABS[state.range(0)])});
    for (int i = 0; i < 3; ++i) f.frame();
    frames(state, f, [](int) {});
}
BENCHMARK(BM_SettingsTabFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ServerListPolling(benchmark::State& state) {
    Front f({});
    auto& servers = f.w.resource_mut<frontend::Servers>().entries;
    for (int i = 0; i < 64; ++i) servers.push_back({"Server " + std::to_string(i), "127.0.0.1:" + std::to_string(41000 + 2 * i)});
    f.w.send(ui_toolkit::Activate{f.by_id("menu.multiplayer")});
    for (int i = 0; i < 3; ++i) f.frame();
    // A fresh round every 120 frames, so the list keeps polling.
    frames(state, f, [&](int i) {
        if (i % 120 == 0) frontend::restart_status_queries(f.w);
    });
}
BENCHMARK(BM_ServerListPolling)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
