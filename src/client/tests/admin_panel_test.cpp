// The admin panel: its number tables, opening and closing with the cursor,
// the time buttons' commands through their rate bucket, the offline presets
// and night vision.
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include <cmath>

#include "client/admin/panel.hpp"
#include "client/hud/clock.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/sun.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::admin {
namespace {

using namespace std::chrono_literals;
using game::protocol::AdminCmd;
using ui_toolkit::CursorGrab;

TEST(AdminTables, SliderEndsFillAndTheFlightReadout) {
    EXPECT_NEAR(slider_multiplier(0.0f), 0.1f, 1e-6f);
    EXPECT_NEAR(slider_multiplier(1.0f), 25.0f, 1e-4f);
    EXPECT_NEAR(slider_multiplier(1.7f), 25.0f, 1e-4f);
    EXPECT_NEAR(slider_multiplier(0.41702f), 1.0f, 1e-4f);
    EXPECT_NEAR(fill_fraction(game::protocol::fly_mult_from_byte(106)) * 100.0f, 41.70246f, 1e-3f);
    EXPECT_EQ(fill_fraction(0.01f), 0.0f);
    EXPECT_EQ(fill_fraction(100.0f), 1.0f);
    const float at[3] = {40.4f, 65.0f, -1.0f};
    EXPECT_EQ(flight_text(game::protocol::fly_mult_from_byte(106), 3.04f, at),
              "Fly speed x1.00\n10.9 m/s, Double-tap W 21.8 m/s\nMoving 3.0 m/s\nPosition 40, 65, -1   chunk 1, 2, -1");
}

TEST(AdminTables, PresetsPlaceTheSunAndTheClockFractionInvertsTheDaylight) {
    struct Case {
        float t, azimuth, elevation;
    };
    for (const Case c : {Case{0.2697f, 95.03f, 5.01f}, Case{0.5f, 180.0f, 45.0f}, Case{0.7303f, 264.97f, 5.01f},
                         Case{0.0f, 360.0f, -45.0f}}) {
        const PresetSun s = preset_sun(c.t);
        EXPECT_NEAR(s.azimuth_deg, c.azimuth, 0.01f) << c.t;
        EXPECT_NEAR(s.elevation_deg, c.elevation, 0.01f) << c.t;
    }
    // Days up to 1440 s show the clock unchanged; longer ones keep a 720 s night, so the
    // sent fraction differs and shows the preset.
    for (const float t : {0.2697f, 0.5f, 0.7303f, 0.0f}) {
        EXPECT_EQ(clock_fraction_for_daylight(t, 1200.0f), t);
        const float f = clock_fraction_for_daylight(t, 7200.0f);
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
        EXPECT_NEAR(hud::pill::daylight_at(f, 7200.0f), t, 1e-5f) << t;
        if (t != 0.5f && t != 0.0f) {
            EXPECT_GT(std::abs(f - t), 0.01f) << t;
        }
    }
    EXPECT_EQ(time_text(0.5f, 7200.0f, true), "12:00 \u00B7 day 120 min \u00B7 paused");
    EXPECT_EQ(time_text(-0.25f, 1200.0f, false), "18:00 \u00B7 day 20 min \u00B7 running");
    EXPECT_EQ(time_text(0.99999f, 120.0f, false), "00:00 \u00B7 day 2 min \u00B7 running");
}

// The panel's plugin with the input state, a clock the test moves and a root without fonts.
class AdminApp {
public:
    explicit AdminApp(bool offline = false) {
        app_.insert_resource(engine::Clock{[this] { return now_; }});
        app_.add_plugin(engine::MinimalPlugins{});
        ui_toolkit::add_input(app_.world());
        app_.add_message<AdminCmd>();
        app_.init_resource<game::client_net::InputSource>();
        app_.add_plugin(AdminPanelPlugin{offline});
        engine::Commands c = w().commands();
        outer_ = spawn_admin_panel(c, std::nullopt, false);
        w().apply_commands();
        root_ = w().children(outer_)[0];
        // The time buttons as the panel builds them, without their labels.
        for (const TimeButton& b : {TimeButton{TimeButton::Preset{0.5f}}, TimeButton{TimeButton::Pause{true}},
                                    TimeButton{TimeButton::DayLength{120.0f}}})
            buttons_.push_back(w().spawn(b, ui_toolkit::Interaction::None, ui_toolkit::BackgroundColor{}));
        night_ = w().spawn(NightButton{}, ui_toolkit::Interaction::None, ui_toolkit::BackgroundColor{});
        step();
    }
    engine::World& w() { return app_.world(); }
    void press_key(std::int32_t code) {
        w().resource_mut<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>().press({code});
        step();
        auto& keys = w().resource_mut<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
        keys.release({code});
        keys.clear_just();
    }
    // A press and release of a button over two frames.
    void click(engine::Entity e) {
        *w().get_mut<ui_toolkit::Interaction>(e) = ui_toolkit::Interaction::Pressed;
        step();
        *w().get_mut<ui_toolkit::Interaction>(e) = ui_toolkit::Interaction::None;
        step();
    }
    void step(std::chrono::nanoseconds dt = 10ms) {
        now_ += dt;
        app_.update();
        for (const AdminCmd& m : reader_.read(w().resource<engine::Messages<AdminCmd>>())) sent_.push_back(m);
    }
    std::vector<AdminCmd> sent() { return std::exchange(sent_, {}); }
    bool shown() const { return app_.world().get<ui_toolkit::VisibilityC>(root_)->value != ui_toolkit::Visibility::Hidden; }
    engine::Entity button(std::size_t i) const { return buttons_[i]; }
    engine::Entity night() const { return night_; }

private:
    engine::App app_;
    engine::Instant now_ = std::chrono::steady_clock::now();
    engine::MessageReader<AdminCmd> reader_;
    std::vector<AdminCmd> sent_;
    engine::Entity outer_, root_, night_;
    std::vector<engine::Entity> buttons_;
};

TEST(AdminPanel, F2OpensAndEscClosesRestoringTheGrabButNotOverChatOrPhoto) {
    AdminApp a;
    EXPECT_FALSE(a.shown());
    a.w().resource_mut<CursorGrab>() = {CursorGrab::Mode::Locked, false};
    a.press_key(SDLK_ESCAPE);
    EXPECT_FALSE(a.w().resource<AdminPanel>().open);
    a.press_key(SDLK_F2);
    EXPECT_TRUE(a.w().resource<AdminPanel>().open);
    EXPECT_TRUE(a.shown());
    EXPECT_EQ(a.w().resource<CursorGrab>().mode, CursorGrab::Mode::None);
    EXPECT_TRUE(a.w().resource<CursorGrab>().visible);
    a.press_key(SDLK_ESCAPE);
    EXPECT_FALSE(a.w().resource<AdminPanel>().open);
    EXPECT_FALSE(a.shown());
    EXPECT_EQ(a.w().resource<CursorGrab>().mode, CursorGrab::Mode::Locked);
    EXPECT_FALSE(a.w().resource<CursorGrab>().visible);
    // From a free cursor the cursor stays free after closing.
    a.w().resource_mut<CursorGrab>() = {CursorGrab::Mode::None, true};
    a.press_key(SDLK_F2);
    a.press_key(SDLK_F2);
    EXPECT_FALSE(a.w().resource<AdminPanel>().open);
    EXPECT_EQ(a.w().resource<CursorGrab>().mode, CursorGrab::Mode::None);
    // Not while a chat line or photo mode is open.
    a.w().resource_mut<hud::chat::ChatInput>().text = std::string("hi");
    a.press_key(SDLK_F2);
    EXPECT_FALSE(a.w().resource<AdminPanel>().open);
    a.w().resource_mut<hud::chat::ChatInput>().text.reset();
    a.w().insert_resource(ui::Overlays{{6}});
    a.press_key(SDLK_F2);
    EXPECT_FALSE(a.w().resource<AdminPanel>().open);
    a.w().insert_resource(ui::Overlays{});
    a.press_key(SDLK_F2);
    EXPECT_TRUE(a.w().resource<AdminPanel>().open);
}

TEST(AdminPanel, NinePressesSendEightCommandsThenOneASecondAndNoneWithoutTheSession) {
    AdminApp a;
    a.press_key(SDLK_F2);
    // Without the admin session nothing leaves.
    a.click(a.button(0));
    EXPECT_TRUE(a.sent().empty());
    a.w().resource_mut<game::mirror::AdminSession>().granted = true;
    a.w().insert_resource(game::mirror::DayClock{1, 0, 0.25f, 7200.0f, false});
    // The refused press made the bucket but took nothing from it: eight of nine get through.
    for (int i = 0; i < 9; ++i) a.click(a.button(0));
    const auto burst = a.sent();
    ASSERT_EQ(burst.size(), 8u);
    const float sent_fraction = std::get<game::protocol::admin::SetTime>(burst[0].cmd).day_fraction;
    EXPECT_EQ(sent_fraction, clock_fraction_for_daylight(0.5f, 7200.0f));
    a.step(1s);
    a.click(a.button(1));
    a.click(a.button(2));
    const auto later = a.sent();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0], (AdminCmd{game::protocol::admin::SetPaused{true}}));
    a.step(1s);
    a.click(a.button(2));
    const auto length = a.sent();
    ASSERT_EQ(length.size(), 1u);
    EXPECT_EQ(length[0], (AdminCmd{game::protocol::admin::SetDayLength{120.0f}}));
    // A closed panel sends nothing.
    a.press_key(SDLK_F2);
    a.step(2s);
    a.click(a.button(1));
    EXPECT_TRUE(a.sent().empty());
}

TEST(AdminPanel, OfflinePresetsMoveTheSunAndSendNothing) {
    AdminApp a(true);
    a.w().insert_resource(visuals::SunAngles{});
    EXPECT_TRUE(a.w().resource<game::mirror::AdminSession>().granted);
    a.press_key(SDLK_F2);
    a.click(a.button(0));
    EXPECT_FLOAT_EQ(a.w().resource<visuals::SunAngles>().azimuth_deg, 180.0f);
    EXPECT_NEAR(a.w().resource<visuals::SunAngles>().elevation_deg, 45.0f, 1e-4f);
    a.click(a.button(1));
    a.click(a.button(2));
    EXPECT_TRUE(a.sent().empty());
}

TEST(AdminPanel, NightVisionFlipsForAnAdminAndEndsWithTheSession) {
    AdminApp a;
    a.press_key(SDLK_F2);
    a.click(a.night());
    EXPECT_FALSE(a.w().resource<NightVision>().on);
    a.w().resource_mut<game::mirror::AdminSession>().granted = true;
    a.click(a.night());
    EXPECT_TRUE(a.w().resource<NightVision>().on);
    a.w().resource_mut<game::mirror::AdminSession>().granted = false;
    a.step();
    EXPECT_FALSE(a.w().resource<NightVision>().on);
}

}  // namespace
}  // namespace client::admin
