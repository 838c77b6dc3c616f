// The HUD on a client-library app joined to the real server program, beside a second client:
// the other player's chat line shows and fades, a right click places stone that the other
// client receives, and a new hotbar slot rewrites only the "hotbar" section.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/hud/hotbar.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/inspect.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/placement.hpp"
#include "client/net/headless_client.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/tests/session_server.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/protocol/chat.hpp"
#include "game/replication/client.hpp"
#include "ui_toolkit/input.hpp"
#include "voxel_core/blocks.hpp"

namespace client::hud::hud_session_test {
namespace {

using namespace std::chrono_literals;

struct HudSession : ::testing::Test {
    session_test::SessionServer server{"hud-session"};
    std::filesystem::path settings = shell::testing::sandbox() / "settings.json";
    // The HUD's app, on a clock the test moves, and the other player's plain client.
    shell::testing::ShellApp hud;
    engine::App bob;

    HudSession() {
        std::ofstream(settings) << R"({"format": 2, "name": "ada", "window": {"x": 3}})";
        client::net::build_headless_client(hud.app, game::client_net::ClientNetConfig{0, 2, false});
        hud.app.insert_resource(game::mirror::ChosenName{"ada"});
        hud.app.add_plugin(HudPlugin{});
        // The game app runs the held item's use in its hand-play chain.
        hud.app.add_systems(engine::Update, engine::system("client::hud::use_held_item", use_held_item));
        hud.w.insert_resource(shell::SettingsFile{settings, false});
        engine::Commands c = hud.w.commands();
        ui::spawn_hud_root(c, std::nullopt);
        hud.w.apply_commands();
        client::net::build_headless_client(bob, game::client_net::ClientNetConfig{0, 2, false});
        bob.insert_resource(game::mirror::ChosenName{"bob"});
        if (auto ready = bob.prepare(); !ready) ADD_FAILURE() << ready.error().message;
    }
    // Frames of both clients, 16 ms of the HUD's clock each, until the condition holds.
    template <typename F>
    bool until(F&& done, std::chrono::seconds limit = test_waits::LIMIT) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            hud.step(0.016);
            bob.update();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    std::string text_of(engine::Entity e) { return hud.w.get<ui_toolkit::Text>(e)->text; }
    // The sender and message texts of the chat line row that holds the text, and whether it shows.
    std::optional<std::tuple<std::string, std::string, bool>> line_with(std::string_view text) {
        for (engine::Entity line : hud.w.storage<chat::ChatLineText>()->entities()) {
            std::string sender, message;
            for (engine::Entity part : hud.w.children(line)) {
                if (hud.w.has<chat::ChatSender>(part)) sender = text_of(part);
                if (hud.w.has<chat::ChatMessage>(part)) message = text_of(part);
            }
            if (message.find(text) == std::string::npos) continue;
            return std::tuple{sender, message, hud.w.get<ui_toolkit::Node>(line)->display != ui_toolkit::Display::None};
        }
        return std::nullopt;
    }
};

TEST_F(HudSession, ChatPlacementAndTheHotbarSection) {
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    ASSERT_TRUE(hud.settle_fonts());
    ASSERT_TRUE(client::net::connect_headless_client(hud.app, *addr, 0xada));
    ASSERT_TRUE(client::net::connect_headless_client(bob, *addr, 0xb0b));
    const auto* me = &hud.w;
    ASSERT_TRUE(until([&] {
        const auto* p = me->get_resource<game::client_net::PredictedPlayer>();
        const auto& names = me->resource<game::mirror::PlayerNames>().players;
        return p && names.size() == 2 && bob.world().resource<game::replication::ReplicationClient>().status ==
                                             game::replication::ClientState::Connected;
    })) << server.err();

    // The other player's line shows with the sender's name, each in its own isolate.
    bob.world().send(game::protocol::chat::ChatSend{"hello ada"});
    ASSERT_TRUE(until([&] { return line_with("hello ada").has_value(); }));
    const auto [sender, message, shown] = *line_with("hello ada");
    EXPECT_EQ(sender, "\u2068bob\u2069");
    EXPECT_EQ(message, " \u2068hello ada\u2069");
    EXPECT_TRUE(shown);
    // Gone after 11 s of the HUD's clock.
    hud.advance(11.0);
    (void)until([] { return true; });
    ASSERT_TRUE(line_with("hello ada"));
    EXPECT_FALSE(std::get<2>(*line_with("hello ada"))) << "the line still shows after 11 s";

    // A right click with the aim on the ground two blocks east places stone on top of it.
    ASSERT_TRUE(until([&] { return me->resource<game::mirror::ClientNetStats>().load_seconds.has_value(); }, 60s));
    const auto feet = me->resource<game::client_net::PredictedPlayer>().current.pos;
    const voxel_core::BlockPos ground{static_cast<std::int32_t>(std::floor(feet.x)) + 2,
                                      static_cast<std::int32_t>(std::floor(feet.y)) - 1,
                                      static_cast<std::int32_t>(std::floor(feet.z))};
    ASSERT_NE(me->resource<game::mirror::ClientWorld>().block_at(ground).value_or(0), 0) << "no ground there";
    const voxel_core::BlockPos above{ground.x, ground.y + 1, ground.z};
    hud.w.resource_mut<Target>().hit = Target::Hit{ground, {0, 1, 0}};
    hud.w.resource_mut<ui_toolkit::CursorGrab>().mode = ui_toolkit::CursorGrab::Mode::Locked;
    hud.w.send(ui_toolkit::MouseButtonInput{ui_toolkit::MouseButton::Right, true, {}});
    EXPECT_TRUE(until([&] {
        return bob.world().resource<game::mirror::ClientWorld>().block_at(above) == voxel_core::blocks::STONE;
    })) << "the other client never saw the stone";
    EXPECT_EQ(me->resource<game::mirror::ClientNetStats>().edits_sent, 1u);

    // The inspect card on the new stone: its probe asks the server for the column tops and
    // finds a block that holds nothing; on the ground below, ground.
    hud.w.resource_mut<inspect::Inspect>().pinned = true;
    hud.w.resource_mut<Target>().hit = Target::Hit{above, {0, 1, 0}};
    const auto answered = [&] { return hud.w.resource<inspect::Inspect>().status != support_view::SupportStatus::Pending; };
    ASSERT_TRUE(until(answered)) << "the probe never answered";
    EXPECT_EQ(hud.w.resource<inspect::Inspect>().status, support_view::SupportStatus::Holds);
    EXPECT_EQ(hud.w.resource<inspect::Inspect>().holds, 0);
    hud.w.resource_mut<Target>().hit = Target::Hit{ground, {0, 1, 0}};
    ASSERT_TRUE(until([&] { return answered() && hud.w.resource<inspect::Inspect>().target.cell == ground; }));
    EXPECT_EQ(hud.w.resource<inspect::Inspect>().status, support_view::SupportStatus::Ground);

    // A new item in a slot rewrites the "hotbar" section and leaves the rest of the file.
    hud.w.resource_mut<hotbar::Hotbar>().slots[2] = *hotbar::palette_item("water");
    (void)until([] { return true; });
    const auto read = base::json::read_json_file(settings);
    ASSERT_TRUE(read);
    EXPECT_EQ(hotbar::palette_item_id(hotbar::read_hotbar_section(*read)[2]), "water");
    ASSERT_TRUE(read->find("name") && read->find("window"));
    EXPECT_EQ(*read->find("name")->as_string(), "ada");
    ASSERT_TRUE(read->find("window")->find("x"));
}

}  // namespace
}  // namespace client::hud::hud_session_test
