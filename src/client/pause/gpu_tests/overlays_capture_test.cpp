// The pause menu, the players tab and the block palette over the HUD, drawn through the UI
// pass on llvmpipe; and the layout audit of each at two screen sizes.
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include "client/hud/hud_plugin.hpp"
#include "client/palette/palette.hpp"
#include "client/pause/pause.hpp"
#include "client/players_tab/players_tab.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/gpu_tests/ui_capture.hpp"
#include "client/ui/kit.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/world_msg.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::pause {
namespace {

enum class Shown { Pause, Players, Palette };

struct Scene {
    shell::testing::ShellApp t;
    explicit Scene(glm::vec2 viewport) : t(std::nullopt, true, viewport) {
        t.app.add_message<game::protocol::world_msg::WorldMsg>();
        t.app.add_message<game::protocol::chat::ChatSend>();
        t.app.add_message<game::protocol::players::TpaRequest>();
        t.app.add_plugin(hud::HudPlugin{});
        t.app.add_plugin(PausePlugin{});
        engine::Commands c = t.w.commands();
        ui::spawn_hud_root(c, std::nullopt);
        t.w.apply_commands();
    }
    // through_chat: the request arrives as the server's chat line (the HUD's chat panel does not
    // wrap that long line, so the audit takes the request straight).
    bool show(Shown what, bool through_chat = true) {
        if (!t.settle_fonts()) return false;
        t.step();
        t.step();
        auto& w = t.w;
        game::mirror::ServerInfo info;
        info.status.name = "Northwind";
        info.status.worldgen = "terrain-v5";
        info.status.max_players = 64;
        w.insert_resource(info);
        w.insert_resource(game::mirror::ServerWelcome{1, {}, 0});
        w.resource_mut<game::mirror::PlayerNames>().players = {{1, "alice"}, {2, "bob"}, {3, "Chidi"}, {4, "Dagny"}};
        w.insert_resource(game::mirror::PlayerPingTable{{{2, 34}, {3, 120}, {4, 260}}, std::nullopt});
        if (what == Shown::Pause) {
            w.resource_mut<ui::Overlays>().kinds = {KIND_PAUSE};
        } else if (what == Shown::Palette) {
            w.resource_mut<palette::Palette>().hovered = game::protocol::edit::Set{15};
            w.resource_mut<ui::Overlays>().kinds = {palette::KIND_PALETTE};
        } else {
            const auto now = w.resource<engine::RealTime>().elapsed;
            if (through_chat)
                w.resource_mut<game::mirror::ChatLog>().lines.push_back(
                    {"Dagny wants to teleport to you: /tpaccept or /tpdeny", now + std::chrono::milliseconds(1), 0});
            else
                w.resource_mut<players_tab::Incoming>().request = players_tab::IncomingRequest{4, now};
            t.step(0.01);
            w.send(ui_toolkit::KeyboardInput{43, SDLK_TAB, true, false, 0});
        }
        for (int i = 0; i < 4; ++i) t.step(0.1);
        if (what == Shown::Players) w.send(game::protocol::players::TpaRequest{2});
        for (int i = 0; i < 3; ++i) t.step(0.1);
        return true;
    }
};

TEST(OverlaysCapture, LayoutAuditPassesForEachOverlay) {
    for (Shown what : {Shown::Pause, Shown::Players, Shown::Palette})
        for (glm::vec2 vp : {glm::vec2(1920, 1080), glm::vec2(1280, 720)}) {
            Scene s(vp);
            ASSERT_TRUE(s.show(what, false));
            ui::LayoutReport report = ui::audit_layout(s.t.w, {}, vp.x, vp.y);
            ui::audit_text(s.t.w, report);
            EXPECT_EQ(ui::first_layout_issue(report), std::nullopt) << int(what) << " at " << vp.x << "x" << vp.y;
            EXPECT_EQ(report.tofu, 0u);
        }
}

TEST(OverlaysCapture, PauseMenuPlayersTabAndPalette) {
    const std::pair<Shown, const char*> shots[] = {
        {Shown::Pause, "pause_menu.png"}, {Shown::Players, "players_tab.png"}, {Shown::Palette, "block_palette.png"}};
    for (const auto& [what, png] : shots) {
        Scene s({1920, 1080});
        ASSERT_TRUE(s.show(what));
        const auto image = client::ui_capture::capture_ui(s.t.w, {1920, 1080, {0.32f, 0.42f, 0.55f, 1.0f}, png, {}});
        ASSERT_TRUE(image) << png;
    }
}


// At the smallest UI scale the hotbar sits low in a 540-unit-high layout; every entry of the
// menu must still be inside the window and be what a press at its centre lands on.
TEST(OverlaysCapture, EveryPauseButtonTakesAPressInSmallWindows) {
    for (glm::vec2 vp : {glm::vec2(480, 270), glm::vec2(640, 360), glm::vec2(320, 320), glm::vec2(480, 320), glm::vec2(1280, 720)}) {
        Scene s(vp);
        ASSERT_TRUE(s.show(Shown::Pause, false));
        for (std::string_view id : {"pause.resume", "pause.settings", "pause.photo", "pause.quit"}) {
            const engine::Entity button = s.t.by_id(id);
            ASSERT_FALSE(button.is_none()) << id;
            const auto rect = ui::node_screen_rect(s.t.w, button);
            ASSERT_TRUE(rect) << id;
            EXPECT_GE(rect->min.x, 0.0f) << id << " at " << vp.x << "x" << vp.y;
            EXPECT_GE(rect->min.y, 0.0f) << id << " at " << vp.x << "x" << vp.y;
            EXPECT_LE(rect->max.x, vp.x) << id << " at " << vp.x << "x" << vp.y;
            EXPECT_LE(rect->max.y, vp.y) << id << " at " << vp.x << "x" << vp.y;
            // Each corner, a pixel inside, and the centre.
            const glm::vec2 in{1.5f};
            for (glm::vec2 at : {(rect->min + rect->max) / 2.0f, rect->min + in, glm::vec2(rect->max.x, rect->min.y) + glm::vec2(-in.x, in.y),
                                 glm::vec2(rect->min.x, rect->max.y) + glm::vec2(in.x, -in.y), rect->max - in}) {
                const auto hits = ui_toolkit::pick(s.t.w, at);
                engine::Entity pressed = engine::Entity::none();
                for (engine::Entity a = hits.empty() ? engine::Entity::none() : hits.front(); !a.is_none(); a = s.t.w.parent(a))
                    if (s.t.w.has<ui_toolkit::Button>(a)) {
                        pressed = a;
                        break;
                    }
                EXPECT_EQ(pressed, button) << id << " at " << vp.x << "x" << vp.y << ", point " << at.x << "," << at.y;
            }
        }
    }
}

// The window shapes a player can have, each at the smallest, normal and largest interface
// scale: the menu's entries, with the invitation line under a local world's, stay inside their
// buttons and the window, and the card's texts inside the card or cut at its edge.
TEST(OverlaysCapture, PauseMenuFitsEveryWindowShape) {
    const glm::vec2 shapes[] = {{480, 270}, {640, 360}, {800, 600}, {1024, 768}, {1280, 720},
                                {1920, 1080}, {3440, 1440}, {1080, 1920}};
    for (bool local : {true, false})
        for (glm::vec2 vp : shapes)
            for (float user : {0.8f, 1.0f, 1.5f}) {
                const std::string at = std::string(local ? "local" : "remote") + " at " + std::to_string(int(vp.x)) + "x" +
                                       std::to_string(int(vp.y)) + " scale " + std::to_string(user);
                Scene s(vp);
                s.t.w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(vp.y, 1.0f, user)});
                if (local) {
                    WorldCard card;
                    card.local = true;
                    card.name = "Harbor Town";
                    card.seed = 42;
                    card.terrain = "terrain-v4";
                    card.session_start = std::chrono::steady_clock::now();
                    s.t.w.insert_resource(card);
                }
                ASSERT_TRUE(s.show(Shown::Pause, false)) << at;
                ASSERT_EQ(s.t.by_id("pause.invite").is_none(), !local) << at;
                const auto inside = [&](engine::Entity e, const ui::NodeRect& box, std::string_view what) {
                    const auto r = ui::node_screen_rect(s.t.w, e);
                    ASSERT_TRUE(r) << what << ", " << at;
                    EXPECT_GE(r->min.x, box.min.x - 0.5f) << what << ", " << at;
                    EXPECT_GE(r->min.y, box.min.y - 0.5f) << what << ", " << at;
                    EXPECT_LE(r->max.x, box.max.x + 0.5f) << what << ", " << at;
                    EXPECT_LE(r->max.y, box.max.y + 0.5f) << what << ", " << at;
                };
                const ui::NodeRect window{{0.0f, 0.0f}, vp};
                for (std::string_view id : {"pause.resume", "pause.invite", "pause.settings", "pause.photo", "pause.quit"}) {
                    const engine::Entity button = s.t.by_id(id);
                    if (button.is_none()) continue;
                    inside(button, window, id);
                    const auto box = ui::node_screen_rect(s.t.w, button);
                    ASSERT_TRUE(box) << id;
                    for (engine::Entity kid : s.t.w.children(button))
                        if (s.t.w.has<ui_toolkit::Text>(kid)) inside(kid, *box, std::string(id) + "'s text");
                }
                // A portrait window leaves the card too narrow for its name, which it cuts.
                if (vp.y > vp.x) continue;
                ui::LayoutReport report = ui::audit_layout(s.t.w, {}, vp.x, vp.y);
                ui::audit_text(s.t.w, report);
                EXPECT_TRUE(report.overflow.empty()) << at << ": " << report.overflow.front();
                EXPECT_TRUE(report.outside.empty()) << at << ": " << report.outside.front();
            }
}

// A full server's list is taller than a small window: the panel stays inside it with its header
// and footer, and the rows scroll, so the last row can be brought into view and reached.
TEST(OverlaysCapture, AFullPlayersPanelScrollsInsideSmallWindows) {
    for (glm::vec2 vp : {glm::vec2(480, 270), glm::vec2(640, 360), glm::vec2(1024, 768), glm::vec2(1280, 720)}) {
        const std::string at = std::to_string(int(vp.x)) + "x" + std::to_string(int(vp.y));
        Scene s(vp);
        ASSERT_TRUE(s.show(Shown::Players, false)) << at;
        std::vector<game::mirror::PlayerNameEntry> full;
        for (std::uint32_t id = 1; id <= 64; ++id) full.push_back({id, "player" + std::to_string(100 + id)});
        s.t.w.resource_mut<game::mirror::PlayerNames>().players = full;
        for (int i = 0; i < 4; ++i) s.t.step(0.1);
        const auto rect = [&](engine::Entity e) { return ui::node_screen_rect(s.t.w, e); };
        const auto card = rect(s.t.by_id("players.panel"));
        ASSERT_TRUE(card) << at;
        EXPECT_GE(card->min.y, 0.0f) << at;
        EXPECT_LE(card->max.y, vp.y) << at;
        for (std::string_view id : {"players.header", "players.footer"}) {
            const auto r = rect(s.t.by_id(id));
            ASSERT_TRUE(r) << id;
            EXPECT_GE(r->min.y, card->min.y) << id << " at " << at;
            EXPECT_LE(r->max.y, card->max.y) << id << " at " << at;
        }
        // The rows' scroller: the parent of the first column.
        const engine::Entity column = s.t.w.parent(s.t.by_id("players.labels"));
        const engine::Entity scroller = s.t.w.parent(column);
        ASSERT_TRUE(s.t.w.has<ui_toolkit::ScrollPosition>(scroller)) << at;
        const auto view = rect(scroller);
        ASSERT_TRUE(view) << at;
        EXPECT_LE(view->max.y, card->max.y) << at;
        s.t.w.insert(scroller, ui_toolkit::ScrollPosition{{0.0f, 1e6f}});
        for (int i = 0; i < 2; ++i) s.t.step(0.1);
        float last = 0.0f;
        for (engine::Entity row : s.t.w.storage<players_tab::TabRow>()->entities())
            if (const auto r = rect(row)) last = std::max(last, r->max.y);
        EXPECT_GT(last, 0.0f) << at;
        EXPECT_LE(last, view->max.y + 0.5f) << at << ": the last row scrolls into view";
    }
}

// The settings page opened from the menu has a see-through body: the HUD behind it must not
// show (in a small window the hotbar would lie across its panels), and comes back with the menu.
TEST(OverlaysCapture, SettingsFromThePauseMenuHideTheHud) {
    for (glm::vec2 vp : {glm::vec2(480, 270), glm::vec2(1280, 720)}) {
        const std::string at = std::to_string(int(vp.x)) + "x" + std::to_string(int(vp.y));
        Scene s(vp);
        ASSERT_TRUE(s.show(Shown::Pause, false));
        const auto seen = [&s](std::string_view id) {
            const engine::Entity e = s.t.by_id(id);
            const auto* v = e.is_none() ? nullptr : s.t.w.get<ui_toolkit::InheritedVisibility>(e);
            return v && v->visible;
        };
        ASSERT_TRUE(seen("hud.hotbar")) << at;
        s.t.w.resource_mut<ui::Overlays>().kinds = {KIND_PAUSE, KIND_SETTINGS};
        for (int i = 0; i < 4; ++i) s.t.step(0.1);
        ASSERT_TRUE(seen("settings.nav")) << at;
        for (std::string_view id : {"hud.hotbar", "hud.tile.0", "hud.chat", "pause.resume"}) EXPECT_FALSE(seen(id)) << id << " at " << at;
        if (vp.x == 480) {
            ASSERT_TRUE(client::ui_capture::capture_ui(s.t.w, {480, 270, {0.32f, 0.42f, 0.55f, 1.0f}, "settings_over_pause_480.png", {}}));
        }
        s.t.w.resource_mut<ui::Overlays>().kinds = {KIND_PAUSE};
        for (int i = 0; i < 4; ++i) s.t.step(0.1);
        for (std::string_view id : {"hud.hotbar", "hud.tile.0", "pause.resume"}) EXPECT_TRUE(seen(id)) << id << " at " << at;
        EXPECT_FALSE(seen("settings.nav")) << at;
    }
}

}  // namespace
}  // namespace client::pause
