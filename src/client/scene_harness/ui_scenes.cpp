#include "client/scene_harness/ui_scenes.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "client/frontend/key_art.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/frontend/name_dialog.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/servers_screen.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/frontend/status_query.hpp"
#include "client/scene_harness/ui_fixtures.hpp"
#include "client/singleplayer/worlds_panel.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/stages.hpp"
#include "platform/asset_root.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::scene_harness {
namespace {

using engine::App;
using engine::World;

constexpr std::string_view PLAYER_NAME = "player";

using Build = void (*)(World&);

// Runs `build` once, in the first frame with the fonts and the icons.
void on_fonts_ready(App& app, std::string_view name, Build build) {
    app.add_systems(engine::Update, engine::system(std::string(name), [build, done = false](World& w) mutable {
                                        if (done || !w.has_resource<ui::FontsReady>() || !w.has_resource<ui::IconSet>()) return;
                                        done = true;
                                        build(w);
                                    }).in_set(ui::UI_SET));
}

// The menu's key art, read from the asset root at start and shown on every KeyArt node.
void add_key_art(App& app) {
    app.add_systems(engine::Startup, engine::system("client::scenes::ui::load_key_art", frontend::load_key_art));
    app.add_systems(engine::Update, engine::chain(engine::system("client::scenes::ui::show_key_art", frontend::show_key_art),
                                                  engine::system("client::scenes::ui::fit_key_art", frontend::fit_key_art))
                                        .in_set(ui::UI_SET));
}

// The saved worlds and servers the menu counts, and the hints it shows for them.
void insert_menu_data(World& w) {
    auto& list = w.resource_mut<singleplayer::WorldList>();
    list.job.reset();  // a listing of the folder would replace the fixture's rows
    list.rows = fake_worlds(list.folder);
    list.state = 1;
    ++list.generation;
    w.insert_resource(frontend::Servers{fake_servers().entries, 1});
    singleplayer::update_worlds_hint(w);
    frontend::update_servers_hint(w);
}

void add_menu_data(App& app) {
    app.add_plugin(singleplayer::WorldsPanelPlugin{platform::asset_root() / "fixture", false});
    app.world().init_resource<frontend::MenuHints>();
    app.add_systems(engine::Update,
                    engine::system("client::scenes::ui::apply_menu_hints", frontend::apply_menu_hints).in_set(ui::UI_SET));
}

void spawn_fixture_menu(World& w) {
    insert_menu_data(w);
    engine::Commands c = w.commands();
    if (const auto* roots = w.storage<frontend::MenuRoot>())
        for (engine::Entity e : std::vector<engine::Entity>(roots->entities().begin(), roots->entities().end()))
            c.despawn(e);
    frontend::spawn_main_menu(c, w.resource<ui::UiFonts>(), {std::string(PLAYER_NAME), whats_new_fixture()});
}

void menu_fixture(App& app, std::string_view scene) {
    add_menu_data(app);
    add_key_art(app);
    if (scene == "ui-name") {
        frontend::add_name_dialog_plugin(app);
        app.insert_resource(frontend::NamePrompt{});
    }
    on_fonts_ready(app, "client::scenes::ui::spawn_fixture_menu", spawn_fixture_menu);
}

void worlds_fixture(App& app) {
    add_menu_data(app);
    add_key_art(app);
    on_fonts_ready(app, "client::scenes::ui::open_worlds", [](World& w) {
        singleplayer::open_worlds_panel(w);
        insert_menu_data(w);
    });
}

void servers_fixture(App& app) {
    app.add_plugin(frontend::ServersPlugin{});
    add_key_art(app);
    on_fonts_ready(app, "client::scenes::ui::open_servers", [](World& w) {
        const FakeServers fake = fake_servers();
        w.insert_resource(frontend::Servers{fake.entries, 1});
        frontend::open_servers(w);
        // The answers are in before any row would ask: no lookup, no socket.
        w.insert_resource(frontend::from_statuses(fake.rows));
    });
}

void settings_fixture(App& app, bool audio) {
    if (!app.is_added(frontend::SettingsScreenPlugin{}.name())) app.add_plugin(frontend::SettingsScreenPlugin{});
    add_key_art(app);
    on_fonts_ready(app, "client::scenes::ui::open_settings", frontend::open_settings);
    if (audio) {
        app.add_systems(engine::Update,
                        engine::system("client::scenes::ui::settings_audio_page", [done = false](World& w) mutable {
                            if (done || !w.has_resource<frontend::SettingsScreen>()) return;
                            w.each<const frontend::TabButton>([&](engine::Entity e, const frontend::TabButton& t) {
                                if (t.index != 1 || done) return;
                                done = true;
                                w.send(ui_toolkit::Activate{e});
                            });
                        }).before("client::frontend::sync_settings_tabs"));
    }
}

struct Fixture {
    std::string_view scene;
    void (*add)(App&, std::string_view);
};
constexpr Fixture FIXTURES[] = {
    {"ui-menu", menu_fixture},
    {"ui-name", menu_fixture},
    {"ui-worlds", [](App& app, std::string_view) { worlds_fixture(app); }},
    {"ui-servers", [](App& app, std::string_view) { servers_fixture(app); }},
    {"ui-settings", [](App& app, std::string_view) { settings_fixture(app, false); }},
    {"ui-settings-audio", [](App& app, std::string_view) { settings_fixture(app, true); }},
};

}  // namespace

bool has_ui_fixture(std::string_view scene) {
    return std::ranges::any_of(FIXTURES, [&](const Fixture& f) { return f.scene == scene; });
}

void add_ui_fixture(App& app, std::string_view scene) {
    for (const Fixture& f : FIXTURES)
        if (f.scene == scene) f.add(app, scene);
}

}  // namespace client::scene_harness
