// The player's controls and view: the camera at the predicted eye, the cursor capture, the
// keyboard and mouse sample with its sprint latch, the chat keys, the hotbar wheel, the click
// gate and the statistics texts.
#include <gtest/gtest.h>

#include <SDL_events.h>
#include <SDL_keycode.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

#include "client/hud/hotbar.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/placement.hpp"
#include "client/hud/play_rows.hpp"
#include "client/play/camera.hpp"
#include "client/play/cursor.hpp"
#include "client/play/hotbar.hpp"
#include "client/play/input.hpp"
#include "client/play/keys.hpp"
#include "client/play/overlays.hpp"
#include "client/play/stats.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/protocol/chat.hpp"
#include "game/replication/client.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "voxel_core/movement/step.hpp"

namespace client::play::play_controls_test {
namespace {

using namespace std::chrono_literals;
using ui_toolkit::CursorGrab;

// An app with the input state, a clock the test moves, and the play resources.
class PlayApp {
public:
    PlayApp() {
        app_.insert_resource(engine::Clock{[this] { return now_; }});
        app_.add_plugin(engine::MinimalPlugins{});
        ui_toolkit::add_input(app_.world());
        app_.add_message<game::protocol::chat::ChatSend>();
        app_.add_systems(engine::PreUpdate, engine::system("ui_toolkit::update_input_state", ui_toolkit::update_input_state));
        app_.init_resource<game::client_net::InputSource>();
        app_.init_resource<game::mirror::ChatLog>();
        app_.init_resource<game::mirror::ClientNetStats>();
        app_.insert_resource(WindowFocus{});
        app_.insert_resource(ChatInput{});
    }
    engine::App& app() { return app_; }
    engine::World& w() { return app_.world(); }
    void key(std::int32_t code, bool down) { w().send(ui_toolkit::KeyboardInput{0, code, down, false, 0}); }
    // One of a held key's repeats, as the window sends them while the key stays down.
    void repeat(std::int32_t code) { w().send(ui_toolkit::KeyboardInput{0, code, true, true, 0}); }
    void tap(std::int32_t code) {
        key(code, true);
        step();
        key(code, false);
        step();
    }
    void step(std::chrono::nanoseconds dt = 10ms) {
        now_ += dt;
        app_.update();
        for (const auto& m : sent_reader_.read(w().resource<engine::Messages<game::protocol::chat::ChatSend>>())) {
            sent_.push_back(m.text);
        }
    }
    // The chat lines sent since the last call.
    std::vector<std::string> sent() { return std::exchange(sent_, {}); }

private:
    engine::App app_;
    engine::Instant now_ = std::chrono::steady_clock::now();
    engine::MessageReader<game::protocol::chat::ChatSend> sent_reader_;
    std::vector<std::string> sent_;
};

TEST(CameraFollow, InterpolatedFeetEyeHeightCorrectionAndPhotoLeash) {
    engine::World w;
    engine::FixedTime fixed;
    fixed.accumulate(fixed.timestep() / 4);
    w.insert_resource(fixed);
    w.init_resource<game::client_net::InputSource>();
    w.insert_resource(game::client_net::CorrectionOffset{{1.0f, 0.0f, 0.0f}});
    const engine::Entity cam = w.spawn(visuals::ChunkViewer{}, visuals::Transform{});
    // Nothing to follow yet: the camera stays.
    follow_camera(w);
    EXPECT_EQ(w.get<visuals::Transform>(cam)->translation, glm::vec3(0.0f));

    w.insert_resource(game::mirror::ServerWelcome{1, {10.0f, 64.0f, 10.0f}, 0});
    follow_camera(w);
    EXPECT_NEAR(glm::length(w.get<visuals::Transform>(cam)->translation - glm::vec3(11.0f, 65.62f, 10.0f)), 0.0f, 1e-5f);

    game::client_net::PredictedPlayer p;
    p.previous.pos = {0.0f, 64.0f, 0.0f};
    p.current.pos = {4.0f, 64.0f, 0.0f};
    w.insert_resource(p);
    w.resource_mut<game::client_net::CorrectionOffset>().value = {1.0f, 0.0f, 0.0f};
    const float expected_x[] = {1.0f + 1.0f, 1.0f + 0.85f, 1.0f + 0.7225f};
    for (float x : expected_x) {
        follow_camera(w);
        const glm::vec3 t = w.get<visuals::Transform>(cam)->translation;
        EXPECT_NEAR(t.x, x, 1e-5f);
        EXPECT_NEAR(t.y, 64.0f + 1.62f, 1e-5f);
    }
    w.resource_mut<game::client_net::InputSource>().yaw = 1.0f;
    w.resource_mut<game::client_net::InputSource>().pitch = -0.5f;
    follow_camera(w);
    const glm::vec3 forward = w.get<visuals::Transform>(cam)->rotation * glm::vec3(0, 0, -1);
    EXPECT_NEAR(glm::length(forward - view_direction(1.0f, -0.5f)), 0.0f, 1e-6f);
    EXPECT_NEAR(forward.y, std::sin(-0.5f), 1e-6f);

    // Photo mode keeps the camera within 48 m of the eye and leaves the offset alone.
    w.insert_resource(Overlays{{static_cast<std::uint8_t>(OverlayKind::Photo)}});
    const glm::vec3 eye{1.0f, 65.62f, 0.0f};
    w.get_mut<visuals::Transform>(cam)->translation = eye + glm::vec3(0.0f, 0.0f, 60.0f);
    const auto offset = w.resource<game::client_net::CorrectionOffset>().value;
    follow_camera(w);
    EXPECT_NEAR(glm::length(w.get<visuals::Transform>(cam)->translation - (eye + glm::vec3(0, 0, 48.0f))), 0.0f, 1e-4f);
    EXPECT_EQ(w.resource<game::client_net::CorrectionOffset>().value, offset);
    w.get_mut<visuals::Transform>(cam)->translation = eye + glm::vec3(40.0f, 0.0f, 0.0f);
    follow_camera(w);
    EXPECT_EQ(w.get<visuals::Transform>(cam)->translation, eye + glm::vec3(40.0f, 0.0f, 0.0f));

    // Two cameras: neither is followed.
    w.remove_resource<Overlays>();
    w.spawn(visuals::ChunkViewer{}, visuals::Transform{});
    const glm::vec3 before = w.get<visuals::Transform>(cam)->translation;
    follow_camera(w);
    EXPECT_EQ(w.get<visuals::Transform>(cam)->translation, before);
}

TEST(CursorCapture, ClicksEscapeFocusAndOpenUi) {
    const CursorGrab free{CursorGrab::Mode::None, true};
    const CursorGrab held{CursorGrab::Mode::Locked, false};
    struct Case {
        CursorGrab now;
        CursorInputs in;
        CursorGrab next;
    };
    const Case cases[] = {
        {free, {.left_pressed = true}, held},
        {held, {.escape_pressed = true}, free},
        {free, {.escape_pressed = true, .left_pressed = true}, free},
        {held, {.focused = false}, free},
        {free, {.left_pressed = true, .focused = false}, free},
        {held, {.ui_wants_cursor = true}, free},
        {free, {.left_pressed = true, .ui_wants_cursor = true}, free},
        {held, {.escape_pressed = true, .photo_on_top = true}, held},
        {held, {.left_pressed = true}, held},
        {free, {}, free},
    };
    for (const Case& c : cases) {
        const CursorGrab next = next_cursor_grab(c.now, c.in);
        EXPECT_EQ(next.mode, c.next.mode);
        EXPECT_EQ(next.visible, c.next.visible);
    }
    // Only kinds 8 and 9 leave play running.
    for (std::uint8_t k = 0; k < 12; ++k) EXPECT_EQ(overlay_lets_play(k), k == 8 || k == 9) << int(k);

    PlayApp a;
    a.w().insert_resource(Overlays{{8, 9}});
    a.app().add_systems(engine::Update, engine::system("client::play::update_cursor_grab", update_cursor_grab));
    a.w().send(ui_toolkit::MouseButtonInput{ui_toolkit::MouseButton::Left, true, {}});
    a.step();
    EXPECT_EQ(a.w().resource<CursorGrab>().mode, CursorGrab::Mode::Locked);
    a.w().resource_mut<Overlays>().kinds.push_back(4);
    a.step();
    EXPECT_EQ(a.w().resource<CursorGrab>().mode, CursorGrab::Mode::None);
    release_cursor_on_exit(a.w());
    EXPECT_TRUE(a.w().resource<CursorGrab>().visible);
}

TEST(KeyboardMouse, TheSampleAndTheSprintLatch) {
    KeySample k;
    k.w = true;
    k.d = true;
    k.space = true;
    k.f_pressed = true;
    const auto s = keyboard_mouse_sample(k, 100.0f, -2000.0f, 3.1f, 0.0f, false);
    EXPECT_EQ(s.move_x, 1);  // W: the forward axis
    EXPECT_EQ(s.move_z, 1);  // D: the sideways axis
    KeySample back;
    back.s = true;
    back.a = true;
    const auto b = keyboard_mouse_sample(back, 0.0f, 0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ(b.move_x, -1);
    EXPECT_EQ(b.move_z, -1);
    KeySample only_w;
    only_w.w = true;
    const auto f = keyboard_mouse_sample(only_w, 0.0f, 0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ(f.move_x, 1);
    EXPECT_EQ(f.move_z, 0);
    EXPECT_TRUE(s.buttons[2]);  // fly toggled
    EXPECT_TRUE(s.buttons[3]);  // up
    EXPECT_FALSE(s.buttons[0]);
    EXPECT_EQ(s.pitch, 1.569051f);
    EXPECT_NEAR(s.yaw, 3.1f - 0.2f, 1e-6f);
    const auto wrap = keyboard_mouse_sample({}, -200.0f, 0.0f, 3.1f, 0.0f, true);
    EXPECT_NEAR(wrap.yaw, 3.1f + 0.4f - 2.0f * std::numbers::pi_v<float>, 1e-5f);
    EXPECT_TRUE(wrap.buttons[2]);
    const auto nan = keyboard_mouse_sample({}, std::nanf(""), 0.0f, 0.5f, 0.1f, false);
    EXPECT_EQ(nan.yaw, 0.5f);
    EXPECT_EQ(nan.pitch, 0.1f);

    PlayApp a;
    a.app().add_systems(engine::PreUpdate, engine::system("client::play::read_keyboard_mouse", ReadKeyboardMouse{})
                                               .after("ui_toolkit::update_input_state"));
    a.w().resource_mut<CursorGrab>().mode = CursorGrab::Mode::Locked;
    const auto sprint = [&] { return a.w().resource<game::client_net::InputSource>().buttons[1]; };
    const auto double_w = [&](std::chrono::milliseconds gap) {
        a.key(SDLK_w, true);
        a.step();
        a.key(SDLK_w, false);
        a.step(gap - 10ms);
        a.key(SDLK_w, true);
        a.step();
    };
    double_w(250ms);
    EXPECT_TRUE(sprint());
    a.key(SDLK_w, false);
    a.step(1s);
    double_w(350ms);
    EXPECT_FALSE(sprint());
    // Holding S clears the latch.
    a.key(SDLK_w, false);
    a.step(1s);
    double_w(200ms);
    EXPECT_TRUE(sprint());
    a.key(SDLK_s, true);
    a.step();
    EXPECT_FALSE(sprint());
    a.key(SDLK_s, false);
    a.key(SDLK_w, false);
    a.step(1s);

    // F toggles fly once per press, however long it is held.
    a.key(SDLK_f, true);
    for (int i = 0; i < 5; ++i) a.step();
    EXPECT_TRUE(a.w().resource<game::client_net::InputSource>().buttons[2]);
    a.key(SDLK_f, false);
    a.step();

    // Refused while the chat is open; Space held across it counts only after a release.
    a.key(SDLK_SPACE, true);
    a.w().resource_mut<ChatInput>().text = std::string();
    a.step();
    const auto refused = a.w().resource<game::client_net::InputSource>();
    EXPECT_FALSE(refused.buttons[3]);
    EXPECT_TRUE(refused.buttons[7]);
    EXPECT_TRUE(refused.buttons[2]);  // fly kept
    a.w().resource_mut<ChatInput>().text.reset();
    a.step();
    EXPECT_TRUE(a.w().resource<game::client_net::InputSource>().buttons[7]);
    a.key(SDLK_SPACE, false);
    a.step();
    EXPECT_FALSE(a.w().resource<game::client_net::InputSource>().buttons[7]);

    // With the players tab shown the mouse does not turn the view.
    a.w().resource_mut<CursorGrab>().mode = CursorGrab::Mode::None;
    a.w().insert_resource(PlayersTab{true});
    const float yaw = a.w().resource<game::client_net::InputSource>().yaw;
    a.w().send(ui_toolkit::CursorMoved{{}, {50.0f, 0.0f}});
    a.key(SDLK_w, true);
    a.step();
    EXPECT_EQ(a.w().resource<game::client_net::InputSource>().yaw, yaw);
    EXPECT_EQ(a.w().resource<game::client_net::InputSource>().move_x, 1);
}

TEST(KeyboardMouse, TheStrafeKeysTurnTheViewOnlyWhileTheGliderSteers) {
    struct Turn {
        float yaw;
        std::int8_t strafe;
        float dt;
        std::optional<float> after;
    };
    const float rate = STRAFE_TURN_RADIANS_PER_SECOND;
    const float pi = std::numbers::pi_v<float>;
    const Turn turns[] = {
        {0.0f, 1, 0.05f, -rate * 0.05f},               // D: towards lower yaw
        {0.0f, -1, 0.05f, rate * 0.05f},               // A: towards higher yaw
        {0.0f, 1, 2.0f, -rate * 0.1f},                 // a long frame counts 0.1 s
        {0.0f, 0, 0.05f, 0.0f},                        // no strafe, no turn
        {-pi + 0.01f, 1, 0.1f, pi + 0.01f - rate * 0.1f},  // wraps past -pi
        {0.5f, 1, 0.0f, std::nullopt},
        {0.5f, 1, -0.01f, std::nullopt},
        {0.5f, 1, std::nanf(""), std::nullopt},
        {0.5f, 1, std::numeric_limits<float>::infinity(), std::nullopt},
    };
    for (const Turn& t : turns) {
        const auto got = strafe_turn(t.yaw, t.strafe, t.dt);
        ASSERT_EQ(got.has_value(), t.after.has_value()) << t.yaw << " " << int(t.strafe) << " " << t.dt;
        if (got) {
            EXPECT_NEAR(*got, *t.after, 1e-5f) << t.yaw << " " << int(t.strafe) << " " << t.dt;
        }
    }

    PlayApp a;
    a.app().add_systems(engine::PreUpdate, engine::system("client::play::read_keyboard_mouse", ReadKeyboardMouse{})
                                               .after("ui_toolkit::update_input_state"));
    a.w().resource_mut<CursorGrab>().mode = CursorGrab::Mode::Locked;
    const auto yaw = [&] { return a.w().resource<game::client_net::InputSource>().yaw; };
    const auto gliding = [] {
        voxel_core::movement::MoveState s;
        s.glider_open = true;
        return s;
    };
    // D held for one 50 ms frame in each movement state.
    const auto turned_by = [&](const voxel_core::movement::MoveState& state, std::int32_t extra_key = 0) {
        a.w().insert_resource(game::client_net::PredictedPlayer{0, state, state});
        if (extra_key) a.key(extra_key, true);
        a.step();
        const float before = yaw();
        a.key(SDLK_d, true);
        a.step(50ms);
        const float after = yaw();
        a.key(SDLK_d, false);
        if (extra_key) a.key(extra_key, false);
        a.step();
        a.step();
        return after - before;
    };
    EXPECT_NEAR(turned_by(gliding()), -rate * 0.05f, 1e-5f);
    auto grounded = gliding();
    grounded.grounded = true;
    auto flying = gliding();
    flying.flying = true;
    auto swimming = gliding();
    swimming.swimming = true;
    auto boat = gliding();
    boat.in_boat = true;
    for (const auto& blocked : {grounded, flying, swimming, boat, voxel_core::movement::MoveState{}})
        EXPECT_EQ(turned_by(blocked), 0.0f);
    // The fly and boat keys of this frame stop it too.
    EXPECT_EQ(turned_by(gliding(), SDLK_b), 0.0f);
    // A fresh Q press would close the glider; a Q the glider has already taken does not stop it.
    EXPECT_EQ(turned_by(gliding(), SDLK_q), 0.0f);
    auto toggle_taken = gliding();
    toggle_taken.glider_toggle_held = true;
    EXPECT_NEAR(turned_by(toggle_taken, SDLK_q), -rate * 0.05f, 1e-5f);
    // Without a predicted player nothing turns.
    (void)a.w().remove_resource<game::client_net::PredictedPlayer>();
    const float before = yaw();
    a.key(SDLK_d, true);
    a.step(50ms);
    EXPECT_EQ(yaw(), before);
}

TEST(ChatKeys, OpenSendRefuseAndRateLimit) {
    EXPECT_EQ(check_chat_line(std::string(256, 'a')), std::nullopt);
    EXPECT_EQ(check_chat_line(std::string(257, 'a')), ChatRefusal::Oversize);
    EXPECT_EQ(check_chat_line("a\tb"), ChatRefusal::Control);
    EXPECT_EQ(check_chat_line("a\xc2\x85"), ChatRefusal::Control);
    EXPECT_EQ(check_chat_line("grüße 😀"), std::nullopt);

    PlayApp a;
    a.app().add_systems(engine::PostUpdate, engine::system("client::play::chat_input_keys", ChatInputKeys{}));
    auto& chat = [&]() -> ChatInput& { return a.w().resource_mut<ChatInput>(); }();
    // Keys pressed while the line is closed are never handled later.
    a.tap(SDLK_RETURN);
    a.tap(SDLK_t);
    ASSERT_TRUE(a.w().resource<ChatInput>().text);
    EXPECT_EQ(*a.w().resource<ChatInput>().text, "");
    for (int i = 0; i < 6; ++i) {
        if (!a.w().resource<ChatInput>().text) a.tap(SDLK_t);
        a.w().resource_mut<ChatInput>().text = "line " + std::to_string(i);
        a.tap(SDLK_RETURN);
    }
    EXPECT_EQ(a.sent(), (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
    EXPECT_EQ(a.w().resource<ChatInput>().text, std::optional<std::string>("line 5"));
    EXPECT_EQ(a.w().resource<game::mirror::ChatLog>().lines.back().text, "chat: one line per second, please wait");
    EXPECT_EQ(a.w().resource<game::mirror::ClientNetStats>().chat_sent, 5u);

    a.w().resource_mut<ChatInput>().text = std::string(257, 'x');
    a.tap(SDLK_RETURN);
    EXPECT_FALSE(a.w().resource<ChatInput>().text);
    EXPECT_EQ(a.w().resource<game::mirror::ChatLog>().lines.back().text, "chat: line not sent (Oversize)");
    a.tap(SDLK_t);
    a.w().resource_mut<ChatInput>().text = "   ";
    const std::size_t lines = a.w().resource<game::mirror::ChatLog>().lines.size();
    a.tap(SDLK_RETURN);
    EXPECT_FALSE(a.w().resource<ChatInput>().text);
    EXPECT_EQ(a.w().resource<game::mirror::ChatLog>().lines.size(), lines);
    a.tap(SDLK_t);
    a.w().resource_mut<ChatInput>().text = "bye";
    a.tap(SDLK_ESCAPE);
    EXPECT_FALSE(a.w().resource<ChatInput>().text);
    EXPECT_TRUE(a.sent().empty());
    // T does not open the line over a blocking overlay; leaving play closes an open line.
    a.w().insert_resource(Overlays{{7}});
    a.tap(SDLK_t);
    EXPECT_FALSE(a.w().resource<ChatInput>().text);
    chat.text = "half";
    close_chat_on_exit(a.w());
    EXPECT_FALSE(a.w().resource<ChatInput>().text);
}

// A held key acts once: the repeats of an Enter or Escape held since before T leave the line
// open, and a held Enter the bucket refuses asks the player to wait once, not once a repeat.
TEST(ChatKeys, AHeldKeyActsOnceAPress) {
    struct Case {
        const char* what;
        std::int32_t held;
        int lines_sent_first;
    };
    for (const Case& c : {Case{"Enter held since before T", SDLK_RETURN, 0}, Case{"Escape held since before T", SDLK_ESCAPE, 0},
                          Case{"Enter held on a line the bucket refuses", SDLK_RETURN, 5}}) {
        SCOPED_TRACE(c.what);
        PlayApp a;
        a.app().add_systems(engine::PostUpdate, engine::system("client::play::chat_input_keys", ChatInputKeys{}));
        for (int i = 0; i < c.lines_sent_first; ++i) {
            a.tap(SDLK_t);
            a.w().resource_mut<ChatInput>().text = "line " + std::to_string(i);
            a.tap(SDLK_RETURN);
        }
        ASSERT_EQ(a.sent().size(), static_cast<std::size_t>(c.lines_sent_first));
        const bool refused = c.lines_sent_first > 0;
        if (refused) {
            a.tap(SDLK_t);
            a.w().resource_mut<ChatInput>().text = "one more";
        }
        const std::size_t lines = a.w().resource<game::mirror::ChatLog>().lines.size();
        a.key(c.held, true);
        a.step();
        if (!refused) a.tap(SDLK_t);
        for (int i = 0; i < 4; ++i) {
            a.repeat(c.held);
            a.step();
        }
        a.key(c.held, false);
        a.step();
        EXPECT_EQ(a.w().resource<ChatInput>().text, std::optional<std::string>(refused ? "one more" : ""));
        EXPECT_EQ(a.w().resource<game::mirror::ChatLog>().lines.size(), lines + (refused ? 1 : 0));
        EXPECT_TRUE(a.sent().empty());
    }
}

// A two-finger scroll of one notch, as a touchpad splits it into tenths within a frame, moves
// the selection one slot, as a mouse's notch does; a fast flick of ten notches moves ten.
TEST(Hotbar, TouchpadTenthsStepAsFarAsTheirNotches) {
    PlayApp a;
    a.w().init_resource<hud::hotbar::Hotbar>();
    a.app().add_systems(engine::Update, engine::system("client::play::hotbar_input", HotbarInput{}));
    const auto scroll = [&](int whole, float precise) {
        SDL_Event ev{};
        ev.type = SDL_MOUSEWHEEL;
        ev.wheel.y = whole;
        ev.wheel.preciseY = precise;
        ui_toolkit::translate_sdl_event(a.w(), ev);
    };
    for (int i = 0; i < 10; ++i) scroll(i == 9 ? -1 : 0, -0.1f);
    a.step();
    EXPECT_EQ(a.w().resource<hud::hotbar::Hotbar>().selected, 1u);
    scroll(-10, -10.0f);
    a.step();
    EXPECT_EQ(a.w().resource<hud::hotbar::Hotbar>().selected, 2u);  // ten slots on from 1, round the nine
}

// A touchpad or a fine wheel splits a notch into equal fractions, which floats sum a hair short
// of the whole (twelve twelfths make 0.99999988): each notch still moves one slot, in the event
// that completes it, whether its fractions come in one frame or one a frame, either way.
TEST(Hotbar, EqualFractionsOfANotchMakeTheNotch) {
    struct Case {
        int parts;
        bool one_a_frame;
        float up;  // +1 up the slots, -1 down
    };
    for (const Case c : {Case{12, false, -1.0f}, Case{120, false, -1.0f}, Case{12, true, -1.0f},
                         Case{40, true, -1.0f}, Case{60, false, 1.0f}, Case{19, true, 1.0f}}) {
        PlayApp a;
        a.w().init_resource<hud::hotbar::Hotbar>();
        a.app().add_systems(engine::Update, engine::system("client::play::hotbar_input", HotbarInput{}));
        const auto selected = [&] { return a.w().resource<hud::hotbar::Hotbar>().selected; };
        SCOPED_TRACE(testing::Message() << c.parts << " parts" << (c.one_a_frame ? " one a frame" : "") << ", " << c.up);
        unsigned slot = 0;
        for (int notch = 0; notch < 2; ++notch) {
            for (int i = 0; i < c.parts; ++i) {
                SDL_Event ev{};
                ev.type = SDL_MOUSEWHEEL;
                ev.wheel.preciseY = c.up / static_cast<float>(c.parts);
                ui_toolkit::translate_sdl_event(a.w(), ev);
                if (c.one_a_frame && i + 1 < c.parts) {
                    a.step();
                    ASSERT_EQ(selected(), slot) << "part " << i;
                }
            }
            a.step();
            slot = (slot + (c.up > 0 ? 8u : 1u)) % 9u;
            EXPECT_EQ(selected(), slot) << "notch " << notch;
        }
    }
}

TEST(Hotbar, WheelDigitsAndTheClickGate) {
    PlayApp a;
    a.w().init_resource<hud::hotbar::Hotbar>();
    a.app().add_systems(engine::Update, engine::system("client::play::hotbar_input", HotbarInput{}));
    const auto selected = [&] { return a.w().resource<hud::hotbar::Hotbar>().selected; };
    for (int i = 0; i < 3; ++i) {
        a.w().send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, -0.4f}});
        a.step();
        EXPECT_EQ(selected(), i < 2 ? 0u : 1u) << i;
    }
    a.w().send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Pixel, {0.0f, -250.0f}});
    a.step();
    EXPECT_EQ(selected(), 3u);  // 2.5 lines and the 0.2 carried
    a.tap(SDLK_1);
    EXPECT_EQ(selected(), 0u);
    // 0.7 is carried: 1.7 lines up make exactly one step up.
    a.w().send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, 1.7f}});
    a.step();
    EXPECT_EQ(selected(), 8u);
    a.w().send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, -1.0f}});
    a.step();
    EXPECT_EQ(selected(), 0u);
    // A dialog takes the wheel; the inspect card does not; the open chat line takes the digits.
    a.w().insert_resource(Overlays{{7}});
    a.tap(SDLK_4);
    EXPECT_EQ(selected(), 0u);
    a.w().resource_mut<Overlays>().kinds = {8};
    a.tap(SDLK_4);
    EXPECT_EQ(selected(), 3u);
    a.w().resource_mut<ChatInput>().text = std::string();
    a.tap(SDLK_6);
    EXPECT_EQ(selected(), 3u);
    a.w().resource_mut<ChatInput>().text.reset();
    // A wheel turned while something takes it is spent there: closing the menu or the chat line
    // on the next frame moves nothing. The window hands its events over within the frame, after
    // the message swap, so they are still unread in the frame after.
    bool wheel_in_frame = false;
    a.app().add_systems(engine::First, engine::system("test::wheel_in_frame", [&](engine::World& w) {
        if (std::exchange(wheel_in_frame, false))
            w.send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, -2.0f}});
    }));
    for (const bool chat : {false, true}) {
        if (chat) a.w().resource_mut<ChatInput>().text = std::string();
        else a.w().resource_mut<Overlays>().kinds = {4};
        wheel_in_frame = true;
        a.step();
        a.w().resource_mut<Overlays>().kinds.clear();
        a.w().resource_mut<ChatInput>().text.reset();
        a.step();
        EXPECT_EQ(selected(), 3u) << (chat ? "chat" : "pause menu");
    }

    // The click gate: a grabbed cursor, nothing blocking, none of the swallowing keys.
    a.w().remove_resource<Overlays>();
    a.w().resource_mut<CursorGrab>().mode = CursorGrab::Mode::Locked;
    a.step();
    EXPECT_TRUE(hud::input_gate(a.w()));
    for (std::int32_t k : {SDLK_ESCAPE, SDLK_t, SDLK_e, SDLK_TAB, SDLK_F1, SDLK_F2}) {
        a.key(k, true);
        a.step();
        EXPECT_FALSE(hud::input_gate(a.w())) << k;
        a.key(k, false);
        a.step();
        EXPECT_TRUE(hud::input_gate(a.w())) << k;
    }
    a.w().insert_resource(Overlays{{9}});
    EXPECT_TRUE(hud::input_gate(a.w()));
    a.w().resource_mut<Overlays>().kinds.push_back(3);
    EXPECT_FALSE(hud::input_gate(a.w()));
    // The admin panel and the players tab take the clicks, and the admin panel the HUD's rows.
    a.w().resource_mut<Overlays>().kinds = {9};
    a.w().insert_resource(AdminPanel{true});
    EXPECT_FALSE(hud::input_gate(a.w()));
    EXPECT_FALSE(hud::rows::hud_gate_open(a.w(), true));
    a.w().resource_mut<AdminPanel>().open = false;
    EXPECT_TRUE(hud::rows::hud_gate_open(a.w(), true));
    a.w().insert_resource(PlayersTab{true});
    EXPECT_FALSE(hud::input_gate(a.w()));
    a.w().resource_mut<PlayersTab>().open = false;
    EXPECT_TRUE(hud::input_gate(a.w()));
}

// The statistics text's two systems over a hidden text, as the HUD spawns it.
engine::Entity add_stats_text(PlayApp& a) {
    a.app().add_systems(engine::Update, engine::chain(engine::system("client::play::toggle_stats_text", toggle_stats_text),
                                                      engine::system("client::play::update_stats_text", UpdateStatsText{})));
    a.w().init_resource<game::mirror::ClientWorld>();
    return a.w().spawn(hud::stats::StatsText{}, ui_toolkit::Text{}, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
}

TEST(Stats, TheTextAndTheExitLine) {
    game::mirror::ClientNetStats s;
    StatsFigures f;
    f.smoothed_ms = 20.0f;
    f.chunks = 3;
    EXPECT_EQ(stats_text(f, s),
              "50 fps (20.00 ms)\npos nan nan nan\nchunks 3 held, 0 meshes\ndebris 0 bodies, 0 meshes\n"
              "corrections >1cm 0 >5cm 0 >2m 0 (max 0.000 m)\nrtt -- ms");
    s.edits_sent = 2;
    s.edits_acked = 2;
    s.chunks_received = 441;
    s.max_correction_m = 0.0125f;
    EXPECT_EQ(client_stats_line(s, {0, 0, 0}, "na"),
              "client stats: edits_sent=2 edits_acked=2 edit_timeouts=0 corrections_gt_5cm=0 corrections_gt_2m=0 "
              "edits_rejected=0 edits_fell=0 corrections_gt_1cm=0 max_correction_m=0.013 chunks_received=441 "
              "decode_errors=0 tools_sent=0,0,0 boat_ticks=0 pushed_ticks=0 cpu_cores=na");
    const std::string cores = cpu_cores_text();
    EXPECT_TRUE(cores == "na" || cores.find('.') == cores.size() - 4) << cores;

    // F3 twice leaves the text as it was; two exit requests make one line.
    PlayApp a;
    const engine::Entity text = add_stats_text(a);
    const auto visibility = [&] { return a.w().get<ui_toolkit::VisibilityC>(text)->value; };
    a.tap(SDLK_F3);
    EXPECT_EQ(visibility(), ui_toolkit::Visibility::Visible);
    EXPECT_NE(a.w().get<ui_toolkit::Text>(text)->text.find(" fps ("), std::string::npos);
    EXPECT_NE(a.w().get<ui_toolkit::Text>(text)->text.find("pos nan nan nan"), std::string::npos);
    a.tap(SDLK_F3);
    EXPECT_EQ(visibility(), ui_toolkit::Visibility::Hidden);
}

// A coordinate that rounds to zero shows no sign; far and fractional ones keep theirs.
TEST(Stats, PositionsShowNoNegativeZero) {
    const struct {
        std::array<float, 3> pos;
        const char* line;
    } cases[] = {
        {{-0.0f, 0.0f, -0.04f}, "pos 0.0 0.0 0.0"},
        {{-0.05f, -0.06f, 0.049f}, "pos -0.1 -0.1 0.0"},
        {{-30000.25f, -64.96f, 30000.5f}, "pos -30000.2 -65.0 30000.5"},
        {{-1.0e7f, -0.0001f, 2.0e7f}, "pos -10000000.0 0.0 20000000.0"},
    };
    game::mirror::ClientNetStats s;
    for (const auto& c : cases) {
        StatsFigures f;
        f.position = c.pos;
        const std::string text = stats_text(f, s);
        const auto from = text.find("\npos ") + 1;
        EXPECT_EQ(text.substr(from, text.find('\n', from) - from), c.line);
    }
}

// The round trip is shown only while a connection is up: before it, the transport holds a default,
// and after a lost server the last figure it measured.
TEST(Stats, RoundTripOnlyWhileConnected) {
    PlayApp a;
    const engine::Entity text = add_stats_text(a);
    const auto rtt_line = [&] {
        const std::string& t = a.w().get<ui_toolkit::Text>(text)->text;
        return t.substr(t.rfind('\n') + 1);
    };
    a.tap(SDLK_F3);
    EXPECT_EQ(rtt_line(), "rtt -- ms");
    using game::replication::ClientState;
    const struct {
        ClientState status;
        double rtt_ms;
        const char* line;
    } cases[] = {
        {ClientState::Connecting, 500.0, "rtt -- ms"},
        {ClientState::Connected, 0.0, "rtt 0 ms"},
        {ClientState::Connected, 38.4, "rtt 38 ms"},
        {ClientState::Connected, 12000.0, "rtt 12000 ms"},
        {ClientState::Disconnected, 12000.0, "rtt -- ms"},
    };
    for (const auto& c : cases) {
        game::replication::ReplicationClient client;
        client.status = c.status;
        client.stats.rtt_ms = c.rtt_ms;
        a.w().insert_resource(std::move(client));
        a.step(300ms);
        EXPECT_EQ(rtt_line(), c.line);
    }
}

}  // namespace
}  // namespace client::play::play_controls_test
