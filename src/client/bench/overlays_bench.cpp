// Frames of the in-game overlays on the null device (every UI system, the layout and the draw
// list): the block palette open with its 48 tiles and detail card while a search is typed and
// the hover moves, and the players tab of 64 players refreshing its rows each frame (the clock
// moves half a second a frame) or every half second of a 60 Hz game. p50 and p99 over 600
// frames. Fonts come from the asset root (TZN_ASSET_ROOT when the build has no assets).
#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "client/bench/frame_percentiles.hpp"

#include "client/hud/hud_plugin.hpp"
#include "client/palette/palette.hpp"
#include "client/pause/pause.hpp"
#include "client/players_tab/players_tab.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/players.hpp"
#include "platform/asset_root.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"

namespace {

using namespace client;
constexpr int FRAMES = 600;

struct Overlays {
    engine::App app;
    engine::World& w = app.world();
    std::shared_ptr<engine::Instant> clock = std::make_shared<engine::Instant>(std::chrono::steady_clock::now());
    ui_toolkit::UiDrawList list;

    Overlays() {
        w.insert_resource(engine::Clock{[c = clock] { return *c; }});
        app.add_plugin(engine::TimePlugin{});
        app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 1}});
        app.add_plugin(shell::UiPlugin{});
        app.add_message<game::protocol::chat::ChatSend>();
        app.add_message<game::protocol::players::TpaRequest>();
        app.add_plugin(hud::HudPlugin{});
        app.add_plugin(pause::PausePlugin{});
        w.insert_resource(ui_toolkit::UiViewport{{1920.0f, 1080.0f}});
        w.insert_resource(ui::FontRoot{platform::asset_root()});
        engine::Commands c = w.commands();
        ui::spawn_hud_root(c, std::nullopt);
        w.apply_commands();
        for (int i = 0; i < 5000 && !w.has_resource<ui::FontsReady>(); ++i) {
            frame(0.001);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        frame(0.01);
        frame(0.01);
    }
    void frame(double seconds) {
        *clock += std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(seconds));
        app.update();
        ui_toolkit::build_ui_draw_list(w, list);  // kept from frame to frame, as the window does
        benchmark::DoNotOptimize(list.instances.size());
    }
};

template <typename Before>
void frames(benchmark::State& state, Overlays& o, double step, Before&& before) {
    client::bench::time_frames(state, FRAMES, [&] { o.frame(step); }, before);
    state.counters["fonts_ready"] = o.w.has_resource<ui::FontsReady>() ? 1.0 : 0.0;
    state.counters["nodes"] = static_cast<double>(o.w.storage<ui_toolkit::Node>()->entities().size());
    state.counters["instances"] = static_cast<double>(o.list.instances.size());
}

void BM_PaletteFrame(benchmark::State& state) {
    Overlays o;
    o.w.resource_mut<ui::Overlays>().kinds = {palette::KIND_PALETTE};
    o.frame(0.01);
    o.frame(0.01);
    const auto tiles = o.w.storage<palette::PaletteTile>()->entities();
    const std::vector<engine::Entity> all(tiles.begin(), tiles.end());
    static constexpr const char* TYPED[] = {"", "s", "st", "sto", "ston", "stone", "ston", "sto", "st", "s"};
    frames(state, o, 1.0 / 60.0, [&](int i) {
        if (i % 6 == 0) {
            const engine::Entity field = o.w.storage<palette::SearchText>()->entities()[0];
            auto& ed = *o.w.get_mut<ui_toolkit::EditableText>(field);
            ed.text = TYPED[(i / 6) % 10];
            ed.layout_dirty = true;
        }
        // The pointer moves over a tile every other frame.
        if (i % 2 == 0) o.w.insert(all[(i / 2) % all.size()], ui_toolkit::Hovered{true});
        else o.w.insert(all[(i / 2) % all.size()], ui_toolkit::Hovered{false});
    });
    state.counters["tiles"] = static_cast<double>(all.size());
}
BENCHMARK(BM_PaletteFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// The step is the clock's move per frame: 0.5 s makes every frame a refresh (the worst case),
// 1/60 s is a 60 Hz game where one frame in thirty refreshes.
void players_tab_frames(benchmark::State& state, double step) {
    Overlays o;
    auto& names = o.w.resource_mut<game::mirror::PlayerNames>().players;
    game::mirror::PlayerPingTable pings;
    for (std::uint32_t id = 1; id <= 64; ++id) {
        names.push_back({id, "player" + std::to_string(id)});
        pings.pings.push_back({id, 20 + id * 4});
    }
    o.w.insert_resource(std::move(pings));
    o.w.insert_resource(game::mirror::ServerWelcome{1, {}, 0});
    o.w.send(ui_toolkit::KeyboardInput{43, SDLK_TAB, true, false, 0});
    o.frame(0.01);
    o.frame(0.01);
    // Every frame the rows refresh: the clock moves half a second and the pings change.
    frames(state, o, step, [&](int i) {
        auto& table = o.w.resource_mut<game::mirror::PlayerPingTable>().pings;
        for (auto& p : table) p.ping = 20 + (p.id * 7 + std::uint32_t(i)) % 300;
    });
    state.counters["rows"] = static_cast<double>(o.w.storage<players_tab::TabRow>()->entities().size());
}

void BM_PlayersTabFrame(benchmark::State& state) { players_tab_frames(state, 0.5); }
BENCHMARK(BM_PlayersTabFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlayersTabFrameAt60Hz(benchmark::State& state) { players_tab_frames(state, 1.0 / 60.0); }
BENCHMARK(BM_PlayersTabFrameAt60Hz)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
