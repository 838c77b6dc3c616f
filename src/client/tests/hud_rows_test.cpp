// The glider and spring-boots rows above the hotbar: which hint the boots teach in each
// state, when each row shows, and the rows on a HUD that follows the own player's state.
#include <gtest/gtest.h>

#include "client/hud/glider.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/spring_boots.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/kit.hpp"
#include "game/client_net/prediction.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::hud::hud_rows_test {
namespace {

using voxel_core::movement::MoveState;
namespace sb = spring_boots;

// Sets the grounded flag alone, so charge, delay and glider keep their defaults and a case has to
// set whatever else it relies on.
MoveState on_ground() {
    MoveState s;
    s.grounded = true;
    return s;
}
// A default state counts as airborne simply because its grounded flag is not set.
MoveState in_air() { return MoveState{}; }

// Runs choose_hint over a table of states, each with a fresh View so that no timer leaks from one
// case to the next. The calls after the table share one View on purpose, because they check what
// it remembers.
TEST(HudSpringBoots, TheHintForEachState) {
    struct Case {
        const char* what;
        MoveState move;
        // Empty means that no pulse is running, and the loop then passes a null pointer.
        std::optional<sb::Pulse> pulse;
        float intro;
        // 0 stands for no hint, and hint_text gives an empty string for it.
        std::uint8_t hint;
    };
    // Takes the state by value, changes that copy and returns it, so each table row can build its
    // own state inline.
    const auto with = [](MoveState s, auto&& f) {
        f(s);
        return s;
    };
    // The rows pin down which condition wins. A charge of 9 gives 4 while held in the air, 5 once
    // released there and 6 on the ground. The tap window, flying and swimming give 0 even with 6
    // seconds of introduction left, and a boat silences the held and leap states that would
    // otherwise give 7. A pulse counts only while its first number is above zero: 0.1 gives 10,
    // 0.0 gives nothing.
    const Case cases[] = {
        {"a new game on the ground", on_ground(), std::nullopt, 6.0f, 1},
        {"the introduction over", on_ground(), std::nullopt, 0.0f, 0},
        {"charging", with(on_ground(), [](MoveState& s) { s.spring_held = true, s.spring_charge = 20; }), std::nullopt, 0, 2},
        {"fully charged", with(on_ground(), [](MoveState& s) { s.spring_held = true, s.spring_charge = 48; }), std::nullopt, 0, 3},
        {"holding a charge in the air", with(in_air(), [](MoveState& s) { s.spring_held = true, s.spring_charge = 9; }), std::nullopt, 0, 4},
        {"a charge saved in the air", with(in_air(), [](MoveState& s) { s.spring_charge = 9; }), std::nullopt, 0, 5},
        {"a saved charge on landing", with(on_ground(), [](MoveState& s) { s.spring_charge = 9; }), std::nullopt, 0, 6},
        {"in the tap window", with(on_ground(), [](MoveState& s) { s.spring_held = true, s.spring_delay = 3; }), std::nullopt, 6, 0},
        {"held since before landing", with(on_ground(), [](MoveState& s) { s.spring_held = true; }), std::nullopt, 0, 8},
        {"held in the air", with(in_air(), [](MoveState& s) { s.spring_held = true; }), std::nullopt, 0, 7},
        {"after a charged leap", with(in_air(), [](MoveState& s) { s.spring_leap = true; }), std::nullopt, 0, 7},
        {"landing pulse", on_ground(), sb::Pulse{0.1f, 1.0f, 5, 0}, 0, 9},
        {"cancelled", on_ground(), sb::Pulse{0.1f, 0.5f, 6, 0}, 0, 10},
        {"a spent pulse", on_ground(), sb::Pulse{0.0f, 0.5f, 6, 0}, 0, 0},
        {"flying", with(on_ground(), [](MoveState& s) { s.flying = true; }), std::nullopt, 6, 0},
        {"swimming", with(in_air(), [](MoveState& s) { s.swimming = true, s.spring_charge = 9; }), std::nullopt, 6, 0},
        {"holding Space in a boat", with(in_air(), [](MoveState& s) { s.in_boat = true, s.spring_held = true; }), std::nullopt, 0, 0},
        {"a boat after a leap", with(in_air(), [](MoveState& s) { s.in_boat = true, s.spring_leap = true; }), std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        sb::View v;
        v.intro_secs = c.intro;
        sb::choose_hint(v, c.move, true, c.pulse ? &*c.pulse : nullptr, true);
        EXPECT_EQ(v.hint, c.hint) << c.what;
    }
    // A closed gate or no movement state: no hint.
    sb::View v;
    sb::choose_hint(v, on_ground(), false, nullptr, true);
    EXPECT_EQ(v.hint, 0);
    sb::choose_hint(v, std::nullopt, true, nullptr, true);
    EXPECT_EQ(v.hint, 0);
    // A charged leap ends the introduction for good; a landing holds "Hold Space to charge".
    v = {};
    sb::choose_hint(v, with(in_air(), [](MoveState& s) { s.spring_leap = true, s.spring_launch_charge = 30; }), true, nullptr, true);
    EXPECT_EQ(v.intro_secs, 0.0f);
    const sb::Pulse landing{0.1f, 1.0f, 5, 0};
    // The pulse decides here although the state is still airborne. This call also starts the 1.2
    // second timer that the next call depends on.
    sb::choose_hint(v, in_air(), true, &landing, true);
    EXPECT_EQ(v.landing_secs, 1.2f);
    // With no pulse passed, hint 9 can only come from the time left in this same View, so the
    // order of these calls matters.
    sb::choose_hint(v, on_ground(), true, nullptr, true);
    EXPECT_EQ(v.hint, 9) << "the landing hint outlasts its pulse";
    EXPECT_EQ(sb::hint_text(3), "Fully charged \u00b7 Release Space");
    EXPECT_EQ(sb::hint_text(0), "");
}

// Sets the View by hand instead of through choose_hint, so only the row conditions are tested.
// Hint 7 is not zero, so a hidden boots row is not explained by a missing hint.
TEST(HudSpringBoots, WhichRowShows) {
    sb::View v;
    v.hint = 7;
    // In the air with the hints on and nothing charging, the glider row takes the place.
    EXPECT_FALSE(sb::boots_row_wanted(v, in_air()));
    EXPECT_TRUE(glider::glider_row_wanted(true, in_air(), true));
    v.show_hints = false;
    EXPECT_TRUE(sb::boots_row_wanted(v, in_air())) << "with the hints off the pips show alone";
    EXPECT_FALSE(glider::glider_row_wanted(true, in_air(), false)) << "and the glider row only while gliding";
    MoveState gliding = in_air();
    gliding.glider_open = true;
    EXPECT_FALSE(sb::boots_row_wanted(v, gliding));
    EXPECT_TRUE(glider::glider_row_wanted(true, gliding, false));
    MoveState charging = in_air();
    // Any stored charge in the air is enough to keep the glider row away, even with Space not
    // held.
    charging.spring_charge = 5;
    EXPECT_FALSE(glider::glider_row_wanted(true, charging, true));
    EXPECT_FALSE(glider::glider_row_wanted(true, on_ground(), true));
    EXPECT_FALSE(glider::glider_row_wanted(false, gliding, true)) << "a menu or the chat closes it";
    // A boat holds no glider and no spring: neither row teaches them there.
    MoveState boat = in_air();
    // The same call without the boat returned true above, so this flag alone turns the row off.
    boat.in_boat = true;
    EXPECT_FALSE(glider::glider_row_wanted(true, boat, true)) << "in a boat";
    EXPECT_EQ(glider::glider_text(std::nullopt, true), "Q open glider");
    EXPECT_EQ(glider::glider_text(true, true), "Gliding \u00b7 W dive \u00b7 S brake \u00b7 Q fold");
    EXPECT_EQ(glider::glider_text(true, false), "Gliding");
    MoveState full = on_ground();
    // A full charge is 48, so 60 would come to 6.25 pips; the result has to stop at five.
    full.spring_charge = 60;
    EXPECT_EQ(sb::pips_filled(full, nullptr), 5.0f);
    const sb::Pulse draining{0.14f, 0.8f, 4, 0};
    // The state holds no charge, so the two filled pips come from the pulse alone.
    EXPECT_FLOAT_EQ(sb::pips_filled(on_ground(), &draining), 2.0f);
}

TEST(HudRows, TheRowsFollowTheOwnPlayer) {
    shell::testing::ShellApp t(std::nullopt, true, {1280.0f, 720.0f});
    t.app.add_plugin(HudPlugin{});
    engine::Commands c = t.w.commands();
    ui::spawn_hud_root(c, std::nullopt);
    t.w.apply_commands();
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    // A component type that was never used may have no storage, which counts as zero. The type
    // cannot be deduced from an argument, hence the explicit operator() calls.
    const auto count = [&]<typename T>() {
        const auto* s = t.w.storage<T>();
        return s ? s->entities().size() : std::size_t{0};
    };
    // Without a PredictedPlayer resource there is no state to teach from, so no row appears.
    EXPECT_EQ(count.operator()<sb::BootsRow>(), 0u);
    game::client_net::PredictedPlayer p;
    p.current = on_ground();
    t.w.insert_resource(p);
    // Two frames are needed: the first chooses the hint, the second builds the row from it. The
    // later state changes step twice for the same reason.
    t.step();
    t.step();
    // Stops the test if the row is missing, before the lookup below dereferences the hint storage.
    ASSERT_EQ(count.operator()<sb::BootsRow>(), 1u);
    EXPECT_EQ(count.operator()<sb::Pip>(), 5u);
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.w.storage<sb::Hint>()->entities()[0])->text, "Hold Space to charge \u00b7 Tap to jump");
    // The introduction lasts six seconds on screen, then the row goes.
    for (int i = 0; i < 31; ++i) t.step(0.2);
    // The 31 steps of 0.2 s add up to 6.2 s, just past the introduction's six.
    t.step();
    EXPECT_EQ(t.w.resource<sb::View>().hint, 0);
    t.step();  // the row follows the hint of the frame before
    EXPECT_EQ(count.operator()<sb::BootsRow>(), 0u);
    // A jump: the boots row goes, the glider row comes with its label.
    t.w.resource_mut<game::client_net::PredictedPlayer>().current = in_air();
    t.step();
    t.step();
    EXPECT_EQ(count.operator()<sb::BootsRow>(), 0u);
    ASSERT_EQ(count.operator()<glider::GliderRow>(), 1u);
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.w.storage<glider::GliderLabel>()->entities()[0])->text, "Q open glider");
    EXPECT_FALSE(t.by_id("hud.glider.icon.keel").is_none());
    // Charging on the ground fills the pips.
    MoveState charging = on_ground();
    charging.spring_held = true;
    charging.spring_charge = 24;
    t.w.resource_mut<game::client_net::PredictedPlayer>().current = charging;
    t.step();
    t.step();
    EXPECT_EQ(count.operator()<glider::GliderRow>(), 0u);
    ASSERT_EQ(count.operator()<sb::BootsRow>(), 1u);
    for (engine::Entity e : t.w.storage<sb::ChargeFill>()->entities()) {
        // Storage order need not be pip order, so the position is read from the component.
        const auto i = t.w.get<sb::ChargeFill>(e)->index;
        // Half of the full 48 fills 2.5 of five pips: indexes 0 and 1 are full, 2 is at 50 percent
        // and the rest are empty.
        const float want = i < 2 ? 100.0f : i == 2 ? 50.0f : 0.0f;
        EXPECT_EQ(t.w.get<ui_toolkit::Node>(e)->width, ui_toolkit::Val::percent(want)) << i;
    }
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.w.storage<sb::Hint>()->entities()[0])->text, "Release Space to leap");
}

}  // namespace
}  // namespace client::hud::hud_rows_test
