// The admin panel: its number tables, opening and closing with the cursor,
// the time buttons' commands through their rate bucket, the offline presets,
// night vision, and the flight read-out over the game and the free camera.
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "client/admin/panel.hpp"
#include "client/free_camera/free_camera.hpp"
#include "client/hud/clock.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/meshing_counters.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::admin::admin_panel_test {
namespace {

using namespace std::chrono_literals;
using game::protocol::AdminCmd;
using ui_toolkit::CursorGrab;

// The slider is logarithmic: the points checked fit 0.1 * 250^f. At f = 0.41702 that is 0.1 * 10,
// so normal speed sits at about 42 percent of the bar and not near its left end.
TEST(AdminTables, SliderEndsFillAndTheFlightReadout) {
    EXPECT_NEAR(slider_multiplier(0.0f), 0.1f, 1e-6f);
    EXPECT_NEAR(slider_multiplier(1.0f), 25.0f, 1e-4f);
    // A position past the right end counts as the end.
    EXPECT_NEAR(slider_multiplier(1.7f), 25.0f, 1e-4f);
    EXPECT_NEAR(slider_multiplier(0.41702f), 1.0f, 1e-4f);
    // Byte 106 has to mean exactly x1.00, whose fill is ln 10 / ln 250 = 41.70246 percent. The
    // plain ratio 106 / 255 would be 41.57, outside the tolerance, so the fill follows the
    // multiplier and not the byte.
    EXPECT_NEAR(fill_fraction(game::protocol::fly_mult_from_byte(106)) * 100.0f, 41.70246f, 1e-3f);
    // Multipliers beyond the slider's range give exactly 0 or 1, so the bar can't leave its track.
    EXPECT_EQ(fill_fraction(0.01f), 0.0f);
    EXPECT_EQ(fill_fraction(100.0f), 1.0f);
    // Chunks are 32 blocks wide and rounded down: 40.4 lies in chunk 1, 65 in chunk 2, and -1 in
    // chunk -1, where cutting off the fraction would give 0.
    const float at[3] = {40.4f, 65.0f, -1.0f};
    EXPECT_EQ(flight_text(game::protocol::fly_mult_from_byte(106), 3.04f, at),
              "Fly speed x1.00\n10.9 m/s, Double-tap W 21.8 m/s\nMoving 3.0 m/s\nPosition 40, 65, -1   chunk 1, 2, -1");
}

// The sun runs on a circle tilted by 45 degrees and rises at 0.25. 0.2697 is 7.09 degrees past
// that, and asin(sin 45 * sin 7.09) gives the elevation of 5.01. 0.7303 lies as far after noon as
// 0.2697 lies before it, so the elevation is the same and the azimuths add up to 360.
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
        // Compared for equality, since a short day has to pass the fraction through without any
        // rounding.
        EXPECT_EQ(clock_fraction_for_daylight(t, 1200.0f), t);
        const float f = clock_fraction_for_daylight(t, 7200.0f);
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
        // The round trip: the fraction to send, put through the HUD's own conversion, must show
        // the preset again.
        EXPECT_NEAR(hud::pill::daylight_at(f, 7200.0f), t, 1e-5f) << t;
        // Noon and midnight are left out because they are the middle of the day and of the night,
        // which a stretch even on both sides doesn't move.
        if (t != 0.5f && t != 0.0f) {
            EXPECT_GT(std::abs(f - t), 0.01f) << t;
        }
    }
    // The day length is shown in minutes, 7200 / 60 = 120. Fractions outside one day wrap, so
    // -0.25 reads as 0.75, or 18:00. 0.99999 is 1439.99 minutes, which rounds to 1440 and must
    // show as 00:00, not 24:00.
    EXPECT_EQ(time_text(0.5f, 7200.0f, true), "12:00 \u00B7 day 120 min \u00B7 paused");
    EXPECT_EQ(time_text(-0.25f, 1200.0f, false), "18:00 \u00B7 day 20 min \u00B7 running");
    EXPECT_EQ(time_text(0.99999f, 120.0f, false), "00:00 \u00B7 day 2 min \u00B7 running");
}

// The panel's plugin with the input state, a clock the test moves and a root without fonts.
class AdminApp {
public:
    // The clock reads now_ through this, so time passes only in step(), and the object must stay
    // where it was built. The panel is spawned through commands, so outer_ has no children to look
    // up until they have been applied.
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
    // The key is new for exactly one frame. Clearing the marks after the release keeps the next
    // step() from taking the same press for a second one, which would close a panel that F2 had
    // just opened.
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
        // The second frame brings the button back to None, so the next click is a change to
        // Pressed again. A click therefore takes 20 ms of the test's clock, which matters for the
        // rate limit.
        step();
    }
    // Moves the clock first, so the frame sees the new time, then gathers whatever commands that
    // frame sent. A longer dt is still a single frame.
    void step(std::chrono::nanoseconds dt = 10ms) {
        now_ += dt;
        app_.update();
        for (const AdminCmd& m : reader_.read(w().resource<engine::Messages<AdminCmd>>())) sent_.push_back(m);
    }
    // Hands over the commands gathered since the last call and leaves the list empty, so each
    // check sees only what came after the one before it.
    std::vector<AdminCmd> sent() { return std::exchange(sent_, {}); }
    // Looks at the panel's own node, the first child of the outer one; anything but Hidden counts
    // as shown.
    bool shown() const { return app_.world().get<ui_toolkit::VisibilityC>(root_)->value != ui_toolkit::Visibility::Hidden; }
    // By order of spawning: 0 is the noon preset, 1 pauses the clock, 2 sets a day of 120 seconds.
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
    // Escape on a closed panel must not open it.
    a.press_key(SDLK_ESCAPE);
    EXPECT_FALSE(a.w().resource<AdminPanel>().open);
    a.press_key(SDLK_F2);
    EXPECT_TRUE(a.w().resource<AdminPanel>().open);
    EXPECT_TRUE(a.shown());
    // Opening frees the pointer and shows it, whatever the game had set.
    EXPECT_EQ(a.w().resource<CursorGrab>().mode, CursorGrab::Mode::None);
    EXPECT_TRUE(a.w().resource<CursorGrab>().visible);
    a.press_key(SDLK_ESCAPE);
    EXPECT_FALSE(a.w().resource<AdminPanel>().open);
    EXPECT_FALSE(a.shown());
    EXPECT_EQ(a.w().resource<CursorGrab>().mode, CursorGrab::Mode::Locked);
    EXPECT_FALSE(a.w().resource<CursorGrab>().visible);
    // From a free cursor the cursor stays free after closing.
    a.w().resource_mut<CursorGrab>() = {CursorGrab::Mode::None, true};
    // The grab is remembered anew at each opening. If the state from the first opening were kept,
    // this closing would wrongly lock the cursor. The second F2 also shows that the key closes the
    // panel as well as opening it.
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
    // With the chat line and the overlay both gone the same key works again, so it was they that
    // held it back.
    a.press_key(SDLK_F2);
    EXPECT_TRUE(a.w().resource<AdminPanel>().open);
}

// The bucket holds eight commands and refills by one a second. Nine clicks of 20 ms each are over
// long before a ninth command has been earned.
TEST(AdminPanel, NinePressesSendEightCommandsThenOneASecondAndNoneWithoutTheSession) {
    AdminApp a;
    a.press_key(SDLK_F2);
    // Without the admin session nothing leaves.
    a.click(a.button(0));
    EXPECT_TRUE(a.sent().empty());
    a.w().resource_mut<game::mirror::AdminSession>().granted = true;
    // The preset is converted with the day length held here, so the command carries a clock
    // fraction for a day of 7200 seconds.
    a.w().insert_resource(game::mirror::DayClock{1, 0, 0.25f, 7200.0f, false});
    // The refused press made the bucket but took nothing from it: eight of nine get through.
    for (int i = 0; i < 9; ++i) a.click(a.button(0));
    const auto burst = a.sent();
    ASSERT_EQ(burst.size(), 8u);
    const float sent_fraction = std::get<game::protocol::admin::SetTime>(burst[0].cmd).day_fraction;
    EXPECT_EQ(sent_fraction, clock_fraction_for_daylight(0.5f, 7200.0f));
    // About 1.18 seconds after the first command the bucket holds 1.18: the pause takes one, and
    // the day length right behind it finds only about 0.2 and is dropped. It isn't queued either,
    // as the next second brings a single command from a new click.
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
    // Two seconds refill the bucket, so the silence that follows is due to the closed panel and
    // not to the rate limit.
    a.step(2s);
    a.click(a.button(1));
    EXPECT_TRUE(a.sent().empty());
}

// Offline, the session counts as granted from the start, and a preset writes the sun's angles
// directly: 0.5 is noon, at azimuth 180 and elevation 45. Pause and day length send nothing
// either.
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
    // Without the session the click is ignored, not stored: the first click after the grant turns
    // night vision on.
    a.click(a.night());
    EXPECT_FALSE(a.w().resource<NightVision>().on);
    a.w().resource_mut<game::mirror::AdminSession>().granted = true;
    a.click(a.night());
    EXPECT_TRUE(a.w().resource<NightVision>().on);
    a.w().resource_mut<game::mirror::AdminSession>().granted = false;
    // One frame with no click is enough; losing the session alone turns it off.
    a.step();
    EXPECT_FALSE(a.w().resource<NightVision>().on);
}

using ui_toolkit::Val;

// The Flight section's three nodes as the panel builds them, over an open panel; what the
// read-out writes into them frame by frame.
struct FlightApp {
    engine::App app;
    // Refers into app and so has to be declared after it. A copy of this struct would still point
    // at the first one's world.
    engine::World& w = app.world();
    engine::Entity fill, text, note;
    explicit FlightApp(bool offline) {
        app.add_plugin(engine::MinimalPlugins{});
        ui_toolkit::add_input(w);
        app.add_plugin(AdminPanelPlugin{offline});
        ui_toolkit::Node n;
        // The width of x1.00. Cases that expect 0 or 100 percent therefore show that the read-out
        // really wrote the node.
        n.width = Val::percent(41.70246f);
        fill = w.spawn(FlightFill{}, n, ui_toolkit::BackgroundColor{ui_toolkit::Color::white()});
        // Text the read-out would never produce, so finding it later proves that nothing was
        // written.
        text = w.spawn(FlightText{}, ui_toolkit::Node{}, ui_toolkit::Text{"untouched"});
        note = w.spawn(FlightNote{}, ui_toolkit::Node{}, ui_toolkit::Text{}, ui_toolkit::TextColor{});
        w.resource_mut<AdminPanel>().open = true;
    }
    const std::string& shown() { return w.get<ui_toolkit::Text>(text)->text; }
    float fill_percent() { return w.get<ui_toolkit::Node>(fill)->width.value; }
    float fill_alpha() { return w.get<ui_toolkit::BackgroundColor>(fill)->color.a; }
    const std::string& note_text() { return w.get<ui_toolkit::Text>(note)->text; }
    ui_toolkit::Color note_color() { return w.get<ui_toolkit::TextColor>(note)->color; }
};

TEST(FlightReadout, TheFreeCameraShowsItsSpeedsPositionAndChunks) {
    struct Case {
        const char* what;
        float multiplier, walk, run;
        glm::vec3 at;
        std::optional<visuals::MeshingCounters> counts;
        const char* text;
        float fill_percent;
    };
    // Speeds are the camera's own times the multiplier: 0.1 * 8 = 0.8 and 25 * 60 = 1500. The
    // chunk comes from the position before rounding: 31.9 is shown as 32 but still lies in chunk
    // 0, and -0.4 is shown as -0 but lies in chunk -1. Likewise -33 / 32 rounds down to -2.
    const Case cases[] = {
        {"normal speed over a negative edge", 1.0f, 20.0f, 60.0f, {-0.4f, 70.2f, 31.9f}, visuals::MeshingCounters{812, 3},
         "Fly speed x1.00\n20.0 m/s, Shift 60.0 m/s\nPosition -0, 70, 32   chunk -1, 2, 0\nChunks rendered 812, meshing 3",
         41.70246f},
        {"slowest, no meshing counters", 0.1f, 8.0f, 24.0f, {100.0f, -33.0f, 64.0f}, std::nullopt,
         "Fly speed x0.10\n0.8 m/s, Shift 2.4 m/s\nPosition 100, -33, 64   chunk 3, -2, 2\nChunks rendered 0, meshing 0",
         0.0f},
        {"fastest", 25.0f, 20.0f, 60.0f, {0.0f, 0.0f, 0.0f}, visuals::MeshingCounters{0, 0},
         "Fly speed x25.00\n500.0 m/s, Shift 1500.0 m/s\nPosition 0, 0, 0   chunk 0, 0, 0\nChunks rendered 0, meshing 0",
         100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlightApp a(true);
        free_camera::FreeCamera cam;
        cam.speed_multiplier = c.multiplier;
        cam.settings.walk_speed = c.walk;
        cam.settings.run_speed = c.run;
        a.w.spawn(cam, visuals::Transform{c.at});
        // Without the counters resource both numbers are shown as 0 and the line stays.
        if (c.counts) a.w.insert_resource(*c.counts);
        a.app.update();
        EXPECT_EQ(a.shown(), c.text);
        EXPECT_NEAR(a.fill_percent(), c.fill_percent, 1e-3f);
        EXPECT_EQ(a.fill_alpha(), 1.0f);
        EXPECT_EQ(a.note_text(), "Drag the bar or scroll to set the speed");
        EXPECT_FLOAT_EQ(a.note_color().a, 0.8f);
    }
    // Without a free camera nothing is written.
    FlightApp a(true);
    // A width that no multiplier in these cases gives, to tell an untouched bar from one that was
    // written.
    a.w.get_mut<ui_toolkit::Node>(a.fill)->width = Val::percent(7.0f);
    // An entity with only a position must not be taken for the camera.
    a.w.spawn(visuals::Transform{glm::vec3(1.0f)});
    a.app.update();
    EXPECT_EQ(a.shown(), "untouched");
    EXPECT_EQ(a.fill_percent(), 7.0f);
    EXPECT_EQ(a.note_text(), "");
}

TEST(FlightReadout, TheGameShowsTheSpeedByteAndTellsANonAdminHowToBecomeOne) {
    struct Case {
        std::optional<std::uint8_t> speed;  // none: no input yet
        bool admin;
        const char* first_lines;
        float fill_percent;
    };
    // The byte's multiplier scales 10.9 m/s, and the double tap doubles that: byte 0 is x0.10, so
    // 1.09 and 2.18 show as 1.1 and 2.2, and byte 255 is x25, so 272.5 and 545. With no input
    // resource at all the read-out falls back to x1.00, the same text as byte 106.
    const Case cases[] = {
        {0, true, "Fly speed x0.10\n1.1 m/s, Double-tap W 2.2 m/s", 0.0f},
        {106, true, "Fly speed x1.00\n10.9 m/s, Double-tap W 21.8 m/s", 41.70246f},
        {255, false, "Fly speed x25.00\n272.5 m/s, Double-tap W 545.0 m/s", 100.0f},
        {std::nullopt, false, "Fly speed x1.00\n10.9 m/s, Double-tap W 21.8 m/s", 41.70246f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.speed ? int(*c.speed) : -1) << (c.admin ? " admin" : " not admin"));
        FlightApp a(false);
        if (c.speed) {
            a.w.init_resource<game::client_net::InputSource>();
            a.w.resource_mut<game::client_net::InputSource>().speed = *c.speed;
        }
        a.w.resource_mut<game::mirror::AdminSession>().granted = c.admin;
        a.app.update();
        // No player exists in this world, so movement and position read as zero.
        EXPECT_EQ(a.shown(), std::string(c.first_lines) + "\nMoving 0.0 m/s\nPosition 0, 0, 0   chunk 0, 0, 0");
        EXPECT_NEAR(a.fill_percent(), c.fill_percent, 1e-2f);
        // The bar is fainter for a player who can't change the speed.
        EXPECT_FLOAT_EQ(a.fill_alpha(), c.admin ? 1.0f : 0.8f);
        if (c.admin) {
            EXPECT_EQ(a.note_text(), "Drag the bar to set the fly speed");
            EXPECT_FLOAT_EQ(a.note_color().a, 0.8f);
        } else {
            EXPECT_EQ(a.note_text(), NOT_ADMIN_NOTE);
            const ui_toolkit::Color orange = ui_toolkit::Color::srgb_u8(255, 194, 122);
            EXPECT_EQ(a.note_color().r, orange.r);
            EXPECT_EQ(a.note_color().g, orange.g);
            EXPECT_EQ(a.note_color().b, orange.b);
            // The notice for a player who is no admin is fully opaque, unlike the plain hint at
            // 0.8, so it stands out.
            EXPECT_EQ(a.note_color().a, 1.0f);
        }
    }
}

// An open panel switches the camera off, and closing it switches it on again. The multiplier is
// held to 0.1 up to 25 in both states: 40 comes down to 25 with the panel open, and 0.01 goes up
// to 0.1 with it closed.
TEST(FlightReadout, TheOfflineCameraStandsWhileThePanelIsOpenAndKeepsToTheBarsRange) {
    FlightApp a(true);
    free_camera::FreeCamera cam;
    cam.enabled = true;
    cam.speed_multiplier = 40.0f;  // past the bar, as the wheel alone could take it
    const engine::Entity e = a.w.spawn(cam, visuals::Transform{});
    a.app.update();
    EXPECT_FALSE(a.w.get<free_camera::FreeCamera>(e)->enabled);
    EXPECT_EQ(a.w.get<free_camera::FreeCamera>(e)->speed_multiplier, 25.0f);
    EXPECT_TRUE(a.shown().starts_with("Fly speed x25.00\n"));
    a.w.resource_mut<AdminPanel>().open = false;
    a.w.get_mut<free_camera::FreeCamera>(e)->speed_multiplier = 0.01f;
    a.app.update();
    EXPECT_TRUE(a.w.get<free_camera::FreeCamera>(e)->enabled);
    EXPECT_EQ(a.w.get<free_camera::FreeCamera>(e)->speed_multiplier, 0.1f);
}

// The slider's track, 400 px wide from x 300 to 700, over an open panel; each frame gives the
// left button's state, where it came up in the frame (if it did), the track's interaction, a
// click's activation and where the pointer stands when the frame runs.
TEST(FlightSlider, ADragOrClickWithinOneSlowFrameLandsWhereTheButtonCameUp) {
    using ui_toolkit::Interaction;
    struct Frame {
        bool held;
        std::optional<float> released_x;
        Interaction track;
        bool activated;
        // Kept apart from released_x, because in a slow frame the pointer may have moved on since
        // the button came up.
        float cursor_x;
    };
    struct Case {
        const char* what;
        bool admin;
        std::vector<Frame> frames;
        std::uint8_t speed;
    };
    // Across the 400 px track x = 300 is byte 0 and x = 700 is byte 255, and points beyond an end
    // count as that end, as 120 does. In the first case the button comes up at 700 while the
    // pointer already stands at 150: 255 shows that the release decides, and the third frame that
    // the drag is over. A press begun beside the track never becomes a drag, even if it ends on
    // it.
    const Case cases[] = {
        {"a drag flicked to the right end and let go in one frame, the pointer moving on",
         true,
         {{true, std::nullopt, Interaction::Pressed, false, 500.0f},
          {false, 700.0f, Interaction::None, true, 150.0f},
          {false, std::nullopt, Interaction::None, false, 320.0f}},
         255},
        {"a drag past the left end, let go there", true,
         {{true, std::nullopt, Interaction::Pressed, false, 650.0f}, {false, 120.0f, Interaction::None, false, 120.0f}}, 0},
        {"a click on the left end, pressed and let go within one frame", true,
         {{false, 300.0f, Interaction::None, true, 300.0f}}, 0},
        {"a press that began beside the track", true,
         {{true, std::nullopt, Interaction::None, false, 650.0f}, {false, 700.0f, Interaction::None, false, 700.0f}}, 106},
        {"a click by a player who is no admin", false, {{false, 700.0f, Interaction::None, true, 700.0f}}, 106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlightApp a(false);
        ui_toolkit::add_interaction(a.w);
        a.w.init_resource<game::client_net::InputSource>();
        // A start that is neither end of the bar, so a speed left alone can be told from one set
        // to 0 or 255.
        a.w.resource_mut<game::client_net::InputSource>().speed = 106;
        a.w.resource_mut<game::mirror::AdminSession>().granted = c.admin;
        ui_toolkit::ComputedNode size;
        size.size = {400.0f, 24.0f};
        // The transform gives the middle of the track, so 500 with a width of 400 spans 300 to
        // 700.
        const engine::Entity track =
            a.w.spawn(FlightTrack{}, Interaction::None, ui_toolkit::UiGlobalTransform{{500.0f, 100.0f}}, size);
        for (const Frame& f : c.frames) {
            auto& mouse = a.w.resource_mut<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>();
            // Marks from the frame before have to go first, or one release would count again in
            // the next frame.
            mouse.clear_just();
            if (f.held) mouse.press(ui_toolkit::MouseButton::Left);
            else mouse.pressed.erase(ui_toolkit::MouseButton::Left);
            if (f.released_x) {
                mouse.just_released.insert(ui_toolkit::MouseButton::Left);
                // The message carries the place where the button came up; the cursor resource set
                // below only knows where the pointer is when the frame runs.
                a.w.send(ui_toolkit::MouseButtonInput{ui_toolkit::MouseButton::Left, false, {*f.released_x, 100.0f}});
            }
            if (f.activated) a.w.send(ui_toolkit::Activate{track});
            *a.w.get_mut<Interaction>(track) = f.track;
            a.w.resource_mut<ui_toolkit::CursorPosition>().position = glm::vec2(f.cursor_x, 100.0f);
            a.app.update();
        }
        // Checked after the last frame only, so a later frame that moved the speed again would be
        // noticed.
        EXPECT_EQ(a.w.resource<game::client_net::InputSource>().speed, c.speed);
    }
}

}  // namespace
}  // namespace client::admin::admin_panel_test
