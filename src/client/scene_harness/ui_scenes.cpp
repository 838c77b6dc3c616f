/*
 * Sets up an app so that it shows one named UI scene filled with made-up data. A table pairs each
 * scene name with a function that adds plugins, resources and systems; most of these also hand a
 * callback to on_fonts_ready for work that waits for the fonts, such as spawning nodes. Many
 * scenes start from the HUD or menu set-up and then insert their own resources over it, so the
 * order of the calls inside a fixture decides which data wins. Several small systems then keep
 * running, some acting once and others renewing their data.
 */
#include "client/scene_harness/ui_scenes.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "client/admin/panel.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/frontend/name_dialog.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/servers_screen.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/frontend/status_query.hpp"
#include "client/hud/hotbar.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/palette_state.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/palette/palette.hpp"
#include "client/pause/pause.hpp"
#include "client/players_tab/players_tab.hpp"
#include "client/scene_harness/block_list.hpp"
#include "client/scene_harness/hud_panels.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scene_harness/ui_fixtures.hpp"
#include "client/scene_harness/ui_fixtures_play.hpp"
#include "client/scene_harness/ui_fixtures_front.hpp"
#include "client/singleplayer/worlds_panel.hpp"
#include "client/support_draw/support_overlay.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/panels.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/world_msg.hpp"
#include "platform/asset_root.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::scene_harness {
namespace {

using engine::App;
using engine::World;

constexpr std::string_view PLAYER_NAME = "player";

// The menu's key art, read from the asset root at start and shown on every KeyArt node.
void add_key_art(App& app) {
    app.add_systems(engine::Startup, engine::system("client::scenes::ui::load_key_art", frontend::load_key_art));
    // Chained so that the fitting of a frame works on what the showing has just put in place.
    app.add_systems(engine::Update, engine::chain(engine::system("client::scenes::ui::show_key_art", frontend::show_key_art),
                                                  engine::system("client::scenes::ui::fit_key_art", frontend::fit_key_art))
                                        .in_set(ui::UI_SET));
}

// The saved worlds and servers the menu counts, and the hints it shows for them.
void insert_menu_data(World& w) {
    // Fills both lists before either hint is computed, since the hints are worked out from them.
    // It needs the WorldList resource to exist already, and it can be called again: each call
    // replaces the rows and raises the generation.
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

// Leaves a single menu standing: any menu root already there is despawned before the new one is
// spawned through the same commands. The entity ids are copied to a vector of their own, so the
// loop does not depend on the storage staying unchanged.
void spawn_fixture_menu(World& w) {
    insert_menu_data(w);
    engine::Commands c = w.commands();
    if (const auto* roots = w.storage<frontend::MenuRoot>())
        for (engine::Entity e : std::vector<engine::Entity>(roots->entities().begin(), roots->entities().end()))
            c.despawn(e);
    frontend::spawn_main_menu(c, w.resource<ui::UiFonts>(), {std::string(PLAYER_NAME), whats_new_fixture()});
}

// Shared by four scenes. Only ui-name changes anything here, laying the name dialog over the
// complete menu; the update scenes put their card on top afterwards.
void menu_fixture(App& app, std::string_view scene) {
    add_menu_data(app);
    add_key_art(app);
    app.add_systems(engine::Update,
                    engine::system("client::scenes::ui::fit_side_card", frontend::fit_side_card).in_set(ui::UI_SET));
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
        // Inserted after the panel has opened, so that a folder listing begun by the opening is
        // dropped and the fixture's rows stay.
        insert_menu_data(w);
    });
}

void servers_fixture(App& app) {
    app.add_plugin(frontend::ServersPlugin{});
    add_key_art(app);
    on_fonts_ready(app, "client::scenes::ui::open_servers", [](World& w) {
        // Entries and status rows are taken from one call, so the answers belong to the servers
        // that are listed.
        const FakeServers fake = fake_servers();
        w.insert_resource(frontend::Servers{fake.entries, 1});
        frontend::open_servers(w);
        // The answers are in before any row would ask: no lookup, no socket.
        w.insert_resource(frontend::from_statuses(fake.rows));
    });
}

// Opens the settings screen, on its audio page if asked. The plugin is added only when the app
// does not have it yet.
void settings_fixture(App& app, bool audio) {
    if (!app.is_added(frontend::SettingsScreenPlugin{}.name())) app.add_plugin(frontend::SettingsScreenPlugin{});
    add_key_art(app);
    on_fonts_ready(app, "client::scenes::ui::open_settings", frontend::open_settings);
    if (audio) {
        app.add_systems(engine::Update,
                        engine::system("client::scenes::ui::settings_audio_page", [done = false](World& w) mutable {
                            // Waits, frame after frame, until the screen exists. The flag lives in
                            // the lambda and so survives between frames.
                            if (done || !w.has_resource<frontend::SettingsScreen>()) return;
                            w.each<const frontend::TabButton>([&](engine::Entity e, const frontend::TabButton& t) {
                                // Index 1 is the second tab, audio. The flag is tested again here
                                // because the walk over the buttons cannot be left early; if no
                                // such tab is found it stays false and the next frame tries again.
                                if (t.index != 1 || done) return;
                                done = true;
                                // The page is changed by activating its tab, so the screen's own
                                // handling does the switch. Sent before the tabs are synchronised,
                                // it can take effect in the same frame.
                                w.send(ui_toolkit::Activate{e});
                            });
                        }).before("client::frontend::sync_settings_tabs"));
    }
}

// The HUD's world clock: 07:40 of a 1200 s day.
constexpr float CLOCK_DAY_FRACTION = 23.0f / 72.0f;
// The fraction above gives 23 / 72 x 24 h = 7 h 40 min, which is about 383 s into a day of this
// length.
constexpr float CLOCK_DAY_S = 1200.0f;

// The HUD over the scene with six players, the first nine catalogue items (the third
// selected), the clock held at 07:40 and three chat lines.
void hud_fixture(App& app) {
    // Registers the message type only when it is missing, so that the HUD scenes can be combined
    // with others that need it.
    if (!app.world().has_resource<engine::Messages<game::protocol::world_msg::WorldMsg>>())
        app.add_message<game::protocol::world_msg::WorldMsg>();
    app.add_plugin(hud::HudPlugin{});
    game::mirror::PlayerNames names;
    for (const auto& [id, name] : fake_hud_players()) names.players.push_back({id, std::string(name)});
    app.insert_resource(std::move(names));
    // The last field holds the clock still, so the time shown does not depend on when the capture
    // is taken.
    app.insert_resource(game::mirror::DayClock{0, 0, CLOCK_DAY_FRACTION, CLOCK_DAY_S, true});
    on_fonts_ready(app, "client::scenes::ui::spawn_hud", [](World& w) {
        // After the start-up's restore of the saved slots.
        hud::hotbar::Hotbar bar;
        const auto catalog = hud::hotbar::hotbar_catalog();
        // Takes the items by slot number, so the catalogue must have at least SLOTS entries.
        for (std::size_t i = 0; i < hud::hotbar::SLOTS; ++i) bar.slots[i] = catalog[i].item;
        // Counted from zero, so this is the third tile, the one the reference layout expects to be
        // larger.
        bar.selected = 2;
        // Without a SceneRun the heading is left as it was.
        w.insert_resource(bar);
        // The compass reads the scene camera's heading.
        if (const auto* run = w.get_resource<SceneRun>()) w.resource_mut<hud::ViewHeading>().rotation = run->camera.rotation;
        engine::Commands c = w.commands();
        ui::spawn_hud_root(c, std::nullopt);
    });
    // The lines come back whenever the log is empty, stamped with the time they were posted.
    app.add_systems(engine::Update, engine::system("client::scenes::ui::fake_chat", [](World& w) {
                                        auto& log = w.resource_mut<game::mirror::ChatLog>().lines;
                                        // Refilling only an empty log keeps the lines from piling
                                        // up, one set per frame.
                                        if (!log.empty()) return;
                                        // A fresh time makes the lines count as new; with a fixed
                                        // stamp they would grow older with each refill.
                                        const auto now = w.resource<engine::RealTime>().elapsed;
                                        for (const auto& [from, text] : fake_chat_lines()) log.push_back({std::string(text), now, from});
                                    }).before("client::hud::update_chat_panel"));
}

// The chat opens holding its text once the field has stood a frame: a field's first frame
// copies its own (empty) text into the chat input.
void hud_chat_fixture(App& app) {
    hud_fixture(app);
    app.add_systems(engine::Update, engine::system("client::scenes::ui::open_chat", [frames = 0](World& w) mutable {
                                        // The count rises only in frames where the field exists.
                                        // The first such frame makes it 1 and changes nothing, the
                                        // second makes it 2 and inserts the text, and from then on
                                        // the system returns here, so the text is set once.
                                        if (frames > 1) return;
                                        if (hud::entities_with<hud::chat::ChatInputText>(w).empty()) return;
                                        if (++frames > 1) w.insert_resource(hud::chat::ChatInput{std::string("on my way")});
                                    }));
}

// Builds on the HUD, then narrows the player names from six to one and supplies a local world's
// card. Inserting these before hud_fixture would let the HUD's names win.
void pause_sp_fixture(App& app) {
    hud_fixture(app);
    app.add_plugin(pause::PausePlugin{});
    app.insert_resource(game::mirror::PlayerNames{{{1, "mari"}}});
    app.insert_resource(fixture_world_card("Harbor Town", true));
    app.insert_resource(ui::UiOpenRequest::Pause);
}

// One name for each hotbar slot, in slot order; there must be no fewer than SLOTS of them.
constexpr std::string_view PALETTE_ITEMS[] = {"concrete",    "stone_bricks",   "bricks", "planks", "cobblestone",
                                              "sandstone",   "polished_stone", "ice",    "log"};

void palette_fixture(App& app) {
    hud_fixture(app);
    app.add_plugin(palette::PalettePlugin{});
    // The Building pill chosen: planks and bricks lead its thirteen tiles, two rows of square pictures.
    hud::hotbar::Palette palette;
    palette.category = hud::hotbar::PaletteCategory::Building;
    app.insert_resource(std::move(palette));
    app.insert_resource(ui::UiOpenRequest::Palette);
    // This bar replaces the one from the HUD's own callback, so it has to be set after that.
    on_fonts_ready(app, "client::scenes::ui::palette_hotbar", [](World& w) {
        hud::hotbar::Hotbar bar;
        for (std::size_t i = 0; i < hud::hotbar::SLOTS; ++i) {
            const auto item = hud::hotbar::palette_item(PALETTE_ITEMS[i]);
            // A name the palette does not know ends the run here, before the empty result is
            // dereferenced on the next line.
            if (!item) engine::fatal("a palette block");
            bar.slots[i] = *item;
        }
        bar.selected = 2;
        w.insert_resource(bar);
    });
}

// The admin panel of an authenticated session, shown open once it is built.
void open_admin_panel(App& app) {
    // Prepares the panel and opens it later, from a system, because its nodes do not exist while
    // the app is being set up.
    admin::add_admin_panel_plugin(app);
    if (!app.world().has_resource<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>())
        app.insert_resource(ui_toolkit::ButtonInput<ui_toolkit::MouseButton>{});
    app.insert_resource(game::mirror::AdminSession{true});
    app.add_systems(engine::Update, engine::system("client::scenes::ui::open_admin_panel", [done = false](World& w) mutable {
                                        if (done) return;
                                        for (engine::Entity root : hud::entities_with<admin::AdminPanelNode>(w)) {
                                            // A root still marked Unbuilt is left for a later
                                            // frame, as done is not yet set. Running after the
                                            // build system lets the panel open in the frame in
                                            // which it is finished.
                                            if (w.has<ui::Unbuilt>(root)) return;
                                            done = true;
                                            // Two states have to agree: the node's visibility and
                                            // the open flag of the resource.
                                            hud::set_visibility(w, root, ui_toolkit::Visibility::Inherited);
                                            w.resource_mut<ui::AdminPanel>().open = true;
                                        }
                                    }).after("client::admin::build_admin_panels"));
}

// The clock inserted here replaces the HUD's held one, with the same time and day length but its
// last field false, so it must follow hud_fixture.
void admin_fixture(App& app) {
    hud_fixture(app);
    open_admin_panel(app);
    // The admin panel's clock runs.
    app.insert_resource(game::mirror::DayClock{0, 0, CLOCK_DAY_FRACTION, CLOCK_DAY_S, false});
    app.insert_resource(game::mirror::ServerClock{true, 0.0, 0.0});
}

// The HUD with the support view open over the stress structure, which the world gains as its
// chunks arrive.
void hud_stress_fixture(App& app) {
    hud_fixture(app);
    app.add_plugin(support_draw::SupportOverlayPlugin{});
    app.insert_resource(ui::UiOpenRequest::Support);
    BlockList list;
    StressFixtureBlocks cells;
    // The hint only sizes the reservation. The loop below runs until the generator has no more
    // cells, so a low hint costs a reallocation and loses nothing.
    list.cells.reserve(static_cast<std::size_t>(cells.size_hint().first));
    while (const auto cell = cells.next()) list.cells.push_back({cell->first, cell->second});
    app.insert_resource(std::move(list));
    app.add_systems(engine::Update, engine::system("client::scenes::ui::block_list_system", block_list_system));
}

// The players panel filled to the server's limit: 64 players, the own one marked, the others
// standing along +x at their distances on the own player's floor, each drawn (its transform)
// where the game draws a player, 0.9 blocks above the feet.
void players_fixture(App& app) {
    // Does not go through hud_fixture, so the resources it would have brought, such as the chat
    // log and the names, are supplied here.
    app.add_plugin(players_tab::PlayersTabPlugin{});
    engine::World& w = app.world();
    if (!w.has_resource<game::mirror::ChatLog>()) app.insert_resource(game::mirror::ChatLog{});
    game::mirror::PlayerNames names;
    for (std::uint32_t id = 1; id <= PANEL_PLAYERS; ++id) names.players.push_back({id, fake_player(id).name});
    app.insert_resource(std::move(names));
    // The own player is id 1. The pings and the spawned players start at 2 for that reason, and
    // the panel below is built with the same id.
    app.insert_resource(game::mirror::ServerWelcome{1, {}, 0});
    game::status::ServerStatus status;
    status.name = "Friends build";
    status.max_players = 64;
    app.insert_resource(game::mirror::ServerInfo{status});
    game::mirror::PlayerPingTable pings;
    for (std::uint32_t id = 2; id <= PANEL_PLAYERS; ++id) pings.pings.push_back({id, fake_player(id).ping});
    pings.received = std::chrono::steady_clock::now();
    app.insert_resource(std::move(pings));
    game::client_net::PredictedPlayer own;
    own.current.pos = {0.5f, 4.0f, 0.5f};
    app.insert_resource(own);
    app.add_systems(engine::Startup, engine::system("client::scenes::ui::spawn_panel_players", [](World& world) {
                        for (std::uint32_t id = 2; id <= PANEL_PLAYERS; ++id) {
                            game::protocol::PlayerState state;
                            // The own player stands at x 0.5, so adding 0.5 makes the gap along x
                            // exactly the wanted distance: 12 blocks would put a player at 12.5.
                            // Equal y and z keep the other axes out of it.
                            state.pos = {fake_player(id).distance + 0.5f, 4.0f, 0.5f};
                            world.spawn(game::protocol::PlayerId{id}, state, game::mirror::RemoteBuffer{},
                                        renderer::hierarchy::Transform{{state.pos.x, state.pos.y + 0.9f, state.pos.z}});
                        }
                    }));
    on_fonts_ready(app, "client::scenes::ui::rebuild_players_panel", [](World& world) {
        engine::Commands c = world.commands();
        // Whatever panel is already there goes first, so that the list built from the 64 names is
        // the only one.
        for (engine::Entity e : hud::entities_with<players_tab::PlayersTabNode>(world)) c.despawn(e);
        players_tab::sorted_player_list(c, world.resource<game::mirror::PlayerNames>().players, 1u);
    });
}

// A plain function pointer, which is why the table's lambdas capture nothing and take all they
// need as arguments.
struct Fixture {
    std::string_view scene;
    void (*add)(App&, std::string_view);
};
// Each name may appear once only, because add_ui_fixture runs every row that matches. The ui-kit
// scene has a reference layout but no row here, so is_ui_scene and has_ui_fixture differ for it.
constexpr Fixture FIXTURES[] = {
    {"ui-menu", menu_fixture},
    {"ui-name", menu_fixture},
    {"ui-worlds", [](App& app, std::string_view) { worlds_fixture(app); }},
    {"ui-servers", [](App& app, std::string_view) { servers_fixture(app); }},
    {"ui-settings", [](App& app, std::string_view) { settings_fixture(app, false); }},
    {"ui-settings-audio", [](App& app, std::string_view) { settings_fixture(app, true); }},
    {"ui-hud", [](App& app, std::string_view) { hud_fixture(app); }},
    {"ui-hud-chat", [](App& app, std::string_view) { hud_chat_fixture(app); }},
    {"ui-hud-stress", [](App& app, std::string_view) { hud_stress_fixture(app); }},
    {"ui-pause-sp", [](App& app, std::string_view) { pause_sp_fixture(app); }},
    {"ui-palette", [](App& app, std::string_view) { palette_fixture(app); }},
    {"ui-admin", [](App& app, std::string_view) { admin_fixture(app); }},
    {"ui-players", [](App& app, std::string_view) { players_fixture(app); }},
    {"ui-slowdown", [](App& app, std::string_view) { hud_fixture(app); add_slowdown_notice(app); }},
    {"ui-hud-inspect", [](App& app, std::string_view) { hud_fixture(app); add_inspect_card(app); }},
    {"ui-pause-mp", [](App& app, std::string_view) { hud_fixture(app); add_shared_pause_menu(app); }},
    {"ui-loading", [](App& app, std::string_view) { add_loading_fixture(app); }},
    {"ui-create",
     [](App& app, std::string_view) {
         // The worlds panel is set up first, as the create form opens on top of it.
         worlds_fixture(app);
         add_create_form_fixture(app);
     }},
    {"ui-update",
     [](App& app, std::string_view scene) {
         menu_fixture(app, scene);
         add_update_card_fixture(app, scene);
     }},
    {"ui-update-progress",
     [](App& app, std::string_view scene) {
         menu_fixture(app, scene);
         add_update_card_fixture(app, scene);
     }},
};

}  // namespace

bool has_ui_fixture(std::string_view scene) {
    return std::ranges::any_of(FIXTURES, [&](const Fixture& f) { return f.scene == scene; });
}

// The HUD with the admin panel open, as in ui-admin, except that the world clock stays held at
// 07:40 and no server clock is inserted.
void add_hud_scene_fixture(App& app) {
    hud_fixture(app);
    open_admin_panel(app);
}

// A name without a row adds nothing and reports nothing; has_ui_fixture tells the two cases apart
// beforehand.
void add_ui_fixture(App& app, std::string_view scene) {
    for (const Fixture& f : FIXTURES)
        if (f.scene == scene) f.add(app, scene);
}

}  // namespace client::scene_harness
