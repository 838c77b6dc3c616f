// The pause menu on a headless app with the shell and the HUD: when the lines go to the local
// world server, the tree and its texts, the button actions, the invite dialog and photo mode.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_keycode.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <unistd.h>

#include "client/admin/panel.hpp"
#include "client/app/capture_target.hpp"
#include "client/app/quit_marker.hpp"
#include "client/app/window.hpp"
#include "client/app/window_images.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/pause/actions.hpp"
#include "client/pause/pause.hpp"
#include "client/pause/photo.hpp"
#include "client/pause/view.hpp"
#include "client/play/stats.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/quit.hpp"
#include "client/singleplayer/thumb_cache.hpp"
#include "client/shell/flow_types.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/kit.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/players.hpp"
#include "platform/files.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "test_paths.hpp"

namespace client::pause::pause_menu_test {
namespace {

namespace fs = std::filesystem;
using engine::Entity;

struct PauseApp : shell::testing::ShellApp {
    Entity root;
    // `before_hud` spawns what the game spawns before the HUD root (it draws under the HUD unless
    // it stacks higher).
    explicit PauseApp(const std::function<void(engine::Commands&)>& before_hud = {}) {
        app.add_message<game::protocol::chat::ChatSend>();
        app.add_message<game::protocol::players::TpaRequest>();
        app.add_plugin(hud::HudPlugin{});
        app.add_plugin(PausePlugin{});
        engine::Commands c = w.commands();
        if (before_hud) before_hud(c);
        root = ui::spawn_hud_root(c, std::nullopt);
        w.apply_commands();
    }
    void key(std::int32_t scancode, std::int32_t keycode) {
        w.send(ui_toolkit::KeyboardInput{scancode, keycode, true, false, 0});
        app.update();
        w.send(ui_toolkit::KeyboardInput{scancode, keycode, false, false, 0});
        app.update();
    }
    void f1() { key(58, SDLK_F1); }
    void esc() { key(41, SDLK_ESCAPE); }
    const std::vector<std::uint8_t>& kinds() { return w.resource<ui::Overlays>().kinds; }
    std::string text_of(std::string_view id) {
        const Entity e = by_id(id);
        const auto* t = e.is_none() ? nullptr : w.get<ui_toolkit::Text>(e);
        return t ? t->text : std::string("<none>");
    }
    std::string slot(std::uint8_t kind) {
        for (Entity e : w.storage<Slot>()->entities())
            if (w.get<Slot>(e)->kind == kind) return w.get<ui_toolkit::Text>(e)->text;
        return "<none>";
    }
    bool has_slot(std::uint8_t kind) {
        const auto* s = w.storage<Slot>();
        if (!s) return false;
        for (Entity e : s->entities())
            if (w.get<Slot>(e)->kind == kind) return true;
        return false;
    }
    void activate(std::string_view id) {
        const Entity e = by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        w.send(ui_toolkit::Activate{e});
        app.update();
        app.update();
    }
    std::size_t count_of_roots() {
        const auto* s = w.storage<PauseRoot>();
        return s ? s->entities().size() : 0;
    }
    bool settle() {
        if (!settle_fonts()) return false;
        step();
        step();
        return true;
    }
};

// A local world whose server is `cat`: what the client writes to it lands in its server.log.
struct LocalCat {
    fs::path dir;
    explicit LocalCat(std::string_view name) {
        dir = fs::path(TZN_TEST_SCRATCH) / (std::string(name) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~LocalCat() { fs::remove_all(dir); }
    void start(engine::World& w, std::string name = "My World") {
        auto cat = singleplayer::spawn_piped_child("/bin/cat", {}, {}, dir / "server.log", {});
        ASSERT_TRUE(cat) << cat.error().message;
        cat->world_name = std::move(name);
        cat->folder = dir;
        w.insert_resource(std::move(*cat));
        w.insert_resource(singleplayer::LocalStart{std::nullopt, 1234, std::chrono::steady_clock::now()});
    }
    // The lines the server got, once they are through the pipe.
    std::string log(std::size_t want_bytes) {
        std::string text;
        for (int i = 0; i < 400; ++i) {
            text = platform::read_file(dir / "server.log", 1 << 16).value_or("");
            if (text.size() >= want_bytes) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return text;
    }
};

// The pause menu open over a local world whose server is `cat`: false when the fonts never settled.
[[nodiscard]] bool open_local_pause(PauseApp& t, LocalCat& cat, std::string name = "My World") {
    cat.start(t.w, std::move(name));
    if (!t.settle()) return false;
    t.esc();
    t.step();
    return true;
}

TEST(PauseLines, AlternateOnlyInALocalWorldWithFewerThanTwoPlayers) {
    struct Case {
        bool local, open;
        std::size_t names;
        bool paused;
        PauseLine line;
        bool after;
    };
    const Case cases[] = {
        {true, true, 1, false, PauseLine::Pause, true},   {true, true, 1, true, PauseLine::None, true},
        {true, false, 1, true, PauseLine::Resume, false}, {true, false, 1, false, PauseLine::None, false},
        {true, true, 0, false, PauseLine::Pause, true},   {true, true, 2, false, PauseLine::None, false},
        {true, true, 2, true, PauseLine::None, false},    {false, true, 1, false, PauseLine::None, false},
        {false, false, 1, true, PauseLine::None, true},
    };
    for (const Case& c : cases) {
        const PauseStep s = pause_step(c.local, c.open, c.names, c.paused);
        EXPECT_EQ(s.line, c.line) << c.local << c.open << c.names << c.paused;
        EXPECT_EQ(s.paused, c.after) << c.local << c.open << c.names << c.paused;
    }
}

TEST(PauseTexts, PlayTimeRoundTripAndSlots) {
    EXPECT_EQ(play_time_text(59), "59 min");
    EXPECT_EQ(play_time_text(60), "1 h 0 min");
    EXPECT_EQ(play_time_text(125), "2 h 5 min");
    EXPECT_EQ(round_trip_ms(0.0426), 43);
    EXPECT_EQ(round_trip_ms(70.0), 65535);
    EXPECT_EQ(round_trip_ms(-1.0), 0);
    WorldCard local;
    local.local = true;
    local.seed = 42;
    EXPECT_EQ(slot_text(SLOT_SEED, local, {}), "42 \u00b7 ");
    EXPECT_EQ(slot_text(SLOT_INVITE, local, {}), "open to friends");
    local.address = game::net::SocketAddr::v4(192, 168, 1, 5, 40000);
    EXPECT_EQ(slot_text(SLOT_INVITE, local, {}), "LAN 192.168.1.5:40000");
    std::array<std::uint8_t, 16> v6{};
    v6[15] = 1;
    local.address = game::net::SocketAddr::v6(v6, 7);
    EXPECT_EQ(slot_text(SLOT_INVITE, local, {}), "LAN [::1]:7");
    SlotValues two;
    two.players = 2;
    EXPECT_EQ(slot_text(SLOT_PLAYERS, local, two), "2 / 64 online");
    EXPECT_EQ(slot_text(SLOT_TITLE, local, two), "Menu");
    EXPECT_EQ(slot_text(SLOT_PING, WorldCard{}, {}), "\u2014");
}

TEST(PauseMenu, ALocalWorldAloneFreezesAndSettingsOverItKeepsItFrozen) {
    PauseApp t;
    LocalCat cat("pause-local");
    cat.start(t.w);
    ASSERT_TRUE(t.settle());
    t.esc();
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE}));
    t.step();
    EXPECT_EQ(t.count_of_roots(), 1u);
    EXPECT_EQ(t.slot(SLOT_TITLE), "PAUSED");
    EXPECT_EQ(t.slot(SLOT_SUBTITLE), "The world is frozen until you resume.");
    EXPECT_EQ(t.slot(SLOT_QUIT), "Save and quit to menu");
    EXPECT_EQ(t.slot(SLOT_PLAYERS), "only you");
    EXPECT_EQ(t.slot(SLOT_NAME), "My World");
    EXPECT_TRUE(t.has_slot(SLOT_SEED));
    EXPECT_FALSE(t.has_slot(SLOT_PING));
    EXPECT_FALSE(t.by_id("pause.invite").is_none());
    EXPECT_TRUE(t.w.resource<PauseState>().paused);

    // Settings over the menu hide it without a line; closing settings shows it again.
    t.activate("pause.settings");
    t.activate("pause.settings");
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE, KIND_SETTINGS}));
    const Entity root = t.w.storage<PauseRoot>()->entities()[0];
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(root)->display, ui_toolkit::Display::None);
    ASSERT_TRUE(t.w.has_resource<frontend::SettingsScreen>());
    EXPECT_TRUE(t.w.resource<frontend::SettingsScreen>().over_pause);
    EXPECT_FALSE(t.by_id("settings.tab.graphics").is_none());
    t.esc();
    t.step();
    EXPECT_FALSE(t.w.has_resource<frontend::SettingsScreen>());
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE}));
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(root)->display, ui_toolkit::Display::Flex);
    EXPECT_EQ(t.w.get<ui_toolkit::VisibilityC>(root)->value, ui_toolkit::Visibility::Inherited);
    // Back on the settings page takes its kind away as Escape does.
    t.activate("pause.settings");
    t.activate("settings.back");
    t.step();
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE}));
    EXPECT_FALSE(t.w.has_resource<frontend::SettingsScreen>());
    t.esc();
    EXPECT_TRUE(t.kinds().empty());
    t.step();
    EXPECT_EQ(t.count_of_roots(), 0u);
    EXPECT_FALSE(t.w.resource<PauseState>().paused);
    EXPECT_EQ(cat.log(13), "pause\nresume\n");

    // A friend on: the menu reads "Menu" and writes nothing; the friend joining while paused
    // clears the state without a line.
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{1, "alice"}, {2, "bob"}};
    t.esc();
    t.step();
    EXPECT_EQ(t.slot(SLOT_TITLE), "MENU");
    EXPECT_EQ(t.slot(SLOT_PLAYERS), "2 / 64 online");
    t.esc();
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{1, "alice"}};
    t.esc();
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{1, "alice"}, {2, "bob"}};
    t.step();
    EXPECT_FALSE(t.w.resource<PauseState>().paused);
    t.esc();
    t.step();
    EXPECT_EQ(cat.log(19), "pause\nresume\npause\n");
}

TEST(PauseMenu, ARemoteServerKeepsRunningAndListsItsOwnRows) {
    PauseApp t;
    game::mirror::ServerInfo info;
    info.status.name = "Test";
    info.status.worldgen = "terrain-v5";
    info.status.max_players = 32;
    t.w.insert_resource(info);
    ASSERT_TRUE(t.settle());
    t.esc();
    t.step();
    EXPECT_EQ(t.slot(SLOT_TITLE), "MENU");
    EXPECT_EQ(t.slot(SLOT_SUBTITLE), "The server keeps running while this menu is open.");
    EXPECT_EQ(t.slot(SLOT_QUIT), "Disconnect");
    EXPECT_EQ(t.slot(SLOT_NAME), "Test");
    EXPECT_EQ(t.slot(SLOT_TERRAIN), "terrain-v5");
    EXPECT_EQ(t.slot(SLOT_PLAYERS), "0 / 32 online");
    EXPECT_TRUE(t.has_slot(SLOT_PING));
    EXPECT_FALSE(t.has_slot(SLOT_SEED));
    EXPECT_TRUE(t.by_id("pause.invite").is_none());
    // Settings comes right after Resume on a server.
    const auto nav = t.w.children(t.by_id("pause.nav"));
    ASSERT_GE(nav.size(), 2u);
    EXPECT_EQ(t.w.get<ui::UiId>(nav[1])->text, "pause.settings");
    EXPECT_FALSE(t.w.resource<PauseState>().paused);
    // The copy without a seed does nothing.
    pause_copy_seed(t.w);
}

// The seed's copy button puts the seed on the system clipboard (SDL's own, here without a display).
TEST(PauseMenu, TheSeedCopiesToTheSystemClipboard) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        PauseApp t;
        std::vector<std::string> toasts;
        t.app.add_systems(engine::Update, engine::system("test::toasts", [&toasts](engine::World& w) {
                              for (const ui::Toast& m : w.read<ui::Toast>()) toasts.push_back(m.text);
                          }));
        WorldCard card;
        card.seed = 9001;
        card.local = true;
        t.w.insert_resource(card);
        pause_copy_seed(t.w);
        t.step();
        EXPECT_EQ(toasts, std::vector<std::string>{"Copied to the clipboard"});
        char* text = SDL_GetClipboardText();
        EXPECT_STREQ(text, "9001");
        SDL_free(text);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The play time runs from the join, not from the menu's first opening: on a server, and in a
// local world whose first playing frame has not come yet.
TEST(PauseMenu, PlayTimeCountsFromTheConnectionAttemptWithoutALocalStartOfPlay) {
    const auto joined = std::chrono::steady_clock::now() - std::chrono::minutes(125) - std::chrono::seconds(5);
    {
        PauseApp t;
        t.w.insert_resource(game::mirror::ServerInfo{});
        t.w.insert_resource(shell::ConnectTarget{game::net::SocketAddr::v4(127, 0, 0, 1, 4000), joined});
        ASSERT_TRUE(t.settle());
        t.esc();
        t.step();
        EXPECT_EQ(t.slot(SLOT_PLAY_TIME), "2 h 5 min");
    }
    {
        PauseApp t;
        LocalCat cat("pause-play-time");
        cat.start(t.w);
        t.w.insert_resource(shell::ConnectTarget{game::net::SocketAddr::v4(127, 0, 0, 1, 4000), joined});
        ASSERT_TRUE(t.settle());
        t.esc();
        t.step();
        EXPECT_EQ(t.slot(SLOT_PLAY_TIME), "2 h 5 min");
        // Once the world marks its first playing frame, that is the start.
        t.w.remove_resource<WorldCard>();
        t.w.resource_mut<singleplayer::LocalServer>().loaded_at = std::chrono::steady_clock::now();
        t.esc();
        t.step();
        t.esc();
        t.step();
        EXPECT_EQ(t.slot(SLOT_PLAY_TIME), "0 min");
    }
}

// The stored play time saturates at the largest count when it is recorded; the card adds the
// session's minutes to it without wrapping round to a few minutes.
TEST(PauseMenu, PlayTimeAddsTheSessionToTheStoredSecondsWithoutWrapping) {
    const struct {
        std::uint64_t stored_s;
        const char* shown;
    } cases[] = {
        {100, "3 h 21 min"},  // 100 s + 3 h 20 min
        {UINT64_MAX - 30, "5124095576030431 h 0 min"},
        {UINT64_MAX, "5124095576030431 h 0 min"},
    };
    for (const auto& c : cases) {
        PauseApp t;
        LocalCat cat("pause-play-stored");
        std::ofstream(cat.dir / "client.json") << fmt::format(R"({{"name": "Old", "play_s": {}}})", c.stored_s);
        cat.start(t.w);
        t.w.resource_mut<singleplayer::LocalServer>().loaded_at =
            std::chrono::steady_clock::now() - std::chrono::minutes(200) - std::chrono::seconds(5);
        ASSERT_TRUE(t.settle());
        t.esc();
        t.step();
        EXPECT_EQ(t.slot(SLOT_PLAY_TIME), c.shown) << c.stored_s;
    }
}

TEST(PauseActions, ResumeSettingsPhotoAndIdsThatAreNotTheMenus) {
    PauseApp t;
    ASSERT_TRUE(t.settle());
    t.w.resource_mut<ui::Overlays>().kinds = {KIND_PAUSE, KIND_SETTINGS};
    pause_resume(t.w);
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_SETTINGS}));
    EXPECT_EQ(t.w.resource<ui_toolkit::CursorGrab>().mode, ui_toolkit::CursorGrab::Mode::Locked);
    t.w.resource_mut<ui::Overlays>().kinds = {KIND_PAUSE};
    pause_enter_photo(t.w);
    pause_enter_photo(t.w);
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE, KIND_PHOTO}));
    for (const char* id : {"pause.resum", "pause.resume.", "pause", ""}) {
        t.w.resource_mut<ui::Overlays>().kinds = {KIND_PAUSE};
        engine::Commands c = t.w.commands();
        const Entity e = c.spawn(ui::UiId{id});
        t.w.apply_commands();
        pause_activate(t.w, e);
        t.w.apply_commands();
        EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE})) << id;
    }
}

// A slow frame can carry the Escape that closes the menu and a click on one of its entries: the
// menu is gone when the entry would act, and an entry that opens over the menu (the settings page,
// photo mode) does not open over the game without it, the world resumed beneath.
TEST(PauseActions, AnEntryClickedInTheFrameWhoseEscapeClosesTheMenuOpensNothingOverTheGame) {
    for (const char* id : {"pause.settings", "pause.photo"}) {
        SCOPED_TRACE(id);
        PauseApp t;
        ASSERT_TRUE(t.settle());
        t.esc();
        t.step();
        ASSERT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE}));
        const Entity entry = t.by_id(id);
        ASSERT_FALSE(entry.is_none());
        t.w.send(ui_toolkit::KeyboardInput{41, SDLK_ESCAPE, true, false, 0});
        t.w.send(ui_toolkit::Activate{entry});
        t.app.update();
        t.w.send(ui_toolkit::KeyboardInput{41, SDLK_ESCAPE, false, false, 0});
        t.app.update();
        t.step();
        EXPECT_TRUE(t.kinds().empty() || t.kinds().front() == KIND_PAUSE) << "kinds " << t.kinds().size();
    }
}

// A slow frame can carry clicks on two of the menu's entries: the first closes the menu or opens
// something over it, and the second, aimed at the menu as it stood, does nothing. Resume and then
// the settings page opened the page over the game, the world resumed beneath it; the page and
// then Resume left it open with no menu under it. Copying the seed leaves the menu as it was.
TEST(PauseActions, OfTwoEntriesClickedInOneFrameOnlyTheFirstActsOnTheMenu) {
    const struct {
        const char* first;
        const char* second;
        std::vector<std::uint8_t> kinds;
        bool open_to_lan = false;  // the world's invite then copies its address
    } cases[] = {
        {"pause.resume", "pause.settings", {}},
        {"pause.resume", "pause.photo", {}},
        {"pause.settings", "pause.resume", {KIND_PAUSE, KIND_SETTINGS}},
        {"pause.photo", "pause.resume", {KIND_PAUSE, KIND_PHOTO}},
        {"pause.seed.copy", "pause.resume", {}},
        // Copying the address a world is open under leaves the menu as it was too.
        {"pause.invite", "pause.resume", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ", then " << c.second);
        PauseApp t;
        WorldCard card;
        card.seed = 42;  // a local world's card offers the seed's copy button
        card.local = true;
        if (c.open_to_lan) card.address = game::net::SocketAddr::v4(192, 168, 1, 5, 40000);
        t.w.insert_resource(card);
        ASSERT_TRUE(t.settle());
        t.esc();
        t.step();
        ASSERT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE}));
        const Entity first = t.by_id(c.first), second = t.by_id(c.second);
        ASSERT_FALSE(first.is_none());
        ASSERT_FALSE(second.is_none());
        t.w.send(ui_toolkit::Activate{first});
        t.w.send(ui_toolkit::Activate{second});
        t.step();
        EXPECT_EQ(t.kinds(), c.kinds);
    }
}

// A game started straight into a world has no main menu; its pause menu still shows the ring on
// the button Tab reaches, and Enter there acts as a click does.
TEST(PauseActions, TabRingsTheFocusedEntryAndEnterActivatesIt) {
    PauseApp t;
    ASSERT_TRUE(t.settle());
    t.esc();
    t.step();
    const Entity resume = t.by_id("pause.resume");
    ASSERT_FALSE(resume.is_none());
    for (int i = 0; i < 12 && t.w.resource<ui_toolkit::InputFocus>().entity != resume; ++i) t.key(43, SDLK_TAB);
    ASSERT_EQ(t.w.resource<ui_toolkit::InputFocus>().entity, resume);
    EXPECT_TRUE(t.w.has<ui_toolkit::Outline>(resume));
    t.key(43, SDLK_TAB);
    EXPECT_FALSE(t.w.has<ui_toolkit::Outline>(resume));
    EXPECT_TRUE(t.w.has<ui_toolkit::Outline>(t.w.resource<ui_toolkit::InputFocus>().entity));
    t.w.send(ui_toolkit::KeyboardInput{43, SDLK_TAB, true, false, KMOD_LSHIFT});
    t.step();
    ASSERT_EQ(t.w.resource<ui_toolkit::InputFocus>().entity, resume);
    EXPECT_TRUE(t.w.has<ui_toolkit::Outline>(resume));
    t.key(40, SDLK_RETURN);
    EXPECT_TRUE(t.kinds().empty());
}

TEST(PauseActions, InviteOpensOneDialogAndCancelRemovesOnlyItsRoot) {
    PauseApp t;
    LocalCat cat("pause-invite");
    ASSERT_TRUE(open_local_pause(t, cat));
    t.activate("pause.invite");
    t.activate("pause.invite");
    ASSERT_EQ(t.w.storage<ui::DialogRoot>()->entities().size(), 1u);
    EXPECT_FALSE(t.by_id("pause.invite.dialog").is_none());
    // Its backdrop covers the window and centres the card, though the menu's root is padded.
    t.step();
    for (const Entity e : {t.w.storage<ui::DialogRoot>()->entities()[0], t.by_id("pause.invite.dialog")}) {
        const auto* at = t.w.get<ui_toolkit::UiGlobalTransform>(e);
        ASSERT_NE(at, nullptr);
        EXPECT_NEAR(at->translation.x, 640.0f, 1.0f);
        EXPECT_NEAR(at->translation.y, 360.0f, 1.0f);
    }
    const auto* box = t.w.get<ui_toolkit::ComputedNode>(t.w.storage<ui::DialogRoot>()->entities()[0]);
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(box->size.x, 1280.0f, 1.0f);
    EXPECT_NEAR(box->size.y, 720.0f, 1.0f);
    t.activate("pause.invite.cancel");
    t.step();
    EXPECT_TRUE(t.w.storage<ui::DialogRoot>()->entities().empty());
    EXPECT_EQ(t.count_of_roots(), 1u);
    EXPECT_FALSE(t.w.has_resource<singleplayer::Quitting>());
    // Open to LAN: the quit starts with the reopen target.
    t.activate("pause.invite");
    t.activate("pause.invite.ok");
    ASSERT_TRUE(t.w.has_resource<singleplayer::Quitting>());
    EXPECT_EQ(t.w.resource<singleplayer::Quitting>().target, singleplayer::QuitTarget::Reopen);
    EXPECT_TRUE(t.w.has_resource<shell::LeavingGame>());
    // This process leaves the world and ends as any save-and-quit does: the quit is marked.
    EXPECT_TRUE(t.w.has_resource<client::app::QuitRequested>());
    // A second quit while one runs changes nothing.
    pause_quit(t.w);
    EXPECT_EQ(t.w.resource<singleplayer::Quitting>().target, singleplayer::QuitTarget::Reopen);
    EXPECT_TRUE(t.w.has_resource<client::app::QuitRequested>());
}

// The invite dialog answers the keyboard: Tab goes round its two buttons with the ring, never to
// the menu behind, and Enter on Open to LAN starts the reopening quit as a click does.
TEST(PauseActions, TabReachesTheInviteDialogsButtonsAndEnterAnswersIt) {
    PauseApp t;
    LocalCat cat("pause-invite-keys");
    ASSERT_TRUE(open_local_pause(t, cat));
    t.activate("pause.invite");
    t.step();
    const Entity cancel = t.by_id("pause.invite.cancel");
    const Entity ok = t.by_id("pause.invite.ok");
    ASSERT_FALSE(cancel.is_none());
    ASSERT_FALSE(ok.is_none());
    const auto focus = [&] { return t.w.resource<ui_toolkit::InputFocus>().entity; };
    for (const Entity want : {cancel, ok, cancel}) {
        t.key(43, SDLK_TAB);
        ASSERT_EQ(focus(), want);
        EXPECT_TRUE(t.w.has<ui_toolkit::Outline>(want));
    }
    t.key(43, SDLK_TAB);
    ASSERT_EQ(focus(), ok);
    t.key(40, SDLK_RETURN);
    ASSERT_TRUE(t.w.has_resource<singleplayer::Quitting>());
    EXPECT_EQ(t.w.resource<singleplayer::Quitting>().target, singleplayer::QuitTarget::Reopen);
}

// Disconnecting from a server starts one new client, however many presses one slow frame carries.
TEST(PauseActions, DisconnectPressedTwiceInOneFrameStartsOneClient) {
    PauseApp t;
    const fs::path dir = fs::path(TZN_TEST_SCRATCH) / ("pause-disconnect-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path script = dir / "client.sh";
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    fs::permissions(script, fs::perms::owner_all);
    shell::LaunchOptions launch;
    launch.program = script;
    t.w.insert_resource(launch);
    t.w.insert_resource(game::mirror::ServerInfo{});
    ASSERT_TRUE(t.settle());
    t.esc();
    t.step();
    std::size_t starts = 0;
    engine::log::set_count_hook([&](engine::log::Level, std::string_view target, std::string_view msg) {
        if (target == "relaunch" && msg.starts_with(script.string())) ++starts;
    });
    const Entity quit = t.by_id("pause.quit");
    ASSERT_FALSE(quit.is_none());
    t.w.send(ui_toolkit::Activate{quit});
    t.w.send(ui_toolkit::Activate{quit});
    t.step();
    engine::log::set_count_hook({});
    EXPECT_EQ(starts, 1u);
    EXPECT_TRUE(t.w.has_resource<shell::LeavingGame>());
    fs::remove_all(dir);
}

// Whether the window has been asked for a frame, as a file or as pixels.
bool window_asked(const engine::World& w) {
    const auto* files = w.get_resource<client::app::ScreenshotRequests>();
    const auto* images = w.get_resource<client::app::WindowImageRequests>();
    return (files && !files->pending.empty()) || (images && !images->pending.empty());
}

// Serves the window's requests with one frame, as the window does: a file where one was asked
// for, the pixels to each callback.
void serve_window(engine::World& w, const renderer::image::Rgba8Image& frame) {
    if (auto* files = w.get_resource_mut<client::app::ScreenshotRequests>()) {
        for (const auto& r : files->pending) ASSERT_TRUE(renderer::image::save_png(r.path, frame));
        files->pending.clear();
    }
    if (auto* images = w.get_resource_mut<client::app::WindowImageRequests>()) {
        auto callbacks = std::move(images->pending);
        images->pending.clear();
        for (auto& on_image : callbacks) on_image(w, frame);
    }
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Save and quit takes the window's picture for the world's thumbnail without the interface: not
// the menu it was chosen from, nor a node set visible on its own below a root (the F3 statistics),
// which shows through its hidden root; once the picture's wait is over each gets its value back.
TEST(PauseActions, SaveAndQuitTakesThePictureWithoutTheMenuOrTheStatistics) {
    PauseApp t;
    LocalCat cat("pause-quit-shot");
    cat.start(t.w);
    t.w.insert_resource(engine::State<shell::Screen>{shell::Screen::Playing});
    t.w.insert_resource(client::app::PrimaryWindow{});
    ASSERT_TRUE(t.settle());
    engine::Commands c = t.w.commands();
    const Entity stats = c.spawn(ui_toolkit::Node{}, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Visible});
    c.entity(stats).insert(engine::ChildOf{t.root});
    t.w.apply_commands();
    t.esc();
    t.step();
    ASSERT_EQ(t.count_of_roots(), 1u);
    t.activate("pause.quit");
    ASSERT_TRUE(t.w.has_resource<singleplayer::Quitting>());
    // Each frame ends with the quit's stage, as in the app, until the picture is asked for.
    const auto asked = [&] { return window_asked(t.w); };
    for (int i = 0; i < 10 && !asked(); ++i) {
        t.step();
        singleplayer::quit_world(t.w);
    }
    ASSERT_TRUE(asked());
    // What the frame that serves the request draws.
    const Entity menu = t.w.storage<PauseRoot>()->entities()[0];
    for (const Entity e : {menu, t.root, stats}) {
        const auto* drawn = t.w.get<ui_toolkit::InheritedVisibility>(e);
        EXPECT_TRUE(drawn && !drawn->visible) << (e == menu ? "the menu" : e == stats ? "the statistics" : "the HUD");
    }
    // The interface comes back once the picture is in (here it never comes: the wait runs out).
    auto& q = t.w.resource_mut<singleplayer::Quitting>();
    ASSERT_TRUE(std::holds_alternative<singleplayer::QuitAwaitShot>(q.stage));
    std::get<singleplayer::QuitAwaitShot>(q.stage).since -= singleplayer::SHOT_LIMIT;
    for (int i = 0; i < 10 && std::holds_alternative<singleplayer::QuitAwaitShot>(t.w.resource<singleplayer::Quitting>().stage); ++i) {
        t.step();
        singleplayer::quit_world(t.w);
    }
    t.step();
    EXPECT_EQ(t.w.get<ui_toolkit::VisibilityC>(stats)->value, ui_toolkit::Visibility::Visible);
    EXPECT_TRUE(t.w.get<ui_toolkit::InheritedVisibility>(menu)->visible);
}

// The window's picture reaches the thumbnail without passing through the world folder: a frame
// that comes in time gives thumb.jpg and nothing else, and one that comes after the wait has run
// out (the window was minimised, say, and shown again while the server saved) leaves no trace.
TEST(PauseActions, SaveAndQuitPutsNothingButTheThumbnailInTheWorldFolder) {
    renderer::image::Rgba8Image frame{640, 360, std::vector<std::uint8_t>(640 * 360 * 4, 200)};
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "the frame comes after the wait" : "the frame comes in time");
        PauseApp t;
        LocalCat cat(late ? "pause-quit-late" : "pause-quit-folder");
        cat.start(t.w);
        t.w.insert_resource(engine::State<shell::Screen>{shell::Screen::Playing});
        t.w.insert_resource(client::app::PrimaryWindow{});
        ASSERT_TRUE(t.settle());
        const std::set<std::string> before = names_in(cat.dir);
        t.esc();
        t.step();
        t.activate("pause.quit");
        for (int i = 0; i < 10 && !window_asked(t.w); ++i) {
            t.step();
            singleplayer::quit_world(t.w);
        }
        ASSERT_TRUE(window_asked(t.w));
        const auto stage = [&]() -> const singleplayer::QuitStage& { return t.w.resource<singleplayer::Quitting>().stage; };
        if (late) {
            std::get<singleplayer::QuitAwaitShot>(t.w.resource_mut<singleplayer::Quitting>().stage).since -= singleplayer::SHOT_LIMIT;
            for (int i = 0; i < 10 && std::holds_alternative<singleplayer::QuitAwaitShot>(stage()); ++i) {
                t.step();
                singleplayer::quit_world(t.w);
            }
            ASSERT_TRUE(std::holds_alternative<singleplayer::QuitStopServer>(stage()));
            serve_window(t.w, frame);
            t.step();
            EXPECT_EQ(names_in(cat.dir), before);
            continue;
        }
        serve_window(t.w, frame);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline &&
               !std::holds_alternative<singleplayer::QuitStopServer>(stage())) {
            t.step();
            singleplayer::quit_world(t.w);
        }
        // A job slower than the quit's wait goes on by itself.
        while (std::chrono::steady_clock::now() < deadline && !fs::exists(cat.dir / "thumb.jpg"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto picture = singleplayer::decode_world_picture(platform::read_file(cat.dir / "thumb.jpg", 1 << 20).value_or(""));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 384u);
        EXPECT_EQ(picture->height, 216u);
        std::set<std::string> want = before;
        want.insert("thumb.jpg");
        while (std::chrono::steady_clock::now() < deadline && names_in(cat.dir) != want)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(names_in(cat.dir), want);
    }
}

// The longest name a world may have, one word, is cut at the world card's edge instead of
// running past it and out of the window.
TEST(PauseMenu, ALongWorldNameStaysInsideTheCard) {
    PauseApp t;
    LocalCat cat("pause-wide");
    ASSERT_TRUE(open_local_pause(t, cat, std::string(32, 'W')));
    t.step();
    ASSERT_EQ(t.slot(SLOT_NAME), std::string(32, 'W'));
    const Entity card = t.by_id("pause.card"), name = t.by_id("pause.name");
    const auto* box = t.w.get<ui_toolkit::ComputedNode>(card);
    const auto* at = t.w.get<ui_toolkit::UiGlobalTransform>(card);
    ASSERT_TRUE(box && at);
    const float right = at->translation.x + box->size.x / 2;
    ASSERT_LT(right, 1280.0f);
    const auto* clip = t.w.get<ui_toolkit::CalculatedClip>(name);
    ASSERT_NE(clip, nullptr) << "the name is drawn whole, past the card";
    EXPECT_LE(clip->max.x, right);
}

// The admin panel can be opened over the pause menu: it is drawn over the menu and its scrim and
// takes the clicks on its buttons, while its outer column, closed or beside the panel, lets the
// clicks through to the menu's card below it.
TEST(PauseMenu, TheAdminPanelOpenedOverItIsOnTopAndLetsClicksBesideItThrough) {
    for (const bool panel_first : {true, false}) {
        SCOPED_TRACE(panel_first ? "panel spawned before the HUD, as the game does" : "panel spawned after the HUD");
        const auto spawn_panel = [](engine::Commands& c) { (void)admin::spawn_admin_panel(c, std::nullopt, false); };
        PauseApp t(panel_first ? std::function<void(engine::Commands&)>(spawn_panel) : nullptr);
        LocalCat cat("pause-admin");  // a local world: its card offers the seed's copy button
        cat.start(t.w);
        t.app.add_plugin(admin::AdminPanelPlugin{false});
        if (!panel_first) {
            engine::Commands c = t.w.commands();
            spawn_panel(c);
            t.w.apply_commands();
        }
        ASSERT_TRUE(t.settle());
        t.esc();
        t.step();
        const auto centre = [&](std::string_view id) {
            const Entity e = t.by_id(id);
            const auto* at = e.is_none() ? nullptr : t.w.get<ui_toolkit::UiGlobalTransform>(e);
            return at ? at->translation : glm::vec2(-1.0f);
        };
        const auto top_hit = [&](glm::vec2 p) {
            const std::vector<Entity> hits = ui_toolkit::pick(t.w, p);
            return hits.empty() ? Entity::none() : hits.front();
        };
        const glm::vec2 copy = centre("pause.seed.copy");
        ASSERT_GE(copy.x, 0.0f);
        EXPECT_EQ(top_hit(copy), t.by_id("pause.seed.copy")) << "the closed panel's column lets the menu's clicks through";
        t.key(59, SDLK_F2);
        t.step();
        ASSERT_TRUE(t.w.resource<admin::AdminPanel>().open);
        EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE}));
        for (const std::string_view id : {"admin.presets.0", "admin.presets.3", "admin.lengths.0", "admin.night_vision.button"}) {
            const glm::vec2 at = centre(id);
            ASSERT_GE(at.x, 0.0f) << id;
            EXPECT_EQ(top_hit(at), t.by_id(id)) << id;
        }
        EXPECT_EQ(top_hit(centre("pause.resume")), t.by_id("pause.resume")) << "beside the open panel the menu takes its clicks";
        // F2 over the settings opened from the menu: the panel is drawn and clicked over them.
        t.key(59, SDLK_F2);
        t.activate("pause.settings");
        t.activate("pause.settings");
        ASSERT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE, KIND_SETTINGS}));
        ASSERT_FALSE(t.w.resource<admin::AdminPanel>().open);
        t.key(59, SDLK_F2);
        t.step();
        ASSERT_TRUE(t.w.resource<admin::AdminPanel>().open);
        for (const std::string_view id : {"admin.presets.0", "admin.presets.3", "admin.lengths.0", "admin.night_vision.button"})
            EXPECT_EQ(top_hit(centre(id)), t.by_id(id)) << id << " under the settings";
    }
}

TEST(PauseMenu, SectionLabelIsSpacedCapitals) {
    PauseApp t;
    ASSERT_TRUE(t.settle());
    engine::Commands c = t.w.commands();
    const Entity e = section_label({c, Entity::none()}, t.w.resource<ui::UiFonts>(), "World");
    t.w.apply_commands();
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(e)->text, "WORLD");
    EXPECT_FLOAT_EQ(t.w.get<ui_toolkit::LetterSpacing>(e)->px, 2.08f);
}

TEST(PhotoMode, F1HidesEveryRootAndGivesEachItsVisibilityBack) {
    PauseApp t;
    ASSERT_TRUE(t.settle());
    engine::Commands c = t.w.commands();
    const Entity hidden = c.spawn(ui_toolkit::Node{}, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
    t.w.apply_commands();
    const auto vis = [&](Entity e) { return t.w.get<ui_toolkit::VisibilityC>(e)->value; };
    t.f1();
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PHOTO}));
    EXPECT_EQ(vis(t.root), ui_toolkit::Visibility::Hidden);
    // A root spawned during photo mode is hidden too and gets its own value back.
    c = t.w.commands();
    const Entity late = c.spawn(ui_toolkit::Node{}, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Visible});
    t.w.apply_commands();
    t.step();
    EXPECT_EQ(vis(late), ui_toolkit::Visibility::Hidden);
    t.f1();
    EXPECT_TRUE(t.kinds().empty());
    EXPECT_EQ(vis(t.root), ui_toolkit::Visibility::Inherited);
    EXPECT_EQ(vis(late), ui_toolkit::Visibility::Visible);
    EXPECT_EQ(vis(hidden), ui_toolkit::Visibility::Hidden);
    EXPECT_FALSE(t.w.has<PhotoHidden>(t.root));

    // From the menu F1 stacks photo over it and returns to it; from the palette it does nothing.
    t.esc();
    t.f1();
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE, KIND_PHOTO}));
    t.f1();
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PAUSE}));
    t.w.resource_mut<ui::Overlays>().kinds = {KIND_PALETTE};
    t.f1();
    EXPECT_EQ(t.kinds(), (std::vector<std::uint8_t>{KIND_PALETTE}));
    // The chat line open: F1 from play does nothing.
    t.w.resource_mut<ui::Overlays>().kinds.clear();
    t.w.resource_mut<hud::chat::ChatInput>().text = "hi";
    t.f1();
    EXPECT_TRUE(t.kinds().empty());
}

// A node set visible on its own shows through its hidden root (the F3 statistics under the HUD
// root): photo mode hides it as well, also when it is shown during photo mode, and gives its value back.
TEST(PhotoMode, NodesSetVisibleBelowTheHudAreHiddenAndGivenBack) {
    PauseApp t;
    ASSERT_TRUE(t.settle());
    engine::Commands c = t.w.commands();
    const Entity shown = c.spawn(ui_toolkit::Node{}, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Visible});
    const Entity later = c.spawn(ui_toolkit::Node{}, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
    const Entity plain = c.spawn(ui_toolkit::Node{});
    for (const Entity e : {shown, later, plain}) c.entity(e).insert(engine::ChildOf{t.root});
    t.w.apply_commands();
    const auto vis = [&](Entity e) {
        const auto* v = t.w.get<ui_toolkit::VisibilityC>(e);
        return v ? v->value : ui_toolkit::Visibility::Inherited;
    };
    const auto drawn = [&](Entity e) { return t.w.get<ui_toolkit::InheritedVisibility>(e)->visible; };
    t.f1();
    t.step();
    EXPECT_EQ(vis(shown), ui_toolkit::Visibility::Hidden);
    EXPECT_FALSE(drawn(shown));
    EXPECT_FALSE(t.w.has<PhotoHidden>(plain)) << "an inherited node goes with its root";
    // Shown during photo mode, as F3 does: hidden again in the next frame.
    t.w.get_mut<ui_toolkit::VisibilityC>(later)->value = ui_toolkit::Visibility::Visible;
    t.step();
    EXPECT_EQ(vis(later), ui_toolkit::Visibility::Hidden);
    EXPECT_FALSE(drawn(later));
    t.f1();
    t.step();
    EXPECT_EQ(vis(shown), ui_toolkit::Visibility::Visible);
    EXPECT_EQ(vis(later), ui_toolkit::Visibility::Visible);
    EXPECT_EQ(vis(plain), ui_toolkit::Visibility::Inherited);
    EXPECT_TRUE(drawn(shown) && drawn(later) && drawn(plain));
    for (const Entity e : {shown, later, plain}) EXPECT_FALSE(t.w.has<PhotoHidden>(e));
}

// F3 in photo mode decides what the statistics show once photo mode ends; till then they stay
// hidden. Flipping the hidden value photo mode had set would turn every press into "shown".
TEST(PhotoMode, F3DuringPhotoModeTogglesWhatTheStatisticsShowAfterIt) {
    struct Case {
        bool shown_before;
        int presses;
    };
    for (const Case k : {Case{false, 0}, Case{false, 1}, Case{false, 2}, Case{true, 0}, Case{true, 1}, Case{true, 2},
                         Case{true, 3}}) {
        SCOPED_TRACE(::testing::Message() << "shown before " << k.shown_before << ", " << k.presses << " presses");
        PauseApp t;
        t.app.add_systems(engine::Update, engine::system("client::play::toggle_stats_text", play::toggle_stats_text));
        ASSERT_TRUE(t.settle());
        const auto texts = hud::entities_with<hud::stats::StatsText>(t.w);
        ASSERT_EQ(texts.size(), 1u);
        const Entity text = texts.front();
        const auto drawn = [&] { return t.w.get<ui_toolkit::InheritedVisibility>(text)->visible; };
        const auto f3 = [&] { t.key(60, SDLK_F3); };
        if (k.shown_before) f3();
        ASSERT_EQ(drawn(), k.shown_before);
        t.f1();
        for (int i = 0; i < k.presses; ++i) {
            f3();
            EXPECT_FALSE(drawn()) << "press " << i + 1;
        }
        t.f1();
        t.step();
        EXPECT_TRUE(t.kinds().empty());
        EXPECT_EQ(drawn(), k.shown_before != (k.presses % 2 == 1));
        // And F3 after photo mode flips from there.
        f3();
        EXPECT_EQ(drawn(), k.shown_before == (k.presses % 2 == 1));
    }
}

TEST(PhotoMode, TheFreeCameraFliesAtItsSpeedsAndClosesOnThemWithFriction) {
    FreeCamera cam;
    FlyInput in;
    in.wish = {0, 0, 1};
    in.dt = 1.0f;
    glm::vec3 p = fly_step(cam, {0, 0, 0}, in);
    EXPECT_NEAR(p.z, -8.0f, 1e-3f);  // forward is -z at yaw 0
    in.run = true;
    p = fly_step(cam, {0, 0, 0}, in);
    EXPECT_NEAR(glm::length(cam.velocity), 24.0f, 1e-3f);
    in.wheel = 1.0f;
    (void)fly_step(cam, {0, 0, 0}, in);
    EXPECT_NEAR(cam.speed_multiplier, 1.05f, 1e-3f);
    const glm::vec2 yp = yaw_pitch_of(glm::angleAxis(0.5f, glm::vec3(0, 1, 0)) * glm::angleAxis(-0.3f, glm::vec3(1, 0, 0)));
    EXPECT_NEAR(yp.x, 0.5f, 1e-4f);
    EXPECT_NEAR(yp.y, -0.3f, 1e-4f);
}

// However far the view has turned, by one huge jump of the pointer or by thousands of turns,
// the next pixel of motion still turns it by the sensitivity's 0.2 degrees.
TEST(PhotoMode, APixelTurnsTheFreeCameraByItsStepAfterAnyTurn) {
    struct Case {
        float before;  // pixels moved first, in one motion or over many
        int motions;
    };
    const float pixel = glm::radians(0.2f);
    for (const Case c : {Case{2147483647.0f, 1}, Case{-2147483647.0f, 1}, Case{1800.0f * 3000.0f, 3000}, Case{0.5f, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.before << " px in " << c.motions);
        FreeCamera cam;
        FlyInput in;
        in.dt = 0.01f;
        in.look.x = c.before / static_cast<float>(c.motions);
        for (int i = 0; i < c.motions; ++i) (void)fly_step(cam, {0, 0, 0}, in);
        for (const float step : {1.0f, -1.0f}) {
            const glm::vec3 before = glm::quat(glm::angleAxis(cam.yaw, glm::vec3(0, 1, 0))) * glm::vec3(0, 0, -1);
            in.look.x = step;
            (void)fly_step(cam, {0, 0, 0}, in);
            const glm::vec3 after = glm::quat(glm::angleAxis(cam.yaw, glm::vec3(0, 1, 0))) * glm::vec3(0, 0, -1);
            const float turned = std::atan2(glm::cross(before, after).y, glm::dot(before, after));
            EXPECT_NEAR(turned, -step * pixel, pixel * 1e-3f);
        }
    }
}

// The wheel steps the speed by 5 % within 0.05..20; a multiplier already past that range (the
// offline bar sets up to 25) keeps its value on a step that would lead further out of it, and a
// step back comes inwards from where it is.
TEST(PhotoMode, TheWheelNeverTurnsTheSpeedAgainstItsStep) {
    struct Case {
        float from, wheel, want;
    };
    for (const Case c : {Case{1.0f, 1.0f, 1.05f}, Case{1.0f, -1.0f, 0.95238f}, Case{19.9f, 1.0f, 20.0f}, Case{25.0f, 1.0f, 25.0f},
                         Case{25.0f, -1.0f, 23.80952f}, Case{0.051f, -1.0f, 0.05f}, Case{0.03f, -1.0f, 0.03f},
                         Case{0.03f, 1.0f, 0.0315f}}) {
        FreeCamera cam;
        cam.speed_multiplier = c.from;
        FlyInput in;
        in.wheel = c.wheel;
        in.dt = 0.01f;
        (void)fly_step(cam, {0, 0, 0}, in);
        EXPECT_NEAR(cam.speed_multiplier, c.want, 1e-4f) << c.from << " by " << c.wheel;
    }
}

}  // namespace
}  // namespace client::pause::pause_menu_test
