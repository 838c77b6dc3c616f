#pragma once
// A headless app with the shell's UiPlugin (and optionally FlowPlugin) on a
// clock the test moves by hand.
#include <chrono>
#include <memory>
#include <string_view>

#include "base/tests/waits.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/ui/testing/ui_test_app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "ui_toolkit/input.hpp"
#include "test_paths.hpp"

namespace client::shell::testing {

struct ShellApp {
    engine::App app;
    engine::World& w = app.world();
    std::shared_ptr<engine::Instant> clock = std::make_shared<engine::Instant>(std::chrono::steady_clock::now());

    // A manual clock moves only by advance(); else the steady clock runs.
    explicit ShellApp(std::optional<FlowPlugin> flow = std::nullopt, bool manual_clock = true,
                      glm::vec2 viewport = {1280.0f, 720.0f}) {
        if (manual_clock) w.insert_resource(engine::Clock{[c = clock] { return *c; }});
        app.add_plugin(engine::TimePlugin{});
        app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 2}});
        app.add_plugin(UiPlugin{});
        if (flow) app.add_plugin(*flow);
        w.insert_resource(ui_toolkit::UiViewport{viewport});
        w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(viewport.y, 1.0f, 1.0f)});
        w.insert_resource(ui::FontRoot{ui::testing::real_fonts_present()
                                           ? ui::testing::game_asset_root()
                                           : ui::testing::make_stand_in_root(std::filesystem::path(TZN_TEST_SCRATCH) /
                                                                             "shell-fonts")});
    }

    void advance(double seconds) {
        *clock += std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(seconds));
    }
    void step(double seconds = 0.0) {
        advance(seconds);
        app.update();
    }
    bool settle_fonts() {
        // The fonts load on a worker thread.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (!w.has_resource<ui::FontsReady>() && std::chrono::steady_clock::now() < give_up) {
            app.update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return w.has_resource<ui::FontsReady>();
    }
    engine::Entity by_id(std::string_view id) {
        if (const auto* s = w.storage<ui::UiId>())
            for (engine::Entity e : s->entities())
                if (w.get<ui::UiId>(e)->text == id) return e;
        return engine::Entity::none();
    }
    // One update with Escape just pressed; the release arrives with the next.
    void escape() {
        w.send(ui_toolkit::KeyboardInput{41, 27, true, false, 0});
        app.update();
        w.send(ui_toolkit::KeyboardInput{41, 27, false, false, 0});
    }
};

}  // namespace client::shell::testing
