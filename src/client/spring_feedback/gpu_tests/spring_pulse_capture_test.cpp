// The spring-boots row through the UI pass on llvmpipe while a full charge leaves: the launch cue
// of the own player's predicted state lifts and stretches the pips as they drain.
#include <gtest/gtest.h>

#include "client/hud/hud_plugin.hpp"
#include "client/hud/spring_boots.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/spring_feedback/spring_feedback.hpp"
#include "client/ui/gpu_tests/ui_capture.hpp"
#include "client/ui/kit.hpp"
#include "game/client_net/prediction.hpp"
#include "game/protocol/world_msg.hpp"

namespace client::spring_feedback {
namespace {

TEST(SpringPulseCapture, ALaunchLiftsTheDrainingPips) {
    shell::testing::ShellApp t(shell::FlowPlugin{{}, shell::Screen::Playing}, true, {1280.0f, 720.0f});
    t.app.add_message<game::protocol::world_msg::WorldMsg>();
    t.app.add_plugin(hud::HudPlugin{});
    t.app.add_plugin(SpringFeedbackPlugin{});
    engine::Commands c = t.w.commands();
    ui::spawn_hud_root(c, std::nullopt);
    t.w.apply_commands();
    ASSERT_TRUE(t.settle_fonts());
    hud::KeyHints hints{false};  // the pips alone: in the air they show without the glider row
    t.w.insert_resource(hints);
    game::client_net::PredictedPlayer p;
    p.current.grounded = true;
    p.current.spring_held = true;
    p.current.spring_charge = 48;
    p.previous = p.current;
    t.w.insert_resource(p);
    t.step(1.0 / 64.0);
    // The leap leaves the ground with the whole charge.
    p.seq = 1;
    p.previous = p.current;
    p.current.grounded = false;
    p.current.spring_held = false;
    p.current.spring_charge = 0;
    p.current.spring_leap = true;
    p.current.spring_launch_charge = 48;
    p.current.pos.y = 0.3f;
    t.w.resource_mut<game::client_net::PredictedPlayer>() = p;
    t.step(1.0 / 64.0);
    const auto& pulse = t.w.resource<hud::spring_boots::Pulse>();
    ASSERT_EQ(pulse.kind, LAUNCH);
    t.step(0.1);
    t.step(0.0);
    ASSERT_TRUE(t.w.storage<hud::spring_boots::BootsRow>() && !t.w.storage<hud::spring_boots::BootsRow>()->entities().empty());
    for (engine::Entity e : t.w.storage<hud::spring_boots::Pip>()->entities()) {
        const auto* tf = t.w.get<ui_toolkit::UiTransform>(e);
        ASSERT_TRUE(tf);
        EXPECT_LT(tf->translation.y, -1.0f) << "lifted";
        EXPECT_GT(tf->scale.y, 1.05f) << "stretched";
    }
    const auto image = client::ui_capture::capture_ui(t.w, {1280, 720, {0.32f, 0.42f, 0.55f, 1.0f}, "spring_launch.png", {}});
    ASSERT_TRUE(image);
}

}  // namespace
}  // namespace client::spring_feedback
