// The worlds panel driven through its buttons and fields: create-and-play starts the real
// server on the new world with the seed of its text; rename; delete; a refused delete.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "base/hash.hpp"
#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/quit_marker.hpp"
#include "client/app/window.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/shell/screen_registry.hpp"
#include "client/shell/settings_store.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/plugin.hpp"
#include "client/singleplayer/quit.hpp"
#include "client/singleplayer/start.hpp"
#include "client/singleplayer/thumb_cache.hpp"
#include "client/singleplayer/thumbs.hpp"
#include "client/singleplayer/worlds_panel.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "test_paths.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client_singleplayer_panel_test {

namespace {

namespace fs = std::filesystem;
using namespace client::singleplayer;
using namespace std::chrono_literals;

struct Panel {
    fs::path worlds;
    std::unique_ptr<client::shell::testing::ShellApp> t;

    // With `manual_clock` the UI's time stands still between frames, so a fade is still there to
    // be read however slowly the frames come.
    explicit Panel(std::string_view name, bool open_at_start = false, bool manual_clock = false,
                   glm::vec2 viewport = {1280.0f, 720.0f}) {
        worlds = test_scratch::own_folder(TZN_TEST_SCRATCH, "sp-panel-" + std::string(name)) / "worlds";
        fs::remove_all(worlds.parent_path());
        fs::create_directories(worlds);
        client::shell::LaunchOptions launch;
        launch.program = fs::path(TZN_SERVER_BIN);  // its folder holds the real "server"
        t = std::make_unique<client::shell::testing::ShellApp>(client::shell::FlowPlugin{launch}, manual_clock, viewport);
        t->app.add_plugin(LocalServerPlugin{});
        t->app.add_plugin(WorldsPanelPlugin{worlds, open_at_start});
    }
    ~Panel() { fs::remove_all(worlds.parent_path()); }

    void frames(int n = 3) {
        for (int i = 0; i < n; ++i) {
            t->step();
            std::this_thread::sleep_for(5ms);
        }
    }
    // A stand-in for the world server: a shell running `script`, logging beside the worlds.
    std::optional<LocalServer> stand_in_server(const char* script) const {
        auto server = spawn_piped_child("/bin/sh", {"-c", script}, {}, worlds / "server.log", {});
        EXPECT_TRUE(server) << (server ? "" : server.error().message);
        if (!server) return std::nullopt;
        server->folder = worlds;
        return std::move(*server);
    }
    // Worlds started from here run a stand-in server beside a stand-in client: it takes its
    // arguments and its stdin and never says it listens, so the flow, which has no networking in
    // this app, never goes on to connect (the real server is listening within some 30 ms, inside
    // a key's frames, and the connect would find no channels).
    void quiet_server() {
        const fs::path bin = worlds.parent_path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "server") << "#!/bin/sh\ncat >/dev/null\n";
        fs::permissions(bin / "server", fs::perms::owner_all);
        t->w.resource_mut<client::shell::LaunchOptions>().program = bin / "client";
    }
    // Until the listing in flight has arrived.
    void listed() {
        for (int i = 0; i < 400 && t->w.resource<WorldList>().job; ++i) frames(1);
        frames();
    }
    void press(std::string_view id) {
        const engine::Entity e = t->by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        t->w.send(ui_toolkit::Activate{e});
        frames();
    }
    // A key pressed for a frame and let go, as the window sends it.
    void key(std::int32_t code) {
        t->w.send(ui_toolkit::KeyboardInput{0, code, true, false, 0});
        frames(1);
        t->w.send(ui_toolkit::KeyboardInput{0, code, false, false, 0});
        frames();
    }
    void type(std::string_view id, std::string text) {
        const engine::Entity field = t->by_id(id);
        ASSERT_FALSE(field.is_none()) << id;
        // As typed: the caret after the text.
        for (engine::Entity c : t->w.children(field))
            if (auto* ed = t->w.get_mut<ui_toolkit::EditableText>(c)) {
                ed->text = text;
                const auto end = static_cast<std::uint32_t>(text.size());
                ed->selection = {end, end};
            }
    }
    bool shows(std::string_view text) {
        if (const auto* s = t->w.storage<ui_toolkit::Text>())
            for (engine::Entity e : s->entities())
                if (t->w.get<ui_toolkit::Text>(e)->text.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const WorldSummary& w : t->w.resource<WorldList>().rows) out.push_back(w.name);
        return out;
    }
};

TEST(WorldsPanel, CreateAndPlayStartsTheServerWithTheSeedOfTheText) {
    Panel p("create");
    p.quiet_server();
    ASSERT_TRUE(p.t->settle_fonts());
    ASSERT_TRUE(client::shell::open_screen(p.t->w, WORLDS_SCREEN));
    p.listed();
    // An empty folder opens straight into the form.
    ASSERT_TRUE(p.t->w.resource<WorldsScreen>().create);
    p.type("create.name", "My World!");
    p.type("create.seed", "hello");
    p.press("create.play");
    const fs::path world = p.worlds / "my-world";
    const auto record = base::json::read_json_file(world / "client.json");
    ASSERT_TRUE(record) << record.error().message;
    const std::uint64_t seed = base::fnv1a64(std::string_view("hello"));
    EXPECT_EQ(record->find("seed")->as_u64(), seed);
    EXPECT_EQ(*record->find("name")->as_string(), "My World!");
    auto* server = p.t->w.get_resource_mut<LocalServer>();
    ASSERT_NE(server, nullptr);
    const std::string cmdline = platform::read_file(fmt::format("/proc/{}/cmdline", server->child.pid()), 1 << 16).value_or("");
    EXPECT_NE(cmdline.find(std::string("--worldgen\0terrain-v5\0--seed\0", 29) + std::to_string(seed) + '\0'), std::string::npos);
    EXPECT_EQ(p.t->w.resource<engine::State<client::shell::Screen>>().current, client::shell::Screen::Loading);
    // A second start while this one runs does nothing.
    const int pid = server->child.pid();
    play_world(p.t->w, world);
    EXPECT_EQ(p.t->w.resource<LocalServer>().child.pid(), pid);
    p.t->w.resource_mut<LocalServer>().close_stdin();
    for (int i = 0; i < 600 && !p.t->w.resource_mut<LocalServer>().poll_exit(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(p.t->w.resource_mut<LocalServer>().poll_exit());
}

// The main menu over the panel, as the game has them: its Singleplayer entry counts the worlds
// and opens the panel in the menu's place; Back and Escape bring the menu again.
// The main menu beside the panel, as the game assembles them.
void add_menu(Panel& p, client::frontend::StartPage start = {}) {
    p.t->w.insert_resource(client::shell::SettingsFile{p.worlds.parent_path() / "settings.json", false});
    p.t->w.insert_resource(client::frontend::KeyArtImage{client::ui::testing::game_asset_root() / client::frontend::KEY_ART_FILE,
                                                         std::nullopt, std::nullopt, 0, 0});
    p.t->app.add_plugin(client::frontend::FrontendPlugin{std::move(start), std::string("bob")});
}

bool menu_up(Panel& p) {
    const auto* roots = p.t->w.storage<client::frontend::MenuRoot>();
    return roots && !roots->entities().empty();
}

TEST(WorldsPanel, TheMenusSingleplayerEntryOpensItAndBackAndEscapeBringTheMenuAgain) {
    Panel p("menu");
    for (const auto& [folder, name] : {std::pair{"a", "Alpha"}, std::pair{"b", "Beta"}}) {
        fs::create_directories(p.worlds / folder);
        std::ofstream(p.worlds / folder / "client.json") << fmt::format(R"({{"name": "{}"}})", name);
    }
    add_menu(p);
    ASSERT_TRUE(p.t->settle_fonts());
    p.listed();
    const auto hint = [&] {
        const auto kids = p.t->w.children(p.t->by_id("menu.singleplayer"));
        const auto* text = kids.size() >= 2 ? p.t->w.get<ui_toolkit::Text>(kids[1]) : nullptr;
        return text ? text->text : std::string("<none>");
    };
    ASSERT_TRUE(menu_up(p));
    std::vector<std::string> entries;
    for (const engine::Entity e : p.t->w.children(p.t->by_id("menu.nav")))
        if (const auto* id = p.t->w.get<client::ui::UiId>(e)) entries.push_back(id->text);
    EXPECT_EQ(entries, (std::vector<std::string>{"menu.singleplayer", "menu.multiplayer", "menu.challenges", "menu.settings",
                                                 "menu.quit"}));
    EXPECT_EQ(hint(), "2 worlds");

    for (const bool by_escape : {false, true}) {
        SCOPED_TRACE(by_escape ? "Escape" : "Back");
        p.press("menu.singleplayer");
        p.listed();
        ASSERT_TRUE(p.t->w.has_resource<WorldsScreen>());
        EXPECT_FALSE(menu_up(p));
        EXPECT_EQ(p.names(), (std::vector<std::string>{"Alpha", "Beta"}));
        EXPECT_FALSE(p.t->by_id("worlds.play").is_none());
        if (by_escape) p.t->escape();
        else p.press("worlds.back");
        p.frames();
        EXPECT_FALSE(p.t->w.has_resource<WorldsScreen>());
        ASSERT_TRUE(menu_up(p));
        EXPECT_EQ(hint(), "2 worlds");
    }
}

// --page worlds (the page a save and quit reopens): the panel stands in the menu's place.
TEST(WorldsPanel, TheWorldsStartPageOpensThePanelInTheMenusPlace) {
    Panel p("start-page", true);
    add_menu(p, {std::nullopt, client::frontend::PAGE_WORLDS});
    ASSERT_TRUE(p.t->settle_fonts());
    for (int i = 0; i < 400 && (!p.t->w.has_resource<WorldsScreen>() || menu_up(p)); ++i) p.frames(1);
    EXPECT_TRUE(p.t->w.has_resource<WorldsScreen>()) << "awaited the worlds panel";
    EXPECT_FALSE(menu_up(p));
}

// Alpha, Beta and Gamma, played last in that order.
void add_three_worlds(const Panel& p) {
    for (const auto& [folder, name, played] : {std::tuple{"a", "Alpha", 300}, std::tuple{"b", "Beta", 200}, std::tuple{"c", "Gamma", 100}}) {
        fs::create_directories(p.worlds / folder);
        std::ofstream(p.worlds / folder / "client.json") << fmt::format(R"({{"name": "{}", "last_played": {}}})", name, played);
    }
}

// Alpha, Beta and Gamma, listed on the open worlds panel; false when the fonts never settled.
[[nodiscard]] bool open_on_three_worlds(Panel& p) {
    add_three_worlds(p);
    if (!p.t->settle_fonts()) return false;
    open_worlds_panel(p.t->w);
    p.listed();
    return true;
}

// A slow frame can carry two presses of one button (a double click, Enter struck twice):
// Singleplayer builds one panel, and Back brings one menu.
TEST(WorldsPanel, TwoPressesOfSingleplayerOrBackInOneFrameActOnce) {
    Panel p("menu-twice");
    add_three_worlds(p);
    add_menu(p);
    ASSERT_TRUE(p.t->settle_fonts());
    p.listed();
    const auto count = [&]<typename Marker>(Marker) {
        const auto* s = p.t->w.storage<Marker>();
        return s ? s->entities().size() : 0u;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (const auto id : {"menu.singleplayer", "worlds.back"}) {
            const engine::Entity e = p.t->by_id(id);
            ASSERT_FALSE(e.is_none()) << id;
            p.t->w.send(ui_toolkit::Activate{e});
            p.t->w.send(ui_toolkit::Activate{e});
            // Long enough for a closed screen's fade to end and its nodes to go.
            for (int i = 0; i < 4; ++i) p.t->step(0.5);
            p.listed();
            EXPECT_EQ(count(WorldsRoot{}), id == std::string_view("worlds.back") ? 0u : 1u) << id;
            EXPECT_EQ(count(client::frontend::MenuRoot{}), id == std::string_view("worlds.back") ? 1u : 0u) << id;
        }
    }
}

// The longest name a world may have, one word that cannot wrap, neither widens the detail card
// over the list nor pushes it out of the window: the list keeps its 900 px (600 in this
// 1280 x 720 window) and the card the rest, as with a short name.
TEST(WorldsPanel, ALongNameKeepsTheListAndTheCardTheirWidths) {
    Panel p("wide");
    const std::string wide(32, 'W');
    for (const auto& [folder, name, played] : {std::tuple{"a", std::string("Alpha"), 200}, std::tuple{"w", wide, 300}}) {
        fs::create_directories(p.worlds / folder);
        std::ofstream(p.worlds / folder / "client.json") << fmt::format(R"({{"name": "{}", "last_played": {}}})", name, played);
    }
    ASSERT_TRUE(p.t->settle_fonts());
    open_worlds_panel(p.t->w);
    p.listed();
    ASSERT_EQ(p.names(), (std::vector<std::string>{wide, "Alpha"}));
    EXPECT_EQ(p.t->w.resource<WorldsScreen>().selected, 0u);
    p.frames();
    EXPECT_TRUE(p.shows(wide));
    // Left and right edges, in window pixels.
    const auto edges = [&](std::string_view id) {
        const engine::Entity e = p.t->by_id(id);
        const auto* n = e.is_none() ? nullptr : p.t->w.get<ui_toolkit::ComputedNode>(e);
        const auto* at = e.is_none() ? nullptr : p.t->w.get<ui_toolkit::UiGlobalTransform>(e);
        return n && at ? glm::vec2{at->translation.x - n->size.x / 2, at->translation.x + n->size.x / 2} : glm::vec2{-1.0f};
    };
    const glm::vec2 list = edges("worlds.glass"), card = edges("worlds.panel");
    EXPECT_NEAR(list.x, 64.0f, 0.5f);
    EXPECT_NEAR(list.y, 664.0f, 0.5f);
    EXPECT_NEAR(card.x, 685.33f, 0.5f);
    EXPECT_NEAR(card.y, 1216.0f, 0.5f);
    // In its row the name is cut inside the row's padding and border (as wide as the picture's
    // inset on the left), not at the list's edge.
    const WorldsScreen& s = p.t->w.resource<WorldsScreen>();
    const auto row = client::ui::node_screen_rect(p.t->w, s.slots[0].button);
    const auto picture = client::ui::node_screen_rect(p.t->w, s.slots[0].picture);
    const auto name = client::ui::node_screen_rect(p.t->w, s.slots[0].name);
    ASSERT_TRUE(row && picture && name);
    EXPECT_LE(name->max.x, row->max.x - (picture->min.x - row->min.x) + 0.5f);
}

// In a list narrowed to its picture (a 5:4 or 4:3 window at the largest interface scale) a row's
// name and lines keep one line each, cut at the row's edge, rather than wrapping word by word down
// over the rows below; at 16:9 they are whole.
TEST(WorldsPanel, ARowsNameAndLinesAreCutNotWrappedInANarrowList) {
    const struct {
        glm::vec2 viewport;
        float user;
    } cases[] = {{{1280, 1024}, 1.5f}, {{1024, 768}, 1.5f}, {{1920, 1080}, 1.0f}};
    for (const auto& k : cases) {
        const std::string at = std::to_string(int(k.viewport.x)) + "x" + std::to_string(int(k.viewport.y)) + " at " +
                               std::to_string(int(k.user * 100)) + " %";
        Panel p("narrow-" + std::to_string(int(k.viewport.x)), false, false, k.viewport);
        p.t->w.insert_resource(ui_toolkit::UiScale{client::ui::fit_scale(k.viewport.y, 1.0f, k.user)});
        for (const char* folder : {"a", "b"}) {
            fs::create_directories(p.worlds / folder);
            std::ofstream(p.worlds / folder / "client.json")
                << R"({"name": "Emberfall Lowlands Expedition", "last_played": 200, "play_s": 98765, "seed": 4242424242})";
        }
        ASSERT_TRUE(p.t->settle_fonts());
        open_worlds_panel(p.t->w);
        p.listed();
        const WorldsScreen& s = p.t->w.resource<WorldsScreen>();
        ASSERT_GE(s.slots.size(), 2u) << at;
        const auto row = client::ui::node_screen_rect(p.t->w, s.slots[0].button);
        ASSERT_TRUE(row) << at;
        for (const engine::Entity text : {s.slots[0].name, s.slots[0].subtitle, s.slots[0].time}) {
            const auto* info = p.t->w.get<ui_toolkit::TextLayoutInfo>(text);
            const auto* font = p.t->w.get<ui_toolkit::TextFont>(text);
            const auto box = client::ui::node_screen_rect(p.t->w, text);
            ASSERT_TRUE(info && font && box) << at;
            const std::string what = "\"" + p.t->w.get<ui_toolkit::Text>(text)->text + "\" at " + at;
            // One line of the row's 1.3 line height, in layout units.
            EXPECT_LE(info->size.y, 1.3f * font->size.pixels() + 1.0f) << what;
            EXPECT_LE(box->max.y, row->max.y + 0.5f) << what;
            if (k.user == 1.0f) {
                EXPECT_LE(box->max.x, row->max.x + 0.5f) << what;
            }
        }
    }
}

// In a small window the detail card keeps the width of its buttons, and the create form, taller
// than the card, scrolls to its buttons: each is inside the card and the window and takes a press.
// The picture gives way to them: the world's name and both lines under it stay whole in every
// window the client opens by itself.
TEST(WorldsPanel, TheButtonsOfTheDetailAndTheFormAreWithinReachInSmallWindows) {
    for (glm::vec2 vp : {glm::vec2(480, 270), glm::vec2(640, 360), glm::vec2(1024, 768), glm::vec2(1280, 720)}) {
        const std::string at = std::to_string(int(vp.x)) + "x" + std::to_string(int(vp.y));
        Panel p("small-" + at, false, false, vp);
        fs::create_directories(p.worlds / "a");
        std::ofstream(p.worlds / "a" / "client.json") << R"({"name": "Harbor Town", "last_played": 200, "seed": 42})";
        ASSERT_TRUE(p.t->settle_fonts());
        open_worlds_panel(p.t->w);
        p.listed();
        const auto reachable = [&](std::string_view card_id, std::string_view id) {
            const auto card = client::ui::node_screen_rect(p.t->w, p.t->by_id(card_id));
            const auto r = client::ui::node_screen_rect(p.t->w, p.t->by_id(id));
            ASSERT_TRUE(card && r) << id << " at " << at;
            EXPECT_GT(r->max.x - r->min.x, 20.0f) << id << " at " << at;
            EXPECT_GE(r->min.x, std::max(card->min.x, 0.0f) - 0.5f) << id << " at " << at;
            EXPECT_GE(r->min.y, std::max(card->min.y, 0.0f) - 0.5f) << id << " at " << at;
            EXPECT_LE(r->max.x, std::min(card->max.x, vp.x) + 0.5f) << id << " at " << at;
            EXPECT_LE(r->max.y, std::min(card->max.y, vp.y) + 0.5f) << id << " at " << at;
            // Its label whole inside the card too, not cut at its edge.
            for (engine::Entity kid : p.t->w.children(p.t->by_id(id))) {
                const auto* cn = p.t->w.get<ui_toolkit::ComputedNode>(kid);
                const auto* gt = p.t->w.get<ui_toolkit::UiGlobalTransform>(kid);
                const auto* info = p.t->w.get<ui_toolkit::TextLayoutInfo>(kid);
                if (!cn || !gt || !info) continue;
                const float right = gt->translation.x - cn->size.x / 2.0f + info->size.x / cn->inverse_scale_factor;
                EXPECT_LE(right, card->max.x + 0.5f) << id << "'s label at " << at;
            }
            const auto hits = ui_toolkit::pick(p.t->w, (r->min + r->max) / 2.0f);
            engine::Entity pressed = engine::Entity::none();
            for (engine::Entity a = hits.empty() ? engine::Entity::none() : hits.front(); !a.is_none(); a = p.t->w.parent(a))
                if (p.t->w.has<ui_toolkit::Button>(a)) {
                    pressed = a;
                    break;
                }
            EXPECT_EQ(pressed, p.t->by_id(id)) << id << " at " << at;
        };
        for (std::string_view id : {"worlds.play", "worlds.edit", "worlds.delete", "worlds.create"}) reachable("worlds.panel", id);
        const auto box = [&](engine::Entity e) {
            const auto* cn = p.t->w.get<ui_toolkit::ComputedNode>(e);
            const auto* gt = p.t->w.get<ui_toolkit::UiGlobalTransform>(e);
            return cn && gt ? client::ui::NodeRect{gt->translation - cn->size / 2.0f, gt->translation + cn->size / 2.0f}
                            : client::ui::NodeRect{};
        };
        const engine::Entity about = p.t->by_id("worlds.about");
        ASSERT_FALSE(about.is_none()) << at;
        std::size_t lines = 0;
        for (engine::Entity kid : p.t->w.children(about)) {
            if (vp.y < float(client::app::WINDOW_SIDE_MIN)) break;
            const auto* info = p.t->w.get<ui_toolkit::TextLayoutInfo>(kid);
            if (!info) continue;
            ++lines;
            const float height = info->size.y / p.t->w.get<ui_toolkit::ComputedNode>(kid)->inverse_scale_factor;
            EXPECT_GT(height, 1.0f) << "line " << lines << " at " << at;
            EXPECT_LE(box(kid).min.y + height, box(about).max.y + 0.5f) << "line " << lines << " cut at " << at;
        }
        EXPECT_EQ(lines, vp.y < float(client::app::WINDOW_SIDE_MIN) ? 0u : 3u) << at;
        p.press("worlds.create");
        const engine::Entity form = p.t->by_id("create.form");
        ASSERT_FALSE(form.is_none()) << at;
        ASSERT_TRUE(p.t->w.has<ui_toolkit::ScrollPosition>(form)) << at;
        p.t->w.insert(form, ui_toolkit::ScrollPosition{{0.0f, 1e6f}});
        p.frames();
        for (std::string_view id : {"create.play", "create.cancel"}) reachable("worlds.panel", id);
    }
}

// The create form in 4:3, 5:4 and 16:9 windows at the interface scales the settings offer: the
// seed field keeps its dice whole inside it beside a seed as typed, a word with the number it
// stands for, or the empty field's hint. A word too long for the room left beside the number
// and the dice stays on one line and scrolls within that room: its glyphs are cut at the
// number's edge and the caret after it stays in view.
TEST(WorldsPanel, TheSeedsDiceStaysInsideItsFieldAtLargeScales) {
    const struct {
        glm::vec2 viewport;
        float user;
    } cases[] = {{{1024, 768}, 1.5f},  {{1280, 1024}, 1.5f}, {{1280, 720}, 1.5f},
                 {{1024, 768}, 1.25f}, {{1280, 1024}, 1.25f}, {{1280, 720}, 1.25f}, {{1920, 1080}, 1.0f}};
    for (const auto& k : cases) {
        const std::string at = std::to_string(int(k.viewport.x)) + "x" + std::to_string(int(k.viewport.y)) + " at " +
                               std::to_string(int(k.user * 100)) + " %";
        Panel p("dice-" + std::to_string(int(k.viewport.x)) + "-" + std::to_string(int(k.user * 100)), false, false, k.viewport);
        p.t->w.insert_resource(ui_toolkit::UiScale{client::ui::fit_scale(k.viewport.y, 1.0f, k.user)});
        fs::create_directories(p.worlds / "a");
        std::ofstream(p.worlds / "a" / "client.json") << R"({"name": "Harbor Town", "last_played": 200, "seed": 42})";
        ASSERT_TRUE(p.t->settle_fonts());
        open_worlds_panel(p.t->w);
        p.listed();
        p.press("worlds.create");
        // As laid out, whether or not the field's clip hides it.
        const auto laid = [&](engine::Entity e) -> std::optional<client::ui::NodeRect> {
            const auto* cn = p.t->w.get<ui_toolkit::ComputedNode>(e);
            const auto* gt = p.t->w.get<ui_toolkit::UiGlobalTransform>(e);
            if (!cn || !gt) return std::nullopt;
            return client::ui::NodeRect{gt->translation - cn->size / 2.0f, gt->translation + cn->size / 2.0f};
        };
        const engine::Entity frame = p.t->by_id("create.seed");
        ASSERT_FALSE(frame.is_none()) << at;
        engine::Entity input = engine::Entity::none();
        for (engine::Entity c : p.t->w.children(frame))
            if (p.t->w.has<ui_toolkit::EditableText>(c)) input = c;
        const engine::Entity values = p.t->w.parent(p.t->by_id("create.seed.dice"));  // the number and the dice
        ASSERT_FALSE(input.is_none() || values.is_none()) << at;
        p.t->w.resource_mut<ui_toolkit::InputFocus>().entity = input;
        for (const char* seed : {"18446744073709551615", "", "hello", "my island world",
                                 "a long walk along the northern ridge to the lighthouse at dawn"}) {
            p.type("create.seed", seed);
            p.frames();
            const std::string what = fmt::format("\"{}\" at {}", seed, at);
            const auto field = laid(frame);
            const auto dice = laid(p.t->by_id("create.seed.dice"));
            ASSERT_TRUE(field && dice) << what;
            EXPECT_NEAR(dice->max.x - dice->min.x, dice->max.y - dice->min.y, 0.5f) << what;
            EXPECT_GE(dice->min.x, field->min.x - 0.5f) << what;
            EXPECT_LE(dice->max.x, field->max.x + 0.5f) << what;
            const auto room = laid(input);
            const auto number = laid(values);
            const auto* info = p.t->w.get<ui_toolkit::TextLayoutInfo>(input);
            const auto* clip = p.t->w.get<ui_toolkit::CalculatedClip>(input);
            const auto* ed = p.t->w.get<ui_toolkit::EditableText>(input);
            ASSERT_TRUE(room && number && info && clip && ed) << what;
            EXPECT_LE(room->max.x, number->min.x + 0.5f) << what;
            EXPECT_EQ(info->layout.lines.size(), 1u) << what;
            // What is drawn of the text ends before the number; the caret is drawn whole, in the room.
            const float scale = 1.0f / p.t->w.get<ui_toolkit::ComputedNode>(input)->inverse_scale_factor;
            const float drawn = std::min(clip->max.x, room->min.x + (info->layout.size.x - ed->scroll_x) * scale);
            EXPECT_LE(drawn, number->min.x + 0.5f) << what;
            const float caret = room->min.x + (info->layout.caret_x(ed->selection.focus) - ed->scroll_x) * scale;
            EXPECT_GE(caret, clip->min.x - 0.5f) << what;
            EXPECT_LE(caret + std::max(1.0f, scale), clip->max.x + 0.5f) << what;
            EXPECT_LE(caret, number->min.x + 0.5f) << what;
        }
    }
}

TEST(WorldsPanel, RenameDeleteAndARefusedDeleteThatBringsTheRowBack) {
    Panel p("edit");
    ASSERT_TRUE(open_on_three_worlds(p));
    ASSERT_EQ(p.names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(p.t->w.resource<WorldsScreen>().selected, 0u);

    p.press("worlds.edit");
    // The card reads title, text, the field, then the row of its buttons.
    const engine::Entity card = p.t->by_id("rename.dialog");
    ASSERT_FALSE(card.is_none());
    const auto parts = p.t->w.children(card);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[2], p.t->by_id("rename.field"));
    EXPECT_EQ(p.t->w.parent(p.t->by_id("rename.save")), parts[3]);
    EXPECT_TRUE(p.shows("1 to 32 characters, any script."));
    p.type("rename.field", "Alpha Prime");
    p.press("rename.save");
    EXPECT_EQ(*base::json::read_json_file(p.worlds / "a" / "client.json")->find("name")->as_string(), "Alpha Prime");
    EXPECT_EQ(p.names()[0], "Alpha Prime");
    EXPECT_TRUE(p.t->by_id("rename.dialog").is_none());

    // Deleting the selected world removes its folder and selects the row that took its place.
    p.press("worlds.delete");
    EXPECT_TRUE(p.shows("\"Alpha Prime\" and all that is built in it are deleted for good."));
    p.press("delete.ok");
    for (int i = 0; i < 200 && fs::exists(p.worlds / "a"); ++i) p.frames(1);
    EXPECT_FALSE(fs::exists(p.worlds / "a"));
    EXPECT_EQ(p.names(), (std::vector<std::string>{"Beta", "Gamma"}));
    EXPECT_EQ(p.t->w.resource<WorldsScreen>().selected_folder, p.worlds / "b");

    // Beta's folder turns into a link behind the panel's back: the guard refuses, a toast says
    // so, and a fresh listing brings the world back under its real folder.
    fs::rename(p.worlds / "b", p.worlds / "b-moved");
    fs::create_directory_symlink(p.worlds / "b-moved", p.worlds / "b");
    p.press("worlds.delete");
    p.press("delete.ok");
    for (int i = 0; i < 200 && !p.shows("Could not delete the world: "); ++i) p.frames(1);
    EXPECT_TRUE(p.shows("Could not delete the world: " + (p.worlds / "b").string() + ": a link; not deleted"));
    p.listed();
    EXPECT_TRUE(fs::exists(p.worlds / "b-moved" / "client.json"));
    EXPECT_EQ(p.names(), (std::vector<std::string>{"Beta", "Gamma"}));

    // The folder goes while the rename dialog is open: the save says so and makes no world of it.
    ASSERT_EQ(p.t->w.resource<WorldsScreen>().selected_folder, p.worlds / "c");
    p.press("worlds.edit");
    fs::remove_all(p.worlds / "c");
    p.type("rename.field", "Gamma Prime");
    p.press("rename.save");
    EXPECT_TRUE(p.shows("Could not rename the world: " + (p.worlds / "c").string() +
                        ": no longer a world folder; not renamed"));
    EXPECT_TRUE(p.t->by_id("rename.dialog").is_none());
    EXPECT_FALSE(fs::exists(p.worlds / "c"));
}

// Without the pointer: Tab goes round the dialog's field and buttons and no further, the focused
// button wears the ring, and Enter on it answers the dialog.
TEST(WorldsPanel, TabGoesRoundARenameOrDeleteDialogAndEnterAnswersIt) {
    Panel p("dialog-keys");
    ASSERT_TRUE(open_on_three_worlds(p));
    auto& w = p.t->w;
    const auto focus = [&] { return w.resource<ui_toolkit::InputFocus>().entity; };
    p.press("worlds.edit");
    const engine::Entity input = w.children(p.t->by_id("rename.field")).front();
    const engine::Entity cancel = p.t->by_id("worlds.dialog.cancel"), save = p.t->by_id("rename.save");
    ASSERT_EQ(focus(), input);
    for (const engine::Entity next : {cancel, save, input, cancel}) {
        p.key(SDLK_TAB);
        EXPECT_EQ(focus(), next);
    }
    EXPECT_TRUE(w.has<ui_toolkit::Outline>(cancel));
    p.key(SDLK_RETURN);
    EXPECT_TRUE(p.t->by_id("rename.dialog").is_none());

    p.press("worlds.delete");
    const engine::Entity keep = p.t->by_id("worlds.dialog.cancel"), ok = p.t->by_id("delete.ok");
    ASSERT_EQ(focus(), keep);
    EXPECT_TRUE(w.has<ui_toolkit::Outline>(keep));
    p.key(SDLK_TAB);
    EXPECT_EQ(focus(), ok);
    EXPECT_TRUE(w.has<ui_toolkit::Outline>(ok));
    p.key(SDLK_TAB);
    EXPECT_EQ(focus(), keep);
    p.key(SDLK_RETURN);
    EXPECT_TRUE(p.t->by_id("delete.dialog").is_none());
    EXPECT_EQ(p.names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    // Enter on Cancel and then Tab, struck within one slow frame, still cancel: the Enter is not
    // Delete's, the button Tab goes on to.
    p.press("worlds.delete");
    ASSERT_EQ(focus(), p.t->by_id("worlds.dialog.cancel"));
    w.send(ui_toolkit::KeyboardInput{0, SDLK_RETURN, true, false, 0});
    w.send(ui_toolkit::KeyboardInput{0, SDLK_TAB, true, false, 0});
    p.frames();
    EXPECT_TRUE(p.t->by_id("delete.dialog").is_none());
    EXPECT_TRUE(w.resource<Deletes>().jobs.empty());
    EXPECT_TRUE(fs::exists(p.worlds / "a"));
}

// A slow frame can carry an Enter struck in the rename field and a Tab: the Enter is the field's
// it was struck in and saves the name, whether the Tab came after it (on to Cancel) or before it
// (from Save round into the field).
TEST(WorldsPanel, AnEnterBesideATabInOneFrameRenamesFromTheFieldItWasStruckIn) {
    Panel p("field-tab");
    ASSERT_TRUE(open_on_three_worlds(p));
    auto& w = p.t->w;
    const struct {
        std::string name;
        int tabs_before = 0;  // from the field, one at a time: 2 reach Save
        std::array<std::int32_t, 2> keys;
    } cases[] = {{"Enter then Tab", 0, {SDLK_RETURN, SDLK_TAB}}, {"Tab then Enter", 2, {SDLK_TAB, SDLK_RETURN}}};
    for (const auto& c : cases) {
        p.press("worlds.edit");
        ASSERT_FALSE(p.t->by_id("rename.dialog").is_none()) << c.name;
        p.type("rename.field", c.name);
        for (int i = 0; i < c.tabs_before; ++i) p.key(SDLK_TAB);
        for (const std::int32_t k : c.keys) w.send(ui_toolkit::KeyboardInput{0, k, true, false, 0});
        p.frames();
        for (const std::int32_t k : c.keys) w.send(ui_toolkit::KeyboardInput{0, k, false, false, 0});
        p.frames();
        EXPECT_TRUE(p.t->by_id("rename.dialog").is_none()) << c.name;
        EXPECT_EQ(*base::json::read_json_file(p.worlds / "a" / "client.json")->find("name")->as_string(), c.name);
    }
}

// A name the rule refuses, saved by Enter in the field (Save itself is disabled then): the
// dialog stays open with no notice and the record keeps its name.
TEST(WorldsPanel, ARefusedRenameKeepsTheDialogOpenWithNoNotice) {
    Panel p("rename-refused");
    ASSERT_TRUE(open_on_three_worlds(p));
    p.press("worlds.edit");
    for (const std::string& name : {std::string(), std::string("   "), std::string(33, 'x'), std::string("tab\there")}) {
        SCOPED_TRACE(name);
        p.type("rename.field", name);
        p.key(SDLK_RETURN);
        p.frames();
        EXPECT_FALSE(p.t->by_id("rename.dialog").is_none());
        EXPECT_FALSE(p.shows("A world name has 1 to 32 characters"));
        EXPECT_EQ(*base::json::read_json_file(p.worlds / "a" / "client.json")->find("name")->as_string(), "Alpha");
    }
}

// A slow frame can carry text typed after the Enter that saves a rename: the name saved is the
// field's as it stood when Enter was struck.
TEST(WorldsPanel, TextTypedAfterTheEnterThatRenamesIsNotPartOfTheName) {
    Panel p("field-enter-text");
    ASSERT_TRUE(open_on_three_worlds(p));
    auto& w = p.t->w;
    p.press("worlds.edit");
    ASSERT_FALSE(p.t->by_id("rename.dialog").is_none());
    p.type("rename.field", "Harbour");
    p.frames();
    w.send(ui_toolkit::KeyboardInput{0, SDLK_RETURN, true, false, 0});
    w.send(ui_toolkit::TextInput{"wasd", w.resource<engine::Messages<ui_toolkit::KeyboardInput>>().end_cursor()});
    w.send(ui_toolkit::KeyboardInput{0, SDLK_RETURN, false, false, 0});
    p.frames();
    EXPECT_TRUE(p.t->by_id("rename.dialog").is_none());
    EXPECT_EQ(*base::json::read_json_file(p.worlds / "a" / "client.json")->find("name")->as_string(), "Harbour");
}

// A slow frame can carry two presses of one button (a double click, Enter struck twice): Rename
// still opens one dialog, and Delete starts one removal, so no false failure follows it.
TEST(WorldsPanel, TwoPressesInOneFrameOpenOneDialogAndDeleteOnce) {
    Panel p("twice");
    ASSERT_TRUE(open_on_three_worlds(p));
    const auto twice = [&](std::string_view id) {
        const engine::Entity e = p.t->by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        p.t->w.send(ui_toolkit::Activate{e});
        p.t->w.send(ui_toolkit::Activate{e});
        p.t->step();
    };
    const auto dialogs = [&] {
        const auto* s = p.t->w.storage<WorldDialog>();
        return s ? s->entities().size() : 0u;
    };
    twice("worlds.edit");
    p.frames();
    EXPECT_EQ(dialogs(), 1u);
    p.type("rename.field", "Alpha Prime");
    p.press("rename.save");
    EXPECT_EQ(p.names()[0], "Alpha Prime");
    EXPECT_EQ(dialogs(), 0u);

    twice("worlds.delete");
    p.frames();
    EXPECT_EQ(dialogs(), 1u);
    twice("delete.ok");
    EXPECT_LE(p.t->w.resource<Deletes>().jobs.size(), 1u);
    EXPECT_EQ(dialogs(), 0u);
    for (int i = 0; i < 200 && !p.t->w.resource<Deletes>().jobs.empty(); ++i) p.frames(1);
    EXPECT_TRUE(p.t->w.resource<Deletes>().jobs.empty());
    EXPECT_FALSE(fs::exists(p.worlds / "a"));
    EXPECT_FALSE(p.shows("Could not delete the world"));
    EXPECT_EQ(p.names(), (std::vector<std::string>{"Beta", "Gamma"}));
}

// A listing that lands in the frame of a press reorders the rows under it: the press still
// means the world the player saw, for the selected world's buttons and for a row alike.
TEST(WorldsPanel, APressInTheFrameANewListingLandsKeepsToTheWorldOnScreen) {
    Panel p("landing");
    ASSERT_TRUE(open_on_three_worlds(p));
    p.press("worlds.row.1");
    ASSERT_EQ(p.t->w.resource<WorldsScreen>().selected_folder, p.worlds / "b");
    // Played elsewhere meanwhile, the next listing puts Gamma first: Gamma, Alpha, Beta.
    const auto land = [&](std::string_view id) {
        std::ofstream(p.worlds / "c" / "client.json") << R"({"name": "Gamma", "last_played": 900})";
        start_listing(p.t->w);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!p.t->w.resource<WorldList>().job->is_finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(p.t->w.resource<WorldList>().job->is_finished());
        p.t->w.send(ui_toolkit::Activate{p.t->by_id(id)});
        p.frames();
    };
    land("worlds.delete");
    const auto* dialogs = p.t->w.storage<WorldDialog>();
    ASSERT_TRUE(dialogs && dialogs->entities().size() == 1);
    EXPECT_EQ(p.t->w.get<WorldDialog>(dialogs->entities()[0])->folder, p.worlds / "b");
    p.press("worlds.dialog.cancel");
    // Back to the first order, then a press on the third row (Gamma) as Gamma moves up again.
    std::ofstream(p.worlds / "c" / "client.json") << R"({"name": "Gamma", "last_played": 100})";
    start_listing(p.t->w);
    p.listed();
    ASSERT_EQ(p.names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    land("worlds.row.2");
    EXPECT_EQ(p.names(), (std::vector<std::string>{"Gamma", "Alpha", "Beta"}));
    EXPECT_EQ(p.t->w.resource<WorldsScreen>().selected_folder, p.worlds / "c");
}

// A picture of halves: red left, blue right, so a crop that covers shows both.
renderer::image::Rgba8Image halves(std::uint32_t w, std::uint32_t h) {
    renderer::image::Rgba8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &img.pixels[(std::size_t{y} * w + x) * 4];
            px[0] = x < w / 2 ? 220 : 30;
            px[1] = 40;
            px[2] = x < w / 2 ? 30 : 220;
        }
    return img;
}

TEST(WorldsPanel, TheDetailShowsTheWorldsPictureCoveringItsBoxAndAFaintBoxWithout) {
    Panel p("picture");
    for (const auto& [folder, name, played] : {std::tuple{"a", "Alpha", 300}, std::tuple{"b", "Beta", 200}}) {
        fs::create_directories(p.worlds / folder);
        std::ofstream(p.worlds / folder / "client.json") << fmt::format(R"({{"name": "{}", "last_played": {}}})", name, played);
    }
    ASSERT_TRUE(write_world_thumbnail(p.worlds / "a", halves(640, 360)));
    ASSERT_TRUE(p.t->settle_fonts());
    open_worlds_panel(p.t->w);
    p.listed();
    // The detail's picture; the rows have pictures of their own.
    const auto picture = [&]() -> std::optional<WorldPicture> {
        const engine::Entity e = p.t->by_id("worlds.preview");
        const auto* wp = e.is_none() ? nullptr : p.t->w.get<WorldPicture>(e);
        return wp ? std::optional(*wp) : std::nullopt;
    };
    for (int i = 0; i < 400 && !(picture() && p.t->w.has<ui_toolkit::ImageNode>(picture()->image)); ++i) p.frames(1);
    p.frames();
    ASSERT_TRUE(picture());
    const auto& w = p.t->w;
    const engine::Entity image = picture()->image;
    ASSERT_TRUE(w.has<ui_toolkit::ImageNode>(image));
    const auto& img = w.resource<ui_toolkit::UiImages>().images[w.get<ui_toolkit::ImageNode>(image)->image];
    EXPECT_EQ(img.width, 384u);
    EXPECT_EQ(img.height, 216u);
    // Cover: at least the frame's size each way, centred on it.
    const engine::Entity frame = p.t->by_id("worlds.preview");
    const auto* fc = w.get<ui_toolkit::ComputedNode>(frame);
    const auto* ic = w.get<ui_toolkit::ComputedNode>(image);
    EXPECT_GE(ic->size.x + 0.5f, fc->size.x);
    EXPECT_GE(ic->size.y + 0.5f, fc->size.y);
    EXPECT_NEAR(w.get<ui_toolkit::UiGlobalTransform>(image)->translation.x, w.get<ui_toolkit::UiGlobalTransform>(frame)->translation.x, 1.0f);
    EXPECT_NEAR(w.get<ui_toolkit::UiGlobalTransform>(image)->translation.y, w.get<ui_toolkit::UiGlobalTransform>(frame)->translation.y, 1.0f);
    EXPECT_EQ(w.get<ui_toolkit::BackgroundColor>(frame)->color, ui_toolkit::Color::transparent());

    // Beta has no picture: the faint box and no image.
    p.t->w.send(ui_toolkit::Activate{p.t->by_id("worlds.row.1")});
    p.frames(6);
    ASSERT_TRUE(picture());
    EXPECT_FALSE(picture()->picture);
    EXPECT_FALSE(p.t->w.has<ui_toolkit::ImageNode>(picture()->image));
    EXPECT_NE(p.t->w.get<ui_toolkit::BackgroundColor>(p.t->by_id("worlds.preview"))->color, ui_toolkit::Color::transparent());
}

// A world's picture is known by its bytes, not its name: a PNG saved as thumb.jpg shows as one,
// and a PNG wider than a picture may be, or one that stops short, gives none.
TEST(WorldThumbs, APictureIsKnownByItsBytes) {
    renderer::image::Rgba8Image frame{640, 360, std::vector<std::uint8_t>(640 * 360 * 4, 90)};
    const auto jpeg = encode_thumbnail(frame);
    ASSERT_TRUE(jpeg);
    const auto png = renderer::image::encode_png(frame);
    ASSERT_TRUE(png);
    const std::string png_bytes(png->begin(), png->end());
    const auto wide = renderer::image::encode_png({8193, 1, std::vector<std::uint8_t>(8193 * 4, 90)});
    ASSERT_TRUE(wide);
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t width, height;  // 0: no picture
    };
    const Case cases[] = {
        {"a JPEG", std::string(jpeg->begin(), jpeg->end()), THUMB_W, THUMB_H},
        {"a PNG", png_bytes, 640, 360},
        {"a PNG 8193 pixels wide", std::string(wide->begin(), wide->end()), 0, 0},
        {"half a PNG", png_bytes.substr(0, png_bytes.size() / 2), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto picture = decode_world_picture(c.bytes);
        ASSERT_EQ(picture.has_value(), c.width != 0);
        if (!picture) continue;
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        EXPECT_EQ(picture->rgba.size(), std::size_t{c.width} * c.height * 4);
    }
}

TEST(WorldThumbs, ThirtyTwoAreKeptOldestOutFirstTheirSlotsReusedAndAFailedFileIsNotTriedAgain) {
    client::shell::testing::ShellApp t(client::shell::FlowPlugin{}, false);
    auto& w = t.w;
    const auto small = [] { return ui_toolkit::UiImage{2, 2, std::vector<std::uint8_t>(16, 9), 1}; };
    for (int i = 0; i < 33; ++i) insert_thumbnail(w, fmt::format("/w/{}/thumb.jpg", i), small());
    const Thumbs& th = w.resource<Thumbs>();
    ASSERT_EQ(th.ready.size(), THUMBS_KEPT);
    EXPECT_EQ(th.ready.front().first, fs::path("/w/1/thumb.jpg"));
    EXPECT_EQ(th.generation, 33u);
    // The first picture's slot was emptied and is the next one's.
    const std::size_t slots = w.resource<ui_toolkit::UiImages>().images.size();
    insert_thumbnail(w, "/w/33/thumb.jpg", small());
    EXPECT_EQ(w.resource<ui_toolkit::UiImages>().images.size(), slots);
    // A lookup makes a picture the most recent; the same path again replaces it.
    ASSERT_TRUE(load_world_thumbnail(w, "/w/5/thumb.jpg"));
    EXPECT_EQ(w.resource<Thumbs>().ready.back().first, fs::path("/w/5/thumb.jpg"));
    insert_thumbnail(w, "/w/5/thumb.jpg", small());
    EXPECT_EQ(std::count_if(w.resource<Thumbs>().ready.begin(), w.resource<Thumbs>().ready.end(),
                            [](const auto& r) { return r.first == fs::path("/w/5/thumb.jpg"); }),
              1);

    // Not a picture by its bytes (whatever its name): failed once, never loaded again.
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "thumbs");
    fs::create_directories(dir);
    std::ofstream(dir / "thumb.jpg") << "\x89PNG not really";
    EXPECT_FALSE(load_world_thumbnail(w, dir / "thumb.jpg"));
    for (int i = 0; i < 400 && thumbs_pending(w); ++i) {
        collect_thumbnails(w);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(w.resource<Thumbs>().failed.size(), 1u);
    EXPECT_FALSE(load_world_thumbnail(w, dir / "thumb.jpg"));
    EXPECT_FALSE(thumbs_pending(w));
    EXPECT_FALSE(decode_world_picture(std::string("\xFF\xD8\xFF") + std::string(20, '\0')));  // a JPEG start, no picture
    fs::remove_all(dir);
}

TEST(WorldsPanel, AStartWhileTheWorldStillSavesToastsOnTheMenu) {
    Panel p("busy");
    fs::create_directories(p.worlds / "w");
    std::ofstream(p.worlds / "w" / "level.json") << "{}";
    auto held = platform::lock_file(p.worlds / "w" / "session.lock");
    ASSERT_TRUE(held);
    ASSERT_TRUE(p.t->settle_fonts());
    open_worlds_panel(p.t->w);
    p.listed();
    p.press("worlds.play");
    p.frames();
    EXPECT_FALSE(p.t->w.has_resource<LocalServer>());
    EXPECT_TRUE(p.shows("Could not start the world: the world is still saving; try again in a moment"));
}

// A slow frame can carry two presses of a start (a double click, Enter struck twice): with a server
// that cannot start, Create and play makes one world and Play tries once, one toast each.
TEST(WorldsPanel, TwoStartPressesInOneFrameOnAWorldThatCannotStartTryOnce) {
    const struct {
        const char* name;
        bool form;
        std::vector<const char*> presses;  // in one frame; "enter" is Enter on the focused list
    } cases[] = {
        {"create", true, {"create.play", "create.play"}},
        {"play", false, {"worlds.play", "worlds.play"}},
        {"play-enter", false, {"worlds.play", "enter"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(fmt::format("start-twice-{}", c.name));
        if (!c.form) add_three_worlds(p);
        // No server beside this program: every start fails.
        p.t->w.resource_mut<client::shell::LaunchOptions>().program = p.worlds / "client";
        std::vector<std::string> toasts;
        p.t->app.add_systems(engine::Update, engine::system("test::toasts", [&](engine::World& w) {
                                 for (const client::ui::Toast& m : w.read<client::ui::Toast>()) toasts.push_back(m.text);
                             }));
        ASSERT_TRUE(p.t->settle_fonts());
        open_worlds_panel(p.t->w);
        p.listed();
        ASSERT_EQ(p.t->w.resource<WorldsScreen>().create, c.form);
        if (c.form) p.type("create.name", "Twice");
        for (const std::string_view id : c.presses) {
            if (id == "enter") {
                p.t->w.resource_mut<ui_toolkit::InputFocus>().entity = p.t->w.resource<WorldsScreen>().list;
                p.t->w.send(ui_toolkit::KeyboardInput{0, SDLK_RETURN, true, false, 0});
                continue;
            }
            const engine::Entity e = p.t->by_id(id);
            ASSERT_FALSE(e.is_none()) << id;
            p.t->w.send(ui_toolkit::Activate{e});
        }
        p.frames();
        p.listed();
        EXPECT_FALSE(p.t->w.has_resource<LocalServer>());
        EXPECT_EQ(toasts.size(), 1u) << fmt::format("{}", fmt::join(toasts, "\n"));
        EXPECT_TRUE(!toasts.empty() && toasts[0].find("is missing next to the game") != std::string::npos);
        if (c.form) {
            EXPECT_EQ(p.names(), std::vector<std::string>{"Twice"});
        }
        // A press in a later frame tries again.
        const std::size_t before = toasts.size();
        p.press("worlds.play");
        EXPECT_EQ(toasts.size(), before + 1);
    }
}

// A server that ignores the end of its input: killed once 30 s have passed, with the warning
// toast, and an Exit quit then ends with status 1.
TEST(SaveAndQuit, AServerThatDoesNotStopIsKilledAndTheRunFails) {
    Panel p("stubborn");
    ASSERT_TRUE(p.t->settle_fonts());
    auto server = p.stand_in_server("exec sleep 120");
    ASSERT_TRUE(server);
    begin_quit(p.t->w, QuitTarget::Exit);  // no local server: no quit starts, none is marked
    EXPECT_FALSE(p.t->w.has_resource<Quitting>());
    EXPECT_FALSE(p.t->w.has_resource<client::app::QuitRequested>());
    p.t->w.insert_resource(std::move(*server));
    begin_quit(p.t->w, QuitTarget::Exit);
    EXPECT_TRUE(p.t->w.has_resource<client::app::QuitRequested>()) << "the quit is marked with Quitting";
    begin_quit(p.t->w, QuitTarget::Menu);  // a quit under way keeps its target
    EXPECT_EQ(p.t->w.resource<Quitting>().target, QuitTarget::Exit);
    p.frames(3);  // Begin (no picture on the menu), StopServer, then waiting
    auto& q = p.t->w.resource_mut<Quitting>();
    ASSERT_TRUE(std::holds_alternative<QuitAwaitExit>(q.stage));
    EXPECT_TRUE(p.t->w.resource<LocalServer>().stdin_closed_at);
    std::get<QuitAwaitExit>(q.stage).since -= STOP_LIMIT + 1s;
    p.t->step();
    EXPECT_TRUE(std::holds_alternative<QuitDone>(p.t->w.resource<Quitting>().stage));
    const auto& s = p.t->w.resource<LocalServer>();
    ASSERT_TRUE(s.exit_status);
    EXPECT_EQ(s.exit_status->kind, platform::ExitStatus::Kind::Signaled);
    const auto exit = p.t->app.should_exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    p.frames(1);
    EXPECT_TRUE(p.shows("The world server did not stop in time; recent changes may be lost"));
    // The record still got its visit, with no play time for a world never loaded.
    EXPECT_EQ(base::json::read_json_file(p.worlds / "client.json")->find("play_s")->as_u64(), 0u);
}

// A server that stops at the end of its input but fails (as one whose final save failed does):
// the run ends with status 1 and the log says the world may not be saved, never success.
TEST(SaveAndQuit, AServerThatStopsWithAFailureFailsTheRun) {
    Panel p("unsaved");
    ASSERT_TRUE(p.t->settle_fonts());
    auto server = p.stand_in_server("cat >/dev/null; exit 1");
    ASSERT_TRUE(server);
    server->ready = true;  // a session that was played: the start is long done
    server->connect_issued = true;
    p.t->w.insert_resource(std::move(*server));
    std::vector<std::string> warned;
    engine::log::set_count_hook([&](engine::log::Level l, std::string_view target, std::string_view msg) {
        if (l == engine::log::Level::Warn && target == SP_LOG) warned.emplace_back(msg);
    });
    begin_quit(p.t->w, QuitTarget::Exit);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::holds_alternative<QuitDone>(p.t->w.resource<Quitting>().stage) && std::chrono::steady_clock::now() < deadline) {
        p.t->step();
        std::this_thread::sleep_for(5ms);
    }
    engine::log::set_count_hook({});
    ASSERT_TRUE(std::holds_alternative<QuitDone>(p.t->w.resource<Quitting>().stage));
    const auto exit = p.t->app.should_exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0], "the world server ended with exit code: 1: the world may not be saved (see " +
                             (p.worlds / "server.log").string() + ")");
}

TEST(SaveAndQuit, AFailedStartAwayFromTheMenuShowsTheDialog) {
    Panel p("dialog");
    ASSERT_TRUE(p.t->settle_fonts());
    p.t->w.resource_mut<engine::NextState<client::shell::Screen>>().set(client::shell::Screen::Loading);
    p.frames(1);
    fail_singleplayer(p.t->w, "the world server stopped (exit code: 1) before it was ready.\nerror: server startup failed: x");
    p.frames(3);
    EXPECT_FALSE(p.t->by_id("sp.failed").is_none());
    EXPECT_TRUE(p.shows("Could not start the world") || p.shows("COULD NOT START THE WORLD"));
    EXPECT_TRUE(p.shows("error: server startup failed: x"));
    EXPECT_FALSE(p.t->w.has_resource<StartFailed>());
}

// A start that fails with a long log tail, its lines holding paths with no break: the dialog stays
// on the window with its way back in view, each line is cut inside the card and the rest of the
// tail scrolls into view.
TEST(SaveAndQuit, AFailedStartWithALongLogTailKeepsItsDialogOnTheWindow) {
    std::string reason = "the world server stopped (exit code: 1) before it was ready.";
    for (int i = 0; i < 8; ++i)
        reason += "\n2027-01-03T23:47:16.225Z ERROR chunk_store: cannot write /home/player/.local/share/worlds/" +
                  std::string(150, 'x') + "/region/r.0.0.bin: Permission denied";
    for (const glm::vec2 vp : {glm::vec2{320.0f, 320.0f}, glm::vec2{1920.0f, 1080.0f}}) {
        SCOPED_TRACE(fmt::format("{}x{}", vp.x, vp.y));
        Panel p("long-failure", false, false, vp);
        ASSERT_TRUE(p.t->settle_fonts());
        p.t->w.resource_mut<engine::NextState<client::shell::Screen>>().set(client::shell::Screen::Loading);
        p.frames(1);
        fail_singleplayer(p.t->w, reason);
        p.frames(3);
        const auto inside_window = [&](std::string_view id) {
            const auto box = client::ui::node_screen_rect(p.t->w, p.t->by_id(id));
            return box && box->min.x >= -0.5f && box->min.y >= -0.5f && box->max.x <= vp.x + 0.5f && box->max.y <= vp.y + 0.5f;
        };
        EXPECT_TRUE(inside_window("sp.failed"));
        EXPECT_TRUE(inside_window("lost.back"));
        bool found = false;
        p.t->w.each<const ui_toolkit::Text>([&](engine::Entity e, const ui_toolkit::Text& t) {
            if (t.text != reason) return;
            found = true;
            const auto* cn = p.t->w.get<ui_toolkit::ComputedNode>(e);
            const auto* info = p.t->w.get<ui_toolkit::TextLayoutInfo>(e);
            ASSERT_TRUE(cn && info);
            EXPECT_LE(info->size.x, cn->size.x * cn->inverse_scale_factor + 1.0f);
            const auto* box = p.t->w.get<ui_toolkit::ComputedNode>(p.t->w.parent(e));
            ASSERT_TRUE(box && p.t->w.has<ui_toolkit::ScrollPosition>(p.t->w.parent(e)));
            EXPECT_GT(box->scroll_max.y, 0.0f);
        });
        EXPECT_TRUE(found);
    }
}

// A run started on a named world has no menu to toast on: a start refused as it is built (here a
// world another game holds) opens on the loading screen with the dialog and its way back.
TEST(SaveAndQuit, ANamedWorldThatCannotStartOpensTheDialog) {
    const fs::path data = test_scratch::own_folder(TZN_TEST_SCRATCH, "sp-named");
    fs::remove_all(data);
    fs::create_directories(data / "worlds" / "w");
    std::ofstream(data / "worlds" / "w" / "level.json") << "{}";
    auto held = platform::lock_file(data / "worlds" / "w" / "session.lock");
    ASSERT_TRUE(held);
    client::shell::LaunchOptions launch;
    launch.program = fs::path(TZN_SERVER_BIN);
    client::shell::testing::ShellApp t(client::shell::FlowPlugin{launch}, false);
    SingleplayerOptions o;
    o.world = (data / "worlds" / "w").string();
    o.data_dir = data;
    t.app.add_plugin(SingleplayerPlugin{o});
    ASSERT_TRUE(t.settle_fonts());
    for (int i = 0; i < 3; ++i) t.step();
    EXPECT_EQ(t.w.resource<engine::State<client::shell::Screen>>().current, client::shell::Screen::Loading);
    EXPECT_FALSE(t.by_id("sp.failed").is_none());
    EXPECT_FALSE(t.by_id("lost.back").is_none());
    EXPECT_FALSE(t.w.has_resource<LocalServer>());
    held->release();
    fs::remove_all(data);
}

}  // namespace

TEST(WorldRows, SlotCountFirstWorldAndPlacement) {
    EXPECT_EQ(wanted_slots(800, 0), 0u);
    EXPECT_EQ(wanted_slots(2000, 3), 3u);
    EXPECT_EQ(wanted_slots(800, 100), 8u);
    EXPECT_EQ(wanted_slots(4000, 100), 14u);
    EXPECT_EQ(wanted_slots(UNSIZED_LIST_H, 100), 8u);
    EXPECT_EQ(rows_height(0), 0.0f);
    EXPECT_EQ(rows_height(3), 420.0f);
    // 100 worlds, 8 slots, scrolled to 1000 px: one row of overscan, worlds 6..13 on slots 6, 7, 0..5.
    EXPECT_EQ(first_world(1000, 100, 8), 6u);
    std::vector<std::size_t> on_slots;
    for (std::size_t i = 0; i < 8; ++i) on_slots.push_back(slot_world(i, 6, 8));
    EXPECT_EQ(on_slots, (std::vector<std::size_t>{8, 9, 10, 11, 12, 13, 6, 7}));
    // At the very end the last world still has a slot.
    EXPECT_EQ(first_world(max_scroll(100, 800), 100, 8), 92u);
    EXPECT_EQ(slot_world(3, 92, 8), 99u);
    EXPECT_EQ(first_world(0, 3, 3), 0u);
    EXPECT_EQ(first_world(-50, 100, 8), 0u);
}

// In a short window the create form scrolls under the pointer; the list beside it stays put.
TEST(WorldsPanel, TheWheelOverTheCreateFormScrollsTheFormAlone) {
    Panel p("form-wheel", false, false, glm::vec2(480, 270));
    for (int i = 0; i < 20; ++i) {
        fs::create_directories(p.worlds / fmt::format("w{:02}", i));
        std::ofstream(p.worlds / fmt::format("w{:02}", i) / "client.json") << fmt::format(R"({{"name": "World {}"}})", i);
    }
    ASSERT_TRUE(p.t->settle_fonts());
    open_worlds_panel(p.t->w);
    p.listed();
    p.press("worlds.create");
    const engine::Entity form = p.t->by_id("create.form");
    ASSERT_FALSE(form.is_none());
    p.frames(2);
    p.t->w.insert_resource(ui_toolkit::CursorPosition{p.t->w.get<ui_toolkit::UiGlobalTransform>(form)->translation});
    p.t->w.send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, -2.0f}});
    p.frames(2);
    EXPECT_GT(p.t->w.get<ui_toolkit::ScrollPosition>(form)->offset.y, 0.0f);
    EXPECT_EQ(p.t->w.get<ui_toolkit::Node>(p.t->w.resource<WorldsScreen>().rows)->top, ui_toolkit::Val::px(0));
}

TEST(WorldsPanel, ARowPoolOfEightSlotsShowsAHundredWorldsAsTheListScrolls) {
    Panel p("pool");
    for (int i = 0; i < 100; ++i) {
        const fs::path f = p.worlds / fmt::format("w{:03}", i);
        fs::create_directories(f);
        // Newest first: world i was played at 100000 - i.
        std::ofstream(f / "client.json") << fmt::format(R"({{"name": "World {}", "last_played": {}, "seed": {}}})", i, 100000 - i, i);
    }
    ASSERT_TRUE(p.t->settle_fonts());
    open_worlds_panel(p.t->w);
    p.listed();
    p.frames(4);
    const auto S = [&]() -> const WorldsScreen& { return p.t->w.resource<WorldsScreen>(); };
    const std::size_t c = S().slots.size();
    ASSERT_GE(c, 3u);
    ASSERT_LE(c, MAX_SLOTS);
    EXPECT_FALSE(p.t->by_id(fmt::format("worlds.row.{}", c - 1)).is_none());
    EXPECT_TRUE(p.t->by_id(fmt::format("worlds.row.{}", c)).is_none());
    const auto name_on = [&](std::size_t slot) { return p.t->w.get<ui_toolkit::Text>(S().slots[slot].name)->text; };
    const auto top_of = [&](std::size_t slot) { return p.t->w.get<ui_toolkit::Node>(S().slots[slot].button)->top; };
    for (std::size_t i = 0; i < c; ++i) {
        EXPECT_EQ(name_on(i), fmt::format("World {}", i));
        EXPECT_EQ(top_of(i), ui_toolkit::Val::px(float(i) * ROW_PITCH));
    }
    EXPECT_EQ(p.t->w.get<ui_toolkit::Node>(S().rows)->height, ui_toolkit::Val::px(100 * ROW_PITCH - 6));

    // Clicking a row changes only two Selected values and rewrites no text.
    const auto text_ptr = [&](std::size_t slot) { return &p.t->w.get<ui_toolkit::Text>(S().slots[slot].name)->text; };
    const std::string* before = text_ptr(1);
    p.press("worlds.row.1");
    EXPECT_EQ(S().selected, 1u);
    EXPECT_EQ(p.t->w.get<client::ui::Selected>(S().slots[1].button)->value, 1);
    EXPECT_EQ(p.t->w.get<client::ui::Selected>(S().slots[0].button)->value, 0);
    EXPECT_EQ(text_ptr(1), before);

    // Twenty notches down: the slots are given the worlds around row 20.
    for (int i = 0; i < 20; ++i) p.t->w.send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, -1.0f}});
    p.frames(3);
    EXPECT_EQ(p.t->w.get<ui_toolkit::Node>(S().rows)->top, ui_toolkit::Val::px(-20 * ROW_PITCH));
    const std::size_t first = first_world(20 * ROW_PITCH, 100, c);
    EXPECT_EQ(first, 19u);
    for (std::size_t w = first; w < first + c; ++w) {
        EXPECT_EQ(name_on(w % c), fmt::format("World {}", w));
        EXPECT_EQ(top_of(w % c), ui_toolkit::Val::px(float(w) * ROW_PITCH));
    }
    // On screen, world 20 now stands at the list's top and the pointer there lands on its slot.
    const auto list = client::ui::node_screen_rect(p.t->w, S().list);
    const auto row = client::ui::node_screen_rect(p.t->w, S().slots[20 % c].button);
    ASSERT_TRUE(list && row);
    EXPECT_NEAR(row->min.y, list->min.y, 1.0f);
    const auto hits = ui_toolkit::pick(p.t->w, (row->min + row->max) / 2.0f);
    engine::Entity hit = engine::Entity::none();
    for (engine::Entity a = hits.empty() ? engine::Entity::none() : hits.front(); !a.is_none() && hit.is_none(); a = p.t->w.parent(a))
        if (p.t->w.has<Slot>(a)) hit = a;
    EXPECT_EQ(hit, S().slots[20 % c].button);
    // A click on a scrolled slot selects the world it shows.
    p.press(fmt::format("worlds.row.{}", 20 % c));
    EXPECT_EQ(S().selected, 20u);
    EXPECT_TRUE(p.shows("World 20"));
    // Under the delete dialog the wheel leaves the list where it is; once it is gone, it scrolls again.
    const auto scroll_up = [&](float lines) {
        p.t->w.send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, lines}});
        p.frames(2);
    };
    p.press("worlds.delete");
    ASSERT_FALSE(p.t->by_id("delete.dialog").is_none());
    scroll_up(3.0f);
    EXPECT_EQ(p.t->w.get<ui_toolkit::Node>(S().rows)->top, ui_toolkit::Val::px(-20 * ROW_PITCH));
    p.press("worlds.dialog.cancel");
    p.frames(2);
    ASSERT_TRUE(p.t->by_id("delete.dialog").is_none());
    scroll_up(1.0f);
    EXPECT_EQ(p.t->w.get<ui_toolkit::Node>(S().rows)->top, ui_toolkit::Val::px(-19 * ROW_PITCH));
}

TEST(WorldsPanel, TheRowSlotsComeInOneAfterAnotherOnlyAtTheFullMotionLevel) {
    using client::ui::Motion;
    for (const Motion m : {Motion::Full, Motion::Reduced}) {
        Panel p(m == Motion::Full ? "stagger-full" : "stagger-reduced", false, true);
        for (int i = 0; i < 20; ++i) {
            const fs::path f = p.worlds / fmt::format("w{:02}", i);
            fs::create_directories(f);
            std::ofstream(f / "client.json") << fmt::format(R"({{"name": "World {}", "last_played": {}, "seed": {}}})", i, 1000 - i, i);
        }
        p.t->w.insert_resource(m);
        ASSERT_TRUE(p.t->settle_fonts());
        open_worlds_panel(p.t->w);
        p.listed();
        p.frames(4);
        const auto& slots = p.t->w.resource<WorldsScreen>().slots;
        ASSERT_GE(slots.size(), 3u);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const auto* fade = p.t->w.get<client::ui::Fade>(slots[i].button);
            if (m == Motion::Reduced) {
                EXPECT_EQ(fade, nullptr) << "slot " << i;
                continue;
            }
            ASSERT_NE(fade, nullptr) << "slot " << i;
            EXPECT_FLOAT_EQ(fade->opacity.timing.delay, 0.025f * float(i));
            EXPECT_FLOAT_EQ(fade->opacity.timing.duration, 0.22f);
            ASSERT_TRUE(fade->offset.has_value());
            EXPECT_EQ(fade->offset->from, glm::vec2(0.0f, 12.0f));
        }
    }
}

// The list's keys as a table: moves stay within the rows, Enter plays only on a first press
// with a world selected, and other keys pass on.
TEST(WorldsPanel, ListKeysMoveWithinTheRowsAndEnterPlaysOnce) {
    const float h = 500.0f;  // three rows a page
    const struct {
        std::int32_t key;
        bool repeat;
        std::size_t rows;
        std::optional<std::size_t> selected;
        ListKey want;
    } cases[] = {
        {SDLK_DOWN, false, 5, 4, {true, 4, false}},
        {SDLK_UP, false, 5, 0, {true, 0, false}},
        {SDLK_DOWN, true, 5, 1, {true, 2, false}},
        {SDLK_PAGEDOWN, false, 5, 1, {true, 4, false}},
        {SDLK_PAGEUP, false, 5, 2, {true, 0, false}},
        {SDLK_END, false, 5, 0, {true, 4, false}},
        {SDLK_HOME, false, 5, 3, {true, 0, false}},
        {SDLK_DOWN, false, 0, std::nullopt, {true, std::nullopt, false}},
        {SDLK_RETURN, false, 5, 2, {true, std::nullopt, true}},
        {SDLK_KP_ENTER, true, 5, 2, {true, std::nullopt, false}},
        {SDLK_RETURN, false, 0, std::nullopt, {true, std::nullopt, false}},
        {SDLK_a, false, 5, 2, {false, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        const ListKey got = list_key(c.key, c.repeat, c.rows, c.selected, h);
        EXPECT_EQ(got.handled, c.want.handled) << c.key;
        EXPECT_EQ(got.select, c.want.select) << c.key;
        EXPECT_EQ(got.play, c.want.play) << c.key;
    }
    // The new row comes whole into view, moving the list as little as it can.
    EXPECT_EQ(scroll_to_row(0, 300.0f, h), 0.0f);
    EXPECT_EQ(scroll_to_row(1, 0.0f, h), 0.0f);
    EXPECT_EQ(scroll_to_row(4, 0.0f, h), 4 * ROW_PITCH + ROW_H - h);
}

// On the open panel: the list has the keyboard, Down selects the next world and its detail,
// Tab leaves the list; in the form, the seed's hint and value follow its text, the dice puts a
// number back, and a name past 32 characters disables "Create and play".
TEST(WorldsPanel, TheFocusedListTakesTheArrowsAndTheFieldWatcherFollowsTheForm) {
    Panel p("keys");
    ASSERT_TRUE(open_on_three_worlds(p));
    engine::World& w = p.t->w;
    const auto key = [&](std::int32_t code) { p.key(code); };
    EXPECT_EQ(w.resource<ui_toolkit::InputFocus>().entity, w.resource<WorldsScreen>().list);
    key(SDLK_DOWN);
    EXPECT_EQ(w.resource<WorldsScreen>().selected, 1u);
    EXPECT_TRUE(p.shows("BETA"));
    key(SDLK_END);
    EXPECT_EQ(w.resource<WorldsScreen>().selected, 2u);
    key(SDLK_TAB);
    EXPECT_NE(w.resource<ui_toolkit::InputFocus>().entity, w.resource<WorldsScreen>().list);
    key(SDLK_UP);  // not on the list any more
    EXPECT_EQ(w.resource<WorldsScreen>().selected, 2u);

    p.press("worlds.create");
    const auto input_of = [&](std::string_view id) { return w.children(p.t->by_id(id)).front(); };
    EXPECT_EQ(w.resource<ui_toolkit::InputFocus>().entity, input_of("create.name"));
    const auto seed_value = [&] { return w.get<ui_toolkit::Text>(w.storage<SeedValue>()->entities().front())->text; };
    const auto hint_shown = [&] {
        return w.get<ui_toolkit::VisibilityC>(w.storage<SeedHint>()->entities().front())->value != ui_toolkit::Visibility::Hidden;
    };
    const struct {
        std::string seed;
        std::string value;
        bool hint;
    } seeds[] = {{"hello", std::to_string(base::fnv1a64(std::string_view("hello"))), false}, {"", "", true}, {"42", "", false}};
    for (const auto& s : seeds) {
        p.type("create.seed", s.seed);
        p.frames();
        EXPECT_EQ(seed_value(), s.value) << s.seed;
        EXPECT_EQ(hint_shown(), s.hint) << s.seed;
    }
    p.type("create.seed", "");
    p.frames();
    p.press("create.seed.dice");
    const std::string rolled = w.get<ui_toolkit::EditableText>(input_of("create.seed"))->text;
    EXPECT_FALSE(rolled.empty());
    EXPECT_TRUE(std::all_of(rolled.begin(), rolled.end(), [](char c) { return c >= '0' && c <= '9'; })) << rolled;
    EXPECT_FALSE(hint_shown());
    EXPECT_EQ(w.resource<ui_toolkit::InputFocus>().entity, input_of("create.seed"));  // a click hands it the keyboard

    const auto play_enabled = [&] { return !w.has<ui_toolkit::InteractionDisabled>(p.t->by_id("create.play")); };
    for (const auto& [name, ok] : {std::pair{std::string(33, 'x'), false}, std::pair{std::string("   "), false},
                                   std::pair{std::string(32, 'x'), true}}) {
        p.type("create.name", name);
        p.frames();
        EXPECT_EQ(play_enabled(), ok) << '"' << name << '"';
    }
    p.press("create.cancel");
    EXPECT_EQ(w.resource<ui_toolkit::InputFocus>().entity, w.resource<WorldsScreen>().list);
}

// A slow frame can carry list keys and a Tab: the list takes the keys struck on it, Down before
// a Tab away included, and none struck on Back before a Tab onto it.
TEST(WorldsPanel, ListKeysBesideATabInOneFrameAreTheListsWhereStruckOnIt) {
    Panel p("list-tab");
    ASSERT_TRUE(open_on_three_worlds(p));
    engine::World& w = p.t->w;
    const engine::Entity list = w.resource<WorldsScreen>().list;
    const struct {
        const char* name;
        engine::Entity from;
        std::array<std::int32_t, 2> keys;
        std::size_t selected;
    } cases[] = {{"Down then Tab, from the list", list, {SDLK_DOWN, SDLK_TAB}, 1},
                 {"End then Tab, from Back", p.t->by_id("worlds.back"), {SDLK_END, SDLK_TAB}, 0}};
    for (const auto& c : cases) {
        w.resource_mut<ui_toolkit::InputFocus>().entity = list;
        p.frames();
        p.key(SDLK_HOME);
        ASSERT_EQ(w.resource<WorldsScreen>().selected, 0u) << c.name;
        w.resource_mut<ui_toolkit::InputFocus>().entity = c.from;
        p.frames();
        for (const std::int32_t k : c.keys) w.send(ui_toolkit::KeyboardInput{0, k, true, false, 0});
        p.frames();
        for (const std::int32_t k : c.keys) w.send(ui_toolkit::KeyboardInput{0, k, false, false, 0});
        p.frames();
        EXPECT_NE(w.resource<ui_toolkit::InputFocus>().entity, c.from) << c.name;
        EXPECT_EQ(w.resource<WorldsScreen>().selected, c.selected) << c.name;
    }
}

// The Enter that presses a focused button is that button's own: the rename dialog or the create
// form it opens has the keyboard from the next key on, so a keyboard player types the name
// before an Enter in the field saves it or creates the world.
TEST(WorldsPanel, TheEnterThatOpensTheRenameDialogOrTheFormIsNotTheirFieldsEnter) {
    Panel p("enter");
    p.quiet_server();
    ASSERT_TRUE(open_on_three_worlds(p));
    engine::World& w = p.t->w;
    const auto enter = [&] { p.key(SDLK_RETURN); };
    const auto input_of = [&](std::string_view id) { return w.children(p.t->by_id(id)).front(); };
    const auto focus = [&]() -> engine::Entity& { return w.resource_mut<ui_toolkit::InputFocus>().entity; };

    focus() = p.t->by_id("worlds.edit");
    enter();
    ASSERT_FALSE(p.t->by_id("rename.dialog").is_none());
    EXPECT_EQ(focus(), input_of("rename.field"));
    p.type("rename.field", "Alpha Prime");
    enter();
    EXPECT_TRUE(p.t->by_id("rename.dialog").is_none());
    EXPECT_EQ(*base::json::read_json_file(p.worlds / "a" / "client.json")->find("name")->as_string(), "Alpha Prime");

    focus() = p.t->by_id("worlds.create");
    enter();
    EXPECT_TRUE(w.resource<WorldsScreen>().create);
    EXPECT_EQ(w.get_resource<LocalServer>(), nullptr);
    ASSERT_EQ(focus(), input_of("create.name"));
    p.type("create.name", "Typed Name");
    enter();
    ASSERT_NE(w.get_resource<LocalServer>(), nullptr);
    EXPECT_EQ(*base::json::read_json_file(p.worlds / "typed-name" / "client.json")->find("name")->as_string(), "Typed Name");
    w.resource_mut<LocalServer>().close_stdin();
    for (int i = 0; i < 600 && !w.resource_mut<LocalServer>().poll_exit(); ++i) std::this_thread::sleep_for(50ms);
}

// A slow frame that carries a key and then a Tab acts on the key where it was struck: the
// arrow on the list moves its selection and the Enter in the rename field saves the name,
// though the Tab after them took the focus on; the Tab's Play is the new detail's, and the
// Tab's repeats go on from it.
TEST(WorldsPanel, AKeyStruckBeforeATabInOneFrameActsWhereItWasStruck) {
    Panel p("key-then-tab");
    ASSERT_TRUE(open_on_three_worlds(p));
    engine::World& w = p.t->w;
    const auto focus = [&] { return w.resource<ui_toolkit::InputFocus>().entity; };
    const auto frame = [&](std::int32_t first) {
        for (const std::int32_t code : {first, std::int32_t{SDLK_TAB}}) w.send(ui_toolkit::KeyboardInput{0, code, true, false, 0});
        p.frames(1);
        for (const std::int32_t code : {first, std::int32_t{SDLK_TAB}}) w.send(ui_toolkit::KeyboardInput{0, code, false, false, 0});
        p.frames();
    };
    ASSERT_EQ(focus(), w.resource<WorldsScreen>().list);
    frame(SDLK_DOWN);
    EXPECT_EQ(w.resource<WorldsScreen>().selected, 1u);
    EXPECT_TRUE(p.shows("BETA"));
    EXPECT_EQ(focus(), p.t->by_id("worlds.play"));  // the new detail's, as one key a frame gives

    p.press("worlds.edit");
    ASSERT_EQ(focus(), w.children(p.t->by_id("rename.field")).front());
    p.type("rename.field", "Beta Prime");
    p.frames();
    frame(SDLK_RETURN);
    EXPECT_TRUE(p.t->by_id("rename.dialog").is_none());
    EXPECT_EQ(*base::json::read_json_file(p.worlds / "b" / "client.json")->find("name")->as_string(), "Beta Prime");

    // A Tab held from such a frame repeats on from the new Play, as from the one it took the focus to.
    w.resource_mut<ui_toolkit::InputFocus>().entity = w.resource<WorldsScreen>().list;
    p.frames();
    for (const std::int32_t code : {SDLK_DOWN, SDLK_TAB}) w.send(ui_toolkit::KeyboardInput{0, code, true, false, 0});
    p.frames(1);
    w.send(ui_toolkit::KeyboardInput{0, SDLK_DOWN, false, false, 0});
    p.frames();
    ASSERT_EQ(w.resource<WorldsScreen>().selected, 2u);
    ASSERT_EQ(focus(), p.t->by_id("worlds.play"));
    w.send(ui_toolkit::KeyboardInput{0, SDLK_TAB, true, true, 0});
    p.frames(1);
    EXPECT_EQ(focus(), p.t->by_id("worlds.edit"));
    w.send(ui_toolkit::KeyboardInput{0, SDLK_TAB, false, false, 0});
    p.frames();
}

// A slow frame can carry an Enter that the create panel refuses (the name is blank), a letter
// and a Tab on to the seed: the letter stays in the name, as it would with a frame a key.
TEST(WorldsPanel, ALetterAfterARefusedEnterStaysInTheNameThoughATabFollowsInTheFrame) {
    Panel p("refused-enter-tab");
    ASSERT_TRUE(open_on_three_worlds(p));
    engine::World& w = p.t->w;
    p.press("worlds.create");
    ASSERT_TRUE(w.resource<WorldsScreen>().create);
    const auto input_of = [&](std::string_view id) { return w.children(p.t->by_id(id)).front(); };
    const auto text_of = [&](std::string_view id) { return w.get<ui_toolkit::EditableText>(input_of(id))->text; };
    p.type("create.name", "");
    p.frames();
    ASSERT_EQ(w.resource<ui_toolkit::InputFocus>().entity, input_of("create.name"));
    const std::string seed = text_of("create.seed");
    for (const auto& [key, text] : {std::pair<std::int32_t, const char*>{SDLK_RETURN, ""}, {SDLK_c, "c"}, {SDLK_TAB, ""}, {SDLK_d, "d"}}) {
        w.send(ui_toolkit::KeyboardInput{0, key, true, false, 0});
        if (*text) w.send(ui_toolkit::TextInput{text, w.resource<engine::Messages<ui_toolkit::KeyboardInput>>().end_cursor()});
        w.send(ui_toolkit::KeyboardInput{0, key, false, false, 0});
    }
    p.frames();
    EXPECT_EQ(w.get_resource<LocalServer>(), nullptr);
    EXPECT_EQ(text_of("create.name"), "c");
    EXPECT_EQ(text_of("create.seed"), seed + "d");
    EXPECT_EQ(w.resource<ui_toolkit::InputFocus>().entity, input_of("create.seed"));
}

// Escape leaves the create form for the detail, as Cancel does: a keyboard player on a field or
// a button of the form, which the detail has none of, goes on from the list, whose arrows move
// the selection, rather than from a node that went with the form.
TEST(WorldsPanel, EscapeFromTheCreateFormGivesTheKeyboardToTheList) {
    Panel p("form-escape");
    ASSERT_TRUE(open_on_three_worlds(p));
    engine::World& w = p.t->w;
    const auto focus = [&] { return w.resource<ui_toolkit::InputFocus>().entity; };
    // The name's input, which has the keyboard as the form opens, and the seed's dice button.
    for (const auto& [on, field] : {std::pair{"create.name", true}, std::pair{"create.seed.dice", false}}) {
        SCOPED_TRACE(on);
        p.press("worlds.create");
        ASSERT_FALSE(p.t->by_id("create.form").is_none());
        const engine::Entity node = p.t->by_id(on);
        ASSERT_FALSE(node.is_none());
        w.resource_mut<ui_toolkit::InputFocus>().entity = field ? w.children(node).front() : node;
        p.frames();
        p.t->escape();
        p.frames();
        ASSERT_TRUE(p.t->by_id("create.form").is_none());
        EXPECT_EQ(focus(), w.resource<WorldsScreen>().list);
        const std::size_t before = w.resource<WorldsScreen>().selected.value_or(0);
        p.key(before == 0 ? SDLK_DOWN : SDLK_UP);
        EXPECT_NE(w.resource<WorldsScreen>().selected.value_or(before), before) << "the list takes the arrows";
    }
}

// What the clipboard holds goes into the name, seed and rename fields only when it holds no
// control character: a pasted line break or tab would otherwise sit in a world's name or seed.
// A line end closing the paste, as a copied line carries, is left behind instead.
TEST(WorldsPanel, ThePanelsFieldsRefuseAPasteWithControlCharacters) {
    Panel p("paste");
    ASSERT_TRUE(open_on_three_worlds(p));
    engine::World& w = p.t->w;
    w.insert_resource(ui_toolkit::Clipboard::memory());
    const auto input_of = [&](std::string_view id) { return w.children(p.t->by_id(id)).front(); };
    const auto paste = [&](std::string_view id, const std::string& text) {
        const engine::Entity input = input_of(id);
        w.resource_mut<ui_toolkit::InputFocus>().entity = input;
        EXPECT_TRUE(w.resource_mut<ui_toolkit::Clipboard>().set(text));
        w.send(ui_toolkit::KeyboardInput{0, SDLK_v, true, false, KMOD_LCTRL});
        p.frames(1);
        w.send(ui_toolkit::KeyboardInput{0, SDLK_v, false, false, KMOD_LCTRL});
        p.frames();
        return w.get<ui_toolkit::EditableText>(input)->text;
    };
    const auto check = [&](std::string_view id, const std::string& start) {
        for (const std::string& bad : std::initializer_list<std::string>{"a\nb", "a\tb", "\r", std::string("a\0b", 3), "a\x7f", "a\xc2\x85"})
            EXPECT_EQ(paste(id, bad), start) << id;
        EXPECT_EQ(paste(id, " Ridge\r\n"), start + " Ridge") << id;  // a copied line's end is left behind
        EXPECT_EQ(paste(id, "\n"), start + " Ridge") << id;
    };
    p.press("worlds.edit");
    ASSERT_FALSE(p.t->by_id("rename.field").is_none());
    check("rename.field", "Alpha");
    p.press("worlds.dialog.cancel");
    p.press("worlds.create");
    ASSERT_TRUE(w.resource<WorldsScreen>().create);
    check("create.name", "New world");
    const std::string seed = w.get<ui_toolkit::EditableText>(input_of("create.seed"))->text;
    check("create.seed", seed);
}

// A server killed under the game after its address line: the player is told in the next frames
// with the server's last lines, not when the connection times out; an automated run fails.
TEST(ServerEnd, AServerKilledUnderTheGameIsToldAtOnce) {
    const struct {
        client::shell::Screen screen;
        bool automated;
        const char* dialog;  // none: the run ends instead
    } cases[] = {
        {client::shell::Screen::Loading, false, "sp.failed"},
        {client::shell::Screen::Playing, false, "lost.dialog"},
        {client::shell::Screen::Playing, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("screen {} automated {}", static_cast<int>(c.screen), c.automated));
        Panel p("killed");
        ASSERT_TRUE(p.t->settle_fonts());
        p.t->w.resource_mut<client::shell::LaunchOptions>().automated = c.automated;
        p.t->w.resource_mut<engine::NextState<client::shell::Screen>>().set(c.screen);
        p.frames(2);
        auto server = p.stand_in_server("echo 'error: chunk store: the disk is on fire' >&2; exec sleep 120");
        ASSERT_TRUE(server);
        server->ready = true;
        server->connect_issued = true;
        const pid_t pid = server->child.pid();
        p.t->w.insert_resource(std::move(*server));
        p.frames(2);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::optional<engine::AppExit> exit;  // should_exit reads each request once
        const auto told = [&] {
            if (!exit) exit = p.t->app.should_exit();
            return c.dialog ? !p.t->by_id(c.dialog).is_none() : exit.has_value();
        };
        while (!told() && std::chrono::steady_clock::now() < deadline) p.frames(1);
        ASSERT_TRUE(told());
        EXPECT_TRUE(p.t->w.has_resource<client::shell::LeavingGame>()) << "the connection's own loss adds no second dialog";
        if (!c.dialog) {
            EXPECT_EQ(exit->code, 1);
            continue;
        }
        EXPECT_FALSE(p.t->by_id("lost.back").is_none());
        EXPECT_TRUE(p.shows("signal: 9"));
        EXPECT_TRUE(p.shows("error: chunk store: the disk is on fire"));
        // Loading: the failed start gives up its server; play keeps it for the way back.
        EXPECT_EQ(p.t->w.has_resource<LocalServer>(), c.screen == client::shell::Screen::Playing);
        if (c.screen == client::shell::Screen::Playing) {
            EXPECT_TRUE(p.shows("The connection to the server was lost."));
            EXPECT_TRUE(base::json::read_json_file(p.worlds / "client.json")) << "the visit is recorded";
        }
    }
}

// The real server killed while its world loads: the dialog says so, and a second start of the
// same world finds no lock left behind and becomes ready again.
TEST(ServerEnd, AWorldWhoseServerWasKilledStartsAgain) {
    Panel p("again");
    ASSERT_TRUE(p.t->settle_fonts());
    ASSERT_TRUE(create_world(p.worlds, "w", 7));
    const fs::path folder = list_worlds(p.worlds).at(0).folder;
    // Ready as the watch finds it, but with no connection made: this app has no network.
    const auto ready = [&] {
        auto* s = p.t->w.get_resource_mut<LocalServer>();
        if (!s) return false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const PollResult r = poll_local_server(*s, Clock::now());
            if (std::holds_alternative<PollReady>(r)) return s->connect_issued = true;
            if (std::holds_alternative<PollFailed>(r)) return false;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    start_local_server(p.t->w, folder, false);
    p.t->w.apply_commands();
    ASSERT_TRUE(ready());
    ASSERT_EQ(::kill(p.t->w.resource<LocalServer>().child.pid(), SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (p.t->by_id("sp.failed").is_none() && std::chrono::steady_clock::now() < deadline) p.frames(1);
    ASSERT_FALSE(p.t->by_id("sp.failed").is_none());
    EXPECT_TRUE(p.shows("the world server stopped (signal: 9) while the world was loading."));
    EXPECT_FALSE(p.t->w.has_resource<LocalServer>());

    start_local_server(p.t->w, folder, false);
    p.t->w.apply_commands();
    ASSERT_TRUE(ready()) << "a second start of the world";
    auto& again = p.t->w.resource_mut<LocalServer>();
    again.close_stdin();  // it saves and stops by itself
    const auto stop = std::chrono::steady_clock::now() + 60s;
    while (!again.poll_exit() && std::chrono::steady_clock::now() < stop) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(again.poll_exit());
    EXPECT_TRUE(again.poll_exit()->success());
}


}  // namespace client_singleplayer_panel_test
