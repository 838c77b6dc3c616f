// Escape over the overlay stack, the toasts' life, and screen fades.
#include <gtest/gtest.h>

#include <SDL_keycode.h>

#include "client/shell/fades.hpp"
#include "client/shell/overlays.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/shell/toasts.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/panels.hpp"
#include "client/ui/toast.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::shell::shell_overlays_test {
namespace {

using testing::ShellApp;
using Kinds = std::vector<std::uint8_t>;

// Starts on the playing screen, where Escape works on the overlay stack. The stack is a list of
// kinds whose last entry is the top one.
struct EscapeApp : ::testing::Test {
    ShellApp t{FlowPlugin{LaunchOptions{}, Screen::Playing}};
    void SetUp() override { ASSERT_TRUE(t.settle_fonts()); }
    // Returns a copy, so a comparison sees the stack as it was at the call.
    Kinds kinds() { return t.w.resource<ui::Overlays>().kinds; }
    engine::Entity dialog(std::string_view id, std::int32_t z) {
        engine::Commands cmd = t.w.commands();
        const ui::DialogButton ok{"ok", ui::Look::Primary, "OK"};
        const engine::Entity d = ui::dialog({cmd, engine::Entity::none()}, t.w.resource<ui::UiFonts>(), id, "Title", "Body",
                                            std::span(&ok, 1));
        cmd.entity(d).insert(ui_toolkit::GlobalZIndex{z});
        // Commands are deferred: without this the returned entity would not yet carry its dialog
        // parts or its z value when the test goes on.
        t.w.apply_commands();
        return d;
    }
};

TEST_F(EscapeApp, PopsTheLastOverlayThenOpensPauseOnlyWithAHud) {
    // Inspect lies over pause, so the first Escape must leave pause and the second an empty stack.
    t.w.resource_mut<ui::Overlays>().kinds = {OVERLAY_PAUSE, OVERLAY_INSPECT};
    t.escape();
    EXPECT_EQ(kinds(), Kinds{OVERLAY_PAUSE});
    t.escape();
    EXPECT_EQ(kinds(), Kinds{});
    t.escape();  // no HUD root yet: nothing opens
    EXPECT_EQ(kinds(), Kinds{});
    engine::Commands cmd = t.w.commands();
    (void)ui::spawn_hud_root(cmd, std::nullopt);
    t.w.apply_commands();
    t.step();  // no Escape: nothing happens
    EXPECT_EQ(kinds(), Kinds{});
    t.escape();
    EXPECT_EQ(kinds(), Kinds{OVERLAY_PAUSE});
    t.w.resource_mut<ui::Overlays>().kinds.clear();
    // The HUD is there and the stack is empty, just as when Escape opened pause a moment ago;
    // leaving the game is the one difference, and it keeps the menu shut.
    t.w.insert_resource(LeavingGame{});
    t.escape();
    EXPECT_EQ(kinds(), Kinds{});
}

TEST_F(EscapeApp, OpensNoPauseMenuWhileTheAdminPanelIsOpen) {
    engine::Commands cmd = t.w.commands();
    (void)ui::spawn_hud_root(cmd, std::nullopt);
    t.w.apply_commands();
    t.w.insert_resource(ui::AdminPanel{true});
    t.escape();
    EXPECT_EQ(kinds(), Kinds{});
    // The resource stays and only its flag changes, so it is the open panel that blocks the menu,
    // not the presence of the resource.
    t.w.resource_mut<ui::AdminPanel>().open = false;
    t.escape();
    EXPECT_EQ(kinds(), Kinds{OVERLAY_PAUSE});
}

// The chat line closes on this Escape by itself later in the frame: the stack stays as it was,
// or closing the chat would also open the pause menu behind it.
TEST_F(EscapeApp, LeavesTheStackAloneWhileTheChatLineIsOpen) {
    engine::Commands cmd = t.w.commands();
    (void)ui::spawn_hud_root(cmd, std::nullopt);
    t.w.apply_commands();
    // Run with an empty stack, where Escape would open pause, and with inspect open, where it
    // would pop it; an open chat line must prevent both.
    for (const Kinds& open : {Kinds{}, Kinds{OVERLAY_INSPECT}}) {
        t.w.resource_mut<ui::Overlays>().kinds = open;
        t.w.insert_resource(ui::ChatInput{std::string("hi")});
        t.escape();
        EXPECT_EQ(kinds(), open);
        // An absent text means the chat line is closed. The next Escape then acts on the stack:
        // the empty one gains pause, the one with inspect becomes empty.
        t.w.resource_mut<ui::ChatInput>().text.reset();
        t.escape();
        EXPECT_EQ(kinds(), open.empty() ? Kinds{OVERLAY_PAUSE} : Kinds{});
    }
    const engine::Entity d = dialog("d", 10);
    t.step();
    // A present but empty text still counts as an open chat line.
    t.w.insert_resource(ui::ChatInput{std::string()});
    t.escape();  // a dialog still closes over an open chat line
    EXPECT_FALSE(t.w.is_alive(d));
}

// Two dialogs share a single entry on the stack. Escape closes the one with the higher z, 20
// before 10, and the entry stays until the last dialog is gone.
TEST_F(EscapeApp, ClosesTheTopDialogFirstAndKindSevenFollowsTheDialogs) {
    const engine::Entity low = dialog("low", 10);
    const engine::Entity high = dialog("high", 20);
    t.step();
    t.step();
    EXPECT_EQ(kinds(), Kinds{OVERLAY_DIALOG});
    t.escape();
    t.step();
    EXPECT_FALSE(t.w.is_alive(high));
    EXPECT_TRUE(t.w.is_alive(low));
    EXPECT_EQ(kinds(), Kinds{OVERLAY_DIALOG});
    t.escape();
    EXPECT_FALSE(t.w.is_alive(low));
    // The stack follows the dialogs in a step, so it is compared only after one has run.
    t.step();
    EXPECT_EQ(kinds(), Kinds{});
}

TEST(ShellToasts, AtMostThreeFadingOverTheLastMoments) {
    ShellApp t;
    ASSERT_TRUE(t.settle_fonts());
    // Takes the fonts away so that a toast arrives while no card can be built. It must be dropped,
    // not kept: no host appears even after the fonts are back.
    auto fonts = t.w.remove_resource<ui::UiFonts>();
    t.w.send(ui::Toast{"dropped: no fonts yet", ui::ToastKind::Info});
    t.step();
    t.w.insert_resource(std::move(*fonts));
    t.step();
    EXPECT_TRUE(t.by_id("toast.host").is_none());

    // One more than the limit of three: the oldest gives way, so the first live card reads "two".
    for (const char* text : {"one", "two", "three", "four"}) t.w.send(ui::Toast{text, ui::ToastKind::Info});
    t.step();
    const engine::Entity host = t.by_id("toast.host");
    ASSERT_FALSE(host.is_none());
    const auto& toasts = t.w.resource<Toasts>();
    ASSERT_EQ(toasts.live.size(), 3u);
    EXPECT_EQ(t.w.children(host).size(), 3u);
    const engine::Entity card = toasts.live.front().card;
    // A copy of the full alpha values, taken before the fade lowers the card's colours and before
    // the card is despawned.
    const ui::ToastFade base = *t.w.get<ui::ToastFade>(card);
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.w.children(card)[0])->text, "two");

    // At 3.85 s each alpha stands at half, and by 4.00 s the card is gone, which fits an even fade
    // over the last 0.3 s. Background, border and text are checked apart because each starts from
    // its own alpha.
    t.step(3.85);
    const float half_bg = t.w.get<ui_toolkit::BackgroundColor>(card)->color.a;
    EXPECT_NEAR(half_bg, base.background * 0.5f, 1e-4f);
    EXPECT_NEAR(t.w.get<ui_toolkit::BorderColor>(card)->top.a, base.border * 0.5f, 1e-4f);
    EXPECT_NEAR(t.w.get<ui_toolkit::TextColor>(t.w.children(card)[0])->color.a, base.text * 0.5f, 1e-4f);
    t.step(0.15);
    EXPECT_FALSE(t.w.is_alive(card));
    EXPECT_TRUE(t.w.resource<Toasts>().live.empty());

    // A host removed by someone else is made again with the next toast.
    t.w.despawn(host);
    t.w.send(ui::Toast{"again", ui::ToastKind::Warning});
    t.step();
    // The old host entity is dead, so the new card can only be shown if the host is looked up
    // again and rebuilt.
    EXPECT_FALSE(t.by_id("toast.host").is_none());
    EXPECT_EQ(t.w.resource<Toasts>().live.size(), 1u);
}

// Notices of any length keep inside the window, wide or small: a long one wraps in its card, a
// word too long for a line is cut, and the cards below move down to make room.
TEST(ShellToasts, LongNoticesWrapInsideTheWindowAndStackWithoutOverlap) {
    std::string words = "Could not start the world: the world server stopped (exit status 1) while the world was loading.";
    // Adds twelve lines to the first, so this notice is tall as well as wide.
    for (int i = 0; i < 12; ++i) words += "\n2027-01-03T18:17:09Z ERROR server: cannot open the level file of the world";
    // Three hundred letters without a space offer no place to wrap, which forces the cut.
    const std::string path = "Cannot find " + std::string(300, 'x');
    // A wide window, a small one and a tall narrow one; each gets a new app, so no cards carry
    // over from the size before.
    for (const glm::vec2 size : {glm::vec2{1280, 720}, glm::vec2{480, 270}, glm::vec2{360, 640}}) {
        ShellApp t{std::nullopt, true, size};
        ASSERT_TRUE(t.settle_fonts());
        // Three toasts are as many as can live at once, and the empty text checks that a card
        // without words also keeps its place.
        for (const std::string& text : {words, path, std::string()}) t.w.send(ui::Toast{text, ui::ToastKind::Warning});
        t.step();
        t.step();
        ASSERT_EQ(t.w.resource<Toasts>().live.size(), 3u);
        const ui::LayoutReport report = ui::audit_layout(t.w, {}, size.x, size.y);
        // Comparing with an empty list, not just a count, makes a failure print the entries that
        // broke the layout.
        EXPECT_EQ(report.outside, std::vector<std::string>{}) << size.x << "x" << size.y;
        EXPECT_EQ(report.overflow, std::vector<std::string>{}) << size.x << "x" << size.y;
        EXPECT_EQ(report.overlap, std::vector<std::string>{}) << size.x << "x" << size.y;
    }
}

struct FadeCase : ::testing::Test {
    ShellApp t;
    engine::Entity root;
    void SetUp() override {
        ASSERT_TRUE(t.settle_fonts());
        engine::Commands cmd = t.w.commands();
        root = ui::spawn_node({cmd, engine::Entity::none()}, ui_toolkit::Node{});
        cmd.entity(root).insert(ui_toolkit::BackgroundColor{ui_toolkit::Color::srgba(1, 1, 1, 0.8f)});
        // Given so that the closing test can see it taken away.
        cmd.entity(root).insert(ui_toolkit::TabIndex{1});
        t.w.apply_commands();
    }
};

TEST_F(FadeCase, ClosingHalfwayThroughTheEnterFadeStartsFromWhereItIs) {
    t.w.insert_resource(ui::Motion::Full);
    fade_in(t.w, root);
    ASSERT_TRUE(t.w.has<ui::Fade>(root));
    ASSERT_TRUE(t.w.get<ui::Fade>(root)->offset);
    // Cubic ease-out reaches 0.5 at t = 1 - 0.5^(1/3).
    t.step(FADE_IN_FULL * (1.0 - std::cbrt(0.5)));
    // Copied before the fade out replaces the component. With cubic ease-out, t is about 0.206 of
    // the duration and 1 - (1 - 0.206)^3 is about 0.5.
    const float opacity = t.w.get<ui::Fade>(root)->current;
    EXPECT_NEAR(opacity, 0.5f, 1e-3f);
    // A slide from 12 to 0 on the same curve would stand at 12 * (1 - 0.5) = 6.
    EXPECT_NEAR(t.w.get<ui_toolkit::UiTransform>(root)->translation.y, 6.0f, 1e-2f);

    fade_out_and_despawn(t.w, root);
    const ui::Fade& f = *t.w.get<ui::Fade>(root);
    // Exact equality on purpose: closing must go on from the opacity on screen, or the half-shown
    // root would jump to full before it fades.
    EXPECT_EQ(f.opacity.from, opacity);
    EXPECT_EQ(f.opacity.to, 0.0f);
    EXPECT_EQ(f.opacity.timing.duration, FADE_OUT);
    ASSERT_TRUE(f.offset);
    EXPECT_NEAR(f.offset->from.y, 6.0f, 1e-2f);
    EXPECT_EQ(t.w.get<ui_toolkit::GlobalZIndex>(root)->value, CLOSING_Z);
    // The closing root is still drawn on top, so it must let the pointer through to what lies
    // below it.
    EXPECT_FALSE(t.w.get<ui_toolkit::Pickable>(root)->should_block_lower);
    EXPECT_FALSE(t.w.has<ui_toolkit::TabIndex>(root));
    t.step(0.06);
    EXPECT_TRUE(t.w.is_alive(root));
    // The root is still alive after 0.06 s and must be gone after 0.13 s and one more step.
    t.step(0.07);
    t.step();
    EXPECT_FALSE(t.w.is_alive(root));
}

// A closing screen takes no keyboard: the button that had the focus when its root began to fade
// (Change name on the settings page that Escape closed) is not pressed by an Enter struck during
// the fade, and nothing in it keeps the focus. A focus outside the closing root stays.
TEST_F(FadeCase, AClosingRootLetsGoOfTheFocusItHeld) {
    t.w.insert_resource(ui::Motion::Full);
    engine::Commands cmd = t.w.commands();
    // The button is a grandchild of the root, so looking only at the root's direct children would
    // miss the focus it holds.
    const engine::Entity button = ui::spawn_node({cmd, ui::spawn_node({cmd, root}, ui_toolkit::Node{})}, ui_toolkit::Node{});
    const engine::Entity other = ui::spawn_node({cmd, engine::Entity::none()}, ui_toolkit::Node{});
    for (const engine::Entity e : {button, other}) {
        cmd.entity(e).insert(ui_toolkit::Button{});
        cmd.entity(e).insert(ui_toolkit::TabIndex{0});
    }
    t.w.apply_commands();
    t.step();
    // The outside case runs first. The second pass then asks a root that is already closing to
    // fade out again, this time with the focus inside it.
    for (const bool inside : {false, true}) {
        const engine::Entity focused = inside ? button : other;
        t.w.resource_mut<ui_toolkit::InputFocus>().entity = focused;
        fade_out_and_despawn(t.w, root);
        t.w.send(ui_toolkit::KeyboardInput{40, SDLK_RETURN, true, false, 0});
        // Short enough that the root is still fading when the key is handled, in both passes.
        t.step(0.01);
        // Without a live button, an empty list of presses would prove nothing.
        ASSERT_TRUE(t.w.is_alive(button));
        std::vector<engine::Entity> pressed;
        for (const ui_toolkit::Activate& a : t.w.read<ui_toolkit::Activate>()) pressed.push_back(a.entity);
        EXPECT_EQ(pressed, inside ? std::vector<engine::Entity>{} : std::vector{other}) << inside;
        EXPECT_EQ(t.w.resource<ui_toolkit::InputFocus>().entity, inside ? engine::Entity::none() : other) << inside;
    }
}

TEST_F(FadeCase, MotionOffShowsAtOnceAndReducedDoesNotMove) {
    fade_in(t.w, root);  // Motion is Off by default
    EXPECT_FALSE(t.w.has<ui::Fade>(root));
    t.w.insert_resource(ui::Motion::Reduced);
    // Reduced motion still fades, with a duration of its own, but has no offset and so no slide.
    fade_in(t.w, root);
    EXPECT_EQ(t.w.get<ui::Fade>(root)->opacity.timing.duration, FADE_IN_REDUCED);
    EXPECT_FALSE(t.w.get<ui::Fade>(root)->offset);
    t.w.insert_resource(ui::Motion::Off);
    fade_out_and_despawn(t.w, root);
    // No step runs in between: with motion off the root is despawned within the call itself.
    EXPECT_FALSE(t.w.is_alive(root));
}

}  // namespace
}  // namespace client::shell::shell_overlays_test
