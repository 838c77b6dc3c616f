// The HUD over a plain background through the UI pass on llvmpipe, with the chat, the inspect
// card, the support legend, the slowdown banner and the spring-boots row shown; and the layout audit
// of the same tree at two screen sizes.
#include <gtest/gtest.h>

#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/gpu_tests/ui_capture.hpp"
#include "client/hud/hotbar.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/glider.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/spring_boots.hpp"
#include "client/hud/support_view.hpp"
#include "game/client_net/prediction.hpp"
#include "client/hud/placement.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/kit.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/world_msg.hpp"

namespace client::hud {
namespace {

using engine::Entity;

struct Shown {
    shell::testing::ShellApp t;
    explicit Shown(glm::vec2 viewport) : t(std::nullopt, true, viewport) {
        t.app.add_message<game::protocol::world_msg::WorldMsg>();
        t.app.add_plugin(HudPlugin{});
        engine::Commands c = t.w.commands();
        ui::spawn_hud_root(c, std::nullopt);
        t.w.apply_commands();
    }

    void show_everything() {
        auto& w = t.w;
        const auto now = w.resource<engine::RealTime>().elapsed;
        w.resource_mut<game::mirror::PlayerNames>().players = {{7, "ada"}, {9, "Bjørn"}};
        auto& log = w.resource_mut<game::mirror::ChatLog>().lines;
        const char* lines[] = {"anyone near the north tower?", "on my way", "bring stone, the bridge fell",
                               "ok", "\u202Eoverride inside a message", "mind the lantern", "ten blocks east", "done"};
        for (std::size_t i = 0; i < 8; ++i) log.push_back({lines[i], now, i % 2 == 0 ? 7u : 9u});
        w.insert_resource(game::mirror::DayClock{0, 0, 0.55f, 3600.0f, true});
        w.send(game::protocol::world_msg::WorldMsg{game::protocol::world_msg::Slowdown{62, 0b000101}});
        w.resource_mut<ViewHeading>().rotation = glm::angleAxis(glm::radians(-30.0f), glm::vec3(0, 1, 0));
        w.resource_mut<hotbar::Hotbar>().selected = 2;
        // The card beside a stone block six metres ahead of the game camera, held open.
        game::mirror::ClientWorld world;
        auto chunk = std::make_shared<voxel_core::Chunk>();
        voxel_core::chunk_set_block(*chunk, voxel_core::LocalPos{0, 1, 0}, voxel_core::blocks::STONE);
        world.insert_chunk({0, 0, 0}, chunk);
        w.insert_resource(std::move(world));
        w.spawn(visuals::ChunkViewer{}, visuals::Transform{{0.5f, 1.6f, 6.0f}}, visuals::CameraVisuals{});
        w.resource_mut<Target>().hit = Target::Hit{{0, 1, 0}, {0, 0, 1}};
        w.insert_resource(ui::UiOpenRequest::Inspect);
        w.resource_mut<support_view::SupportView>().state = support_view::ViewState::Ready;
        // Charging the spring boots on the ground: the boots row above the hotbar.
        game::client_net::PredictedPlayer p;
        p.current.grounded = true;
        p.current.spring_held = true;
        p.current.spring_charge = 30;
        w.insert_resource(p);
    }

    bool settle() {
        if (!t.settle_fonts()) return false;
        t.step();
        t.step();
        show_everything();
        t.step();
        t.step();
        return true;
    }
};

TEST(HudCapture, LayoutAuditPassesWithEverythingShown) {
    for (glm::vec2 vp : {glm::vec2(1920, 1080), glm::vec2(1280, 720)}) {
        Shown s(vp);
        ASSERT_TRUE(s.settle());
        ui::LayoutReport report = ui::audit_layout(s.t.w, {}, vp.x, vp.y);
        ui::audit_text(s.t.w, report);
        EXPECT_EQ(ui::first_layout_issue(report), std::nullopt) << vp.x << "x" << vp.y;
        EXPECT_EQ(report.tofu, 0u);
    }
}

TEST(HudCapture, HudOverAPlainBackground) {
    Shown s({1920, 1080});  // scale 1: the border is whole pixels
    ASSERT_TRUE(s.settle());
    const auto image = client::ui_capture::capture_ui(s.t.w, {1920, 1080, {0.32f, 0.42f, 0.55f, 1.0f}, "hud.png", {}});
    ASSERT_TRUE(image);
    // The selected tile's 2 px white border: 1 px inside its left edge, at its middle.
    const auto tile = ui::find_node_by_id(s.t.w, "hud.tile.2");
    ASSERT_TRUE(tile);
    EXPECT_NEAR(tile->node.size.x, 64.0f, 0.5f);
    const glm::vec2 edge = tile->transform.translation - glm::vec2(tile->node.size.x / 2.0f - 1.0f, 0.0f);
    const std::uint8_t* px = image->pixels.data() + (std::size_t(edge.y) * image->width + std::size_t(edge.x)) * 4;
    EXPECT_GT(px[0], 235);
    EXPECT_GT(px[1], 235);
    EXPECT_GT(px[2], 235);
    EXPECT_EQ(s.t.w.storage<spring_boots::BootsRow>()->entities().size(), 1u);
}

TEST(HudCapture, TheGliderRowInTheAir) {
    Shown s({1280, 720});
    ASSERT_TRUE(s.settle());
    auto& move = s.t.w.resource_mut<game::client_net::PredictedPlayer>().current;
    move = {};
    move.glider_open = true;
    s.t.step();
    s.t.step();
    ASSERT_EQ(s.t.w.storage<glider::GliderRow>()->entities().size(), 1u);
    EXPECT_TRUE(s.t.w.storage<spring_boots::BootsRow>() == nullptr || s.t.w.storage<spring_boots::BootsRow>()->entities().empty());
    ui::LayoutReport report = ui::audit_layout(s.t.w, {}, 1280, 720);
    ui::audit_text(s.t.w, report);
    EXPECT_EQ(ui::first_layout_issue(report), std::nullopt);
    const auto image = client::ui_capture::capture_ui(s.t.w, {1280, 720, {0.32f, 0.42f, 0.55f, 1.0f}, "hud_glider.png", {}});
    ASSERT_TRUE(image);
    // The icon's amber centre bar.
    const auto centre = ui::find_node_by_id(s.t.w, "hud.glider.icon.center");
    ASSERT_TRUE(centre);
    const glm::vec2 at = centre->transform.translation;
    const std::uint8_t* px = image->pixels.data() + (std::size_t(at.y) * image->width + std::size_t(at.x)) * 4;
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[2], 160);
}


// Eight messages of the longest kind, each wrapping over many rows, are more than the card can
// hold: it stays inside the window, keeping the newest line and the input field whole, at sizes
// whose UI scale differs, with the input open or not. Shorter ones fit as they are.
TEST(HudCapture, ALongChatStaysInsideTheWindow) {
    const std::string words = "the north bridge fell again so bring stone bricks and planks to the spawn tower ";
    for (std::size_t length : {std::size_t(120), std::size_t(256)})
        for (glm::vec2 vp : {glm::vec2(1280, 720), glm::vec2(1024, 768), glm::vec2(1920, 1080), glm::vec2(480, 270)})
            for (bool open : {false, true}) {
                const std::string at = std::to_string(length) + " bytes at " + std::to_string(int(vp.x)) + "x" +
                                       std::to_string(int(vp.y)) + (open ? ", input open" : "");
                Shown s(vp);
                ASSERT_TRUE(s.t.settle_fonts());
                s.t.step();
                auto& w = s.t.w;
                const auto now = w.resource<engine::RealTime>().elapsed;
                w.resource_mut<game::mirror::PlayerNames>().players = {{7, "ada"}, {9, "Bjørn"}};
                auto& log = w.resource_mut<game::mirror::ChatLog>().lines;
                for (std::uint32_t i = 0; i < 8; ++i) {
                    std::string text = std::to_string(i) + " ";
                    while (text.size() < length) text += words;
                    text.resize(length);
                    log.push_back({text, now, i % 2 == 0 ? 7u : 9u});
                }
                if (open) w.resource_mut<ui::ChatInput>().text = std::string("on my way");
                s.t.step();
                s.t.step();
                const auto card = ui::node_screen_rect(w, s.t.by_id("hud.chat"));
                ASSERT_TRUE(card) << at;
                EXPECT_GE(card->min.y, 0.0f) << at;
                EXPECT_LE(card->max.y, vp.y) << at;
                // Laid-out boxes, before the card's clip.
                const auto laid = [&w](engine::Entity e) {
                    const auto* cn = w.get<ui_toolkit::ComputedNode>(e);
                    const auto* gt = w.get<ui_toolkit::UiGlobalTransform>(e);
                    return ui::NodeRect{gt->translation - cn->size / 2.0f, gt->translation + cn->size / 2.0f};
                };
                std::vector<ui::NodeRect> lines(8);
                for (engine::Entity e : w.storage<chat::ChatLineText>()->entities())
                    lines[w.get<chat::ChatLineText>(e)->index] = laid(e);
                // The newest line whole inside the card, the oldest cut (or not) at its top.
                EXPECT_GE(lines[7].min.y, card->min.y) << at;
                EXPECT_LE(lines[7].max.y, card->max.y) << at;
                if (length == 120 && vp.y >= 720) {
                    EXPECT_GE(lines[0].min.y, card->min.y) << at << ": nothing to cut";
                }
                if (open) {
                    const auto field = laid(s.t.by_id("hud.chat.input"));
                    EXPECT_GE(field.min.y, lines[7].max.y) << at;
                    EXPECT_LE(field.max.y, card->max.y) << at;
                }
                if (length == 256 && vp == glm::vec2(1280, 720) && !open) {
                    ASSERT_TRUE(client::ui_capture::capture_ui(w, {1280, 720, {0.32f, 0.42f, 0.55f, 1.0f}, "hud_long_chat.png", {}}));
                }
            }
}

}  // namespace
}  // namespace client::hud
