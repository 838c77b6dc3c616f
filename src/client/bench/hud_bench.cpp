// One HUD frame with everything shown: every HUD system, the layout and the
// UI draw list, with eight chat lines, the inspect card, the support legend
// and a compass that turns a degree a frame. Fonts come from the asset root
// (TZN_ASSET_ROOT).
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "client/hud/hud_plugin.hpp"
#include "client/hud/markers.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"
#include "platform/asset_root.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/style.hpp"

namespace {

using namespace client;

void show_everything(engine::World& w) {
    const auto now = w.resource<engine::RealTime>().elapsed;
    w.resource_mut<game::mirror::PlayerNames>().players = {{7, "ada"}, {9, "bea"}};
    for (int i = 0; i < 8; ++i)
        w.resource_mut<game::mirror::ChatLog>().lines.push_back({"a line of chat " + std::to_string(i), now, 7});
    w.resource_mut<hud::chat::ChatInput>().text = "typing";  // keeps every line at full alpha
    for (engine::Entity e : w.storage<hud::inspect::Part>()->entities())
        if (*w.get<hud::inspect::Part>(e) == hud::inspect::Part::Card)
            w.insert(e, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Inherited});
    for (engine::Entity e : w.storage<hud::support_view::SupportLegend>()->entities())
        w.insert(e, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Inherited});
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

}  // namespace
