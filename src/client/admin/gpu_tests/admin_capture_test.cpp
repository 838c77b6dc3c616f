// The admin panel drawn through the UI pass on llvmpipe, as an admin with the
// server's clock, as a player without admin rights and over the offline
// window's free camera, and its layout audit.
#include <gtest/gtest.h>

#include "client/admin/panel.hpp"
#include "client/free_camera/free_camera.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/gpu_tests/ui_capture.hpp"
#include "client/ui/kit.hpp"
#include "client/visuals/meshing_counters.hpp"
#include "client/visuals/scene.hpp"
#include "game/client_net/input.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/input.hpp"

namespace client::admin {
namespace {

// A shell app with the admin plugin added and its panel spawned open, with the resources the
// read-outs draw on filled in. A test may still change those resources after construction, and
// calls settle() before it reads the layout or a text.
struct Shown {
    shell::testing::ShellApp t;
    explicit Shown(glm::vec2 viewport, bool admin, bool offline = false) : t(std::nullopt, true, viewport) {
        t.app.add_message<game::protocol::AdminCmd>();
        t.app.init_resource<game::client_net::InputSource>();
        t.app.add_plugin(AdminPanelPlugin{offline});
        engine::Commands c = t.w.commands();
        spawn_admin_panel(c, std::nullopt, true);
        t.w.apply_commands();
        // spawn_admin_panel's open flag sets the visibility alone. Without this line the flight
        // section's system would return early and leave its texts as they were built.
        t.w.resource_mut<AdminPanel>().open = true;
        // The plugin's build has already inserted a session, granted when offline, so this
        // overrides it with the rights the test asks for.
        t.w.resource_mut<game::mirror::AdminSession>().granted = admin;
        // The 0.5 and 1200 here are what the time line is expected to show as 12:00 and a day of
        // 20 min.
        t.w.insert_resource(game::mirror::DayClock{1, 64 * 32, 0.5f, 1200.0f, false});
        game::mirror::ServerClock clock;
        clock.valid = true;
        clock.now_tick = 64.0 * 32.0;
        t.w.insert_resource(clock);
    }
    // The panel's contents are built only once the fonts are ready, so the steps that build it and
    // lay it out come after the wait. False means that the fonts did not settle, and the test
    // should stop.
    bool settle() {
        if (!t.settle_fonts()) return false;
        for (int i = 0; i < 4; ++i) t.step();
        return true;
    }
};

TEST(AdminCapture, LayoutAuditPassesAtBothSizes) {
    for (glm::vec2 vp : {glm::vec2(1920, 1080), glm::vec2(1280, 720)}) {
        // Audited without admin rights, so the note under the slider is the one that tells the
        // player so.
        Shown s(vp, false);
        ASSERT_TRUE(s.settle());
        ui::LayoutReport report = ui::audit_layout(s.t.w, {}, vp.x, vp.y);
        ui::audit_text(s.t.w, report);
        EXPECT_EQ(ui::first_layout_issue(report), std::nullopt) << vp.x << "x" << vp.y;
        EXPECT_EQ(report.tofu, 0u);
    }
}

// A window shorter than the panel: its title stays in the window and its foot scrolls into it,
// where a centred panel ran past both edges. A tall window keeps it centred.
TEST(AdminCapture, APanelTallerThanTheWindowScrolls) {
    // The first two windows are too short for the panel and the last has room for it; the height
    // of 720 selects the centred case below.
    for (glm::vec2 vp : {glm::vec2(480, 270), glm::vec2(640, 300), glm::vec2(1280, 720)}) {
        const std::string at = std::to_string(int(vp.x)) + "x" + std::to_string(int(vp.y));
        Shown s(vp, true);
        ASSERT_TRUE(s.settle()) << at;
        const auto rect = [&](std::string_view id) { return ui::node_screen_rect(s.t.w, s.t.by_id(id)); };
        const auto panel = rect("admin.panel");
        const auto title = rect("admin.title");
        ASSERT_TRUE(panel && title) << at;
        EXPECT_GE(title->min.y, 0.0f) << at;
        if (vp.y == 720) {
            // Centred means that the gap above the panel equals the gap below it, to within a
            // pixel.
            EXPECT_NEAR(panel->min.y, vp.y - panel->max.y, 1.0f) << at << ": centred";
            continue;
        }
        // The outer column scrolls, not the panel, so the position is set on the panel's parent.
        const engine::Entity outer = s.t.w.parent(s.t.by_id("admin.panel"));
        ASSERT_TRUE(s.t.w.has<ui_toolkit::ScrollPosition>(outer)) << at;
        // Far more than the content's height, to ask for the very end. The two checks on the hint
        // then show that the scroll stopped there: a foot pushed out above the window would fail
        // the second.
        s.t.w.insert(outer, ui_toolkit::ScrollPosition{{0.0f, 1e6f}});
        for (int i = 0; i < 2; ++i) s.t.step();
        const auto hint = rect("admin.hint");
        ASSERT_TRUE(hint) << at;
        EXPECT_LE(hint->max.y, vp.y + 0.5f) << at << ": the foot scrolls into the window";
        EXPECT_GE(hint->min.y, 0.0f) << at;
    }
}

TEST(AdminCapture, ThePanelAsAnAdminAndAsAPlayer) {
    for (const bool admin : {true, false}) {
        Shown s({1280, 720}, admin);
        ASSERT_TRUE(s.settle());
        const auto image = client::ui_capture::capture_ui(
            s.t.w, {1280, 720, {0.32f, 0.42f, 0.55f, 1.0f}, admin ? "admin_panel.png" : "admin_panel_not_admin.png", {}});
        ASSERT_TRUE(image);
        const auto panel = ui::find_node_by_id(s.t.w, "admin.panel");
        ASSERT_TRUE(panel);
        // Laid-out sizes include the UI scale, so it is divided out before the comparison with the
        // 460 px set in spawn_admin_panel.
        const float scale = s.t.w.resource<ui_toolkit::UiScale>().factor;
        EXPECT_NEAR(panel->node.size.x / scale, 460.0f, 1.0f);
        // The fill for x1 ends at 41.7 % of the slider.
        const auto slider = ui::find_node_by_id(s.t.w, "admin.slider");
        ASSERT_TRUE(slider);
        float fill = 0.0f;
        s.t.w.query<const FlightFill, const ui_toolkit::ComputedNode>().each(
            [&](const FlightFill&, const ui_toolkit::ComputedNode& n) { fill = n.size.x; });
        // The fraction for x1 is ln 10 / ln 250 = 2.3026 / 5.5215 = 0.4170. Both widths carry the
        // same scale, so it cancels out.
        EXPECT_NEAR(fill / slider->node.size.x, 0.4170246f, 0.01f);
        std::string time;
        s.t.w.query<const TimeText, const ui_toolkit::Text>().each(
            [&](const TimeText&, const ui_toolkit::Text& t) { time = t.text; });
        EXPECT_EQ(time, "12:00 \u00B7 day 20 min \u00B7 running");
        std::string note;
        s.t.w.query<const TimeNote, const ui_toolkit::Text>().each(
            [&](const TimeNote&, const ui_toolkit::Text& t) { note = t.text; });
        EXPECT_EQ(note, admin ? std::string("Sets the server's time for everyone") : std::string(NOT_ADMIN_NOTE));
    }
}

// Offline the Flight section follows the free camera: its speeds at its multiplier, where it
// is, and the chunks drawn and being meshed.
TEST(AdminCapture, TheFreeCameraReadoutOffline) {
    Shown s({1280, 720}, true, true);
    free_camera::FreeCamera cam;
    cam.settings.walk_speed = 20.0f;
    cam.settings.run_speed = 60.0f;
    cam.speed_multiplier = 2.5f;
    // Chosen for the rounding: -0.4 prints as -0 but lies in chunk -1, and 31.9 prints as 32 but
    // still lies in chunk 0.
    s.t.w.spawn(cam, visuals::Transform{glm::vec3(-0.4f, 70.2f, 31.9f)});
    s.t.w.insert_resource(visuals::MeshingCounters{812, 3});
    ASSERT_TRUE(s.settle());
    ui::LayoutReport report = ui::audit_layout(s.t.w, {}, 1280, 720);
    ui::audit_text(s.t.w, report);
    EXPECT_EQ(ui::first_layout_issue(report), std::nullopt);
    EXPECT_EQ(report.tofu, 0u);
    std::string text, note;
    s.t.w.query<const FlightText, const ui_toolkit::Text>().each([&](const FlightText&, const ui_toolkit::Text& t) { text = t.text; });
    s.t.w.query<const FlightNote, const ui_toolkit::Text>().each([&](const FlightNote&, const ui_toolkit::Text& t) { note = t.text; });
    // The speeds are the camera's own times the multiplier: 20 * 2.5 = 50 and 60 * 2.5 = 150.
    EXPECT_EQ(text, "Fly speed x2.50\n50.0 m/s, Shift 150.0 m/s\nPosition -0, 70, 32   chunk -1, 2, 0\n"
                    "Chunks rendered 812, meshing 3");
    EXPECT_EQ(note, "Drag the bar or scroll to set the speed");
    const auto image = client::ui_capture::capture_ui(
        s.t.w, {1280, 720, {0.32f, 0.42f, 0.55f, 1.0f}, "admin_panel_free_camera.png", {}});
    ASSERT_TRUE(image);
    const auto slider = ui::find_node_by_id(s.t.w, "admin.slider");
    ASSERT_TRUE(slider);
    float fill = 0.0f;
    s.t.w.query<const FlightFill, const ui_toolkit::ComputedNode>().each(
        [&](const FlightFill&, const ui_toolkit::ComputedNode& n) { fill = n.size.x; });
    // For x2.5 the fraction is (0.9163 + 2.3026) / 5.5215, about 0.583.
    EXPECT_NEAR(fill / slider->node.size.x, fill_fraction(2.5f), 0.01f);
}


// At either end of the bar the knob stands half past the track: a press anywhere on it starts
// a drag, which then steers the speed as the pointer moves along the track.
TEST(AdminCapture, TheWholeKnobTakesAPressAtEitherEnd) {
    using ui_toolkit::MouseButton;
    // The highest and lowest speed bytes put the fill's end, and the knob with it, at the right
    // and left end of the track.
    for (const std::uint8_t end : {std::uint8_t(255), std::uint8_t(0)})
        for (const float across : {-0.5f, 0.9f}) {  // its inner half over the track, and near its outer side
            SCOPED_TRACE(testing::Message() << "speed byte " << int(end) << ", " << across << " across the knob");
            Shown s({1280, 720}, true);
            s.t.w.resource_mut<game::client_net::InputSource>().speed = end;
            ASSERT_TRUE(s.settle());
            engine::Entity knob = engine::Entity::none();
            // The knob has no id of its own; it is found as the fill's only child.
            s.t.w.query<const FlightFill>().each([&](engine::Entity fill, const FlightFill&) { knob = s.t.w.children(fill)[0]; });
            const auto box = ui::node_screen_rect(s.t.w, knob);
            const auto track = ui::node_screen_rect(s.t.w, s.t.by_id("admin.slider"));
            ASSERT_TRUE(box && track);
            const float outward = end == 255 ? 1.0f : -1.0f;
            const glm::vec2 centre = (box->min + box->max) / 2.0f;
            // A fraction of the knob's half width, counted outward from its centre. With a half
            // width of 9 px, 0.9 lands 8.1 px past the track's end and -0.5 lands 4.5 px inside
            // it.
            const glm::vec2 at = centre + glm::vec2(outward * across * (box->max.x - box->min.x) / 2.0f, 0.0f);
            if (across > 0.0f) {
                // Guards the test itself: a point over the track would pass without the knob
                // taking the press.
                ASSERT_TRUE(end == 255 ? at.x > track->max.x : at.x < track->min.x) << "the point lies past the track";
            }
            // The pointer arrives a step before the press, so the knob is already under it when
            // the button goes down.
            s.t.w.send(ui_toolkit::CursorMoved{at});
            s.t.step();
            s.t.w.send(ui_toolkit::MouseButtonInput{MouseButton::Left, true, at});
            s.t.step();
            // Still held, the pointer moves to the track's middle.
            s.t.w.send(ui_toolkit::CursorMoved{(track->min + track->max) / 2.0f});
            s.t.step();
            s.t.step();
            // The middle of the track is the geometric middle of the range: the square root of 0.1
            // * 25, about x1.58, compared as the byte it is stored in.
            EXPECT_EQ(s.t.w.resource<game::client_net::InputSource>().speed,
                      game::protocol::fly_mult_to_byte(slider_multiplier(0.5f)));
        }
}

}  // namespace
}  // namespace client::admin
