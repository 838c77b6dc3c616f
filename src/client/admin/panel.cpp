/*
 * Builds the admin panel and runs its opening, closing and flight section. The panel is spawned as
 * an empty, marked root and gets its contents once the fonts are ready; after that, per-frame
 * systems find its parts by their marker components. Dragging the slider writes a speed
 * multiplier, to the player's input as a byte or, offline, to the free camera, and the read-out
 * takes it back from there to set the fill and the text. The AdminPanel resource holds the open
 * state that these systems share. The slider is logarithmic, with slider_multiplier and
 * fill_fraction as inverses of each other.
 */
#include "client/admin/panel.hpp"

#include <SDL_keycode.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

#include "client/free_camera/free_camera.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/order/frame_order.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/text_utils.hpp"
#include "client/visuals/meshing_counters.hpp"
#include "client/visuals/scene.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::admin {

using engine::Entity;
using ui::Parent;
using ui::UiFamily;
using ui_toolkit::AlignItems;
using ui_toolkit::BackgroundColor;
using ui_toolkit::BorderColor;
using ui_toolkit::BorderRadius;
using ui_toolkit::Color;
using ui_toolkit::FlexDirection;
using ui_toolkit::JustifyContent;
using ui_toolkit::Node;
using ui_toolkit::PositionType;
using ui_toolkit::UiRect;
using ui_toolkit::Val;

namespace {

// The slider starts at x0.1, and this is what is taken off the exponent to get there.
constexpr float LN_TENTH = 2.3025851f;  // -ln 0.1
// The range spans a factor of 250, so the slider ends at 0.1 * 250 = x25. The limits in
// hold_offline_camera repeat these two ends and must change with them.
constexpr float LN_RANGE = 5.521461f;   // ln 250
// Compared with the kinds listed in ui::Overlays: while it is among them, F2 does not open the
// panel.
constexpr std::uint8_t PHOTO_OVERLAY = 6;

Color white(float a) { return Color::srgba(1.0f, 1.0f, 1.0f, a); }

// Takes the line height in pixels and passes it on as a multiple of the font size: 18 px at size
// 14 is about 1.286.
Entity text(Parent p, const ui::UiFonts& f, UiFamily family, std::uint16_t weight, float size, std::string s, float alpha,
            float line_height_px) {
    return ui::spawn_text(p, std::move(s), ui::kit_font(f, family, weight, size), white(alpha), 0.0f, line_height_px / size);
}

// caps_text picks the font and letter spacing along with the text, so all three are taken from the
// one span it returns.
Entity heading(Parent p, const ui::UiFonts& f, std::string_view caption, std::string_view id, std::int8_t size,
               std::uint16_t weight, float alpha, float line_height_px) {
    ui::CaptionSpan cap = ui::caps_text(f, caption, size, weight);
    const Entity e = ui::spawn_text(p, std::move(cap.text), cap.font, white(alpha), cap.spacing.px, line_height_px / size);
    p.commands.entity(e).insert(ui::UiId{std::string(id)});
    return e;
}

// The value is the component put on the button's entity, and it is what tells the buttons of a row
// apart.
struct ButtonLabel {
    std::string label;
    TimeButton value;
};

// Each button gets the row's id and its index as its own id, so the first of "admin.presets" is
// "admin.presets.0". Reordering a list therefore changes which button an id names.
void spawn_button_row(engine::Commands& c, const ui::UiFonts& f, Entity parent, std::string_view row_id, bool connected_only,
                      const std::vector<ButtonLabel>& buttons) {
    Node row;
    row.flex_direction = FlexDirection::Row;
    row.column_gap = Val::px(8);
    const Entity r = ui::spawn_node({c, parent}, row);
    c.entity(r).insert(ui::UiId{std::string(row_id)});
    if (connected_only) c.entity(r).insert(ConnectedOnly{});
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        Node b;
        b.height = Val::px(36);
        b.border = UiRect::all(Val::px(1));
        // A basis of 0 with equal growth gives the buttons of a row equal widths, however long
        // their labels are.
        b.flex_grow = 1.0f;
        b.flex_basis = Val::px(0);
        b.justify_content = JustifyContent::Center;
        b.align_items = AlignItems::Center;
        const Entity e = ui::spawn_node({c, r}, b);
        auto ec = c.entity(e);
        ec.insert(ui_toolkit::Button{});
        ec.insert(ui_toolkit::Interaction::None);
        ec.insert(ui_toolkit::Hovered{false});
        ec.insert(ui::Activation{5});
        ec.insert(ui::UiId{fmt::format("{}.{}", row_id, i)});
        ec.insert(buttons[i].value);
        ec.insert(BorderRadius::all(10.0f));
        ec.insert(BackgroundColor{white(0.2f)});
        ec.insert(BorderColor::all(white(0.2f)));
        ec.insert(ui_toolkit::UiTransform{});
        text({c, e}, f, UiFamily::Sans, 600, 14.0f, buttons[i].label, 1.0f, 18.0f);
    }
}

// Gives the entity only when exactly one carries T. With none, or with several panels in the
// world, the systems that rely on it do nothing instead of picking one.
template <typename T>
std::optional<Entity> only(engine::World& w) {
    const auto all = hud::entities_with<T>(w);
    if (all.size() != 1) return std::nullopt;
    return all.front();
}

bool key_pressed(engine::World& w, std::int32_t key) {
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    return keys && keys->just_pressed.contains({key});
}

// The kit's opening: the panel fades in, quicker under reduced motion, not at all with motion off.
void entrance_motion(engine::World& w, Entity root) {
    // A world without the Motion resource counts as motion off, so the panel then appears at once.
    const ui::Motion m = w.has_resource<ui::Motion>() ? w.resource<ui::Motion>() : ui::Motion::Off;
    if (m == ui::Motion::Off) return;
    const auto* clock = w.get_resource<engine::RealTime>();
    // Uses the app's own frame clock where there is one, so that the fade starts at this frame's
    // time, and the steady clock otherwise.
    const engine::Instant now = clock ? clock->startup() + clock->elapsed : std::chrono::steady_clock::now();
    ui::Fade f;
    f.opacity = ui::ScalarTrack{{now, 0.0f, m == ui::Motion::Reduced ? 0.15f : 0.22f, ui::Easing::CubicOut}, 0.0f, 1.0f};
    // Matches the value the track starts from, so the panel begins transparent.
    f.current = 0.0f;
    w.insert(root, f);
}

// Flips the panel between open and closed on a key press. All the resources and the single panel
// root are checked before anything changes, so the open flag, cursor grab and visibility change
// together or not at all.
void toggle_admin_panel(engine::World& w) {
    auto* chat = w.get_resource<hud::chat::ChatInput>();
    auto* panel = w.get_resource<AdminPanel>();
    auto* grab = w.get_resource<ui_toolkit::CursorGrab>();
    const auto root = only<AdminPanelNode>(w);
    if (!chat || !panel || !grab || !root || !w.has_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>()) return;
    const bool f2 = key_pressed(w, SDLK_F2);
    if (!panel->open) {
        // Escape never opens the panel, and F2 does nothing while the chat is being typed in.
        if (!f2 || chat->open()) return;
        if (const auto* o = w.get_resource<ui::Overlays>();
            o && std::find(o->kinds.begin(), o->kinds.end(), PHOTO_OVERLAY) != o->kinds.end())
            return;
        AdminPanel& p = w.resource_mut<AdminPanel>();
        // Must be read before the next line releases the cursor, or there would be nothing left to
        // restore on closing. Offline the grab is not given back.
        p.restore_grab = !p.offline && grab->mode != ui_toolkit::CursorGrab::Mode::None;
        w.resource_mut<ui_toolkit::CursorGrab>() = {ui_toolkit::CursorGrab::Mode::None, true};
        hud::set_visibility(w, *root, ui_toolkit::Visibility::Inherited);
        entrance_motion(w, *root);
        p.open = true;
        return;
    }
    // Once open, either key closes the panel, whatever the chat or the overlays are doing.
    if (!f2 && !key_pressed(w, SDLK_ESCAPE)) return;
    AdminPanel& p = w.resource_mut<AdminPanel>();
    p.open = false;
    // The cursor is locked again only if it was grabbed when the panel opened; a cursor that was
    // free stays free.
    if (p.restore_grab) {
        w.resource_mut<ui_toolkit::CursorGrab>() = {ui_toolkit::CursorGrab::Mode::Locked, false};
        p.restore_grab = false;
    }
    hud::set_visibility(w, *root, ui_toolkit::Visibility::Hidden);
}

// Fills each spawned root once: the Unbuilt mark selects it and is taken off along with the build.
// Until the fonts are ready it returns early and tries again next frame, so a panel may be spawned
// at any time before them.
void build_admin_panels(engine::World& w) {
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!fonts || !w.has_resource<ui::FontsReady>()) return;
    engine::Commands c = w.commands();
    for (const Entity root : hud::entities_with<AdminPanelNode>(w)) {
        if (!w.has<ui::Unbuilt>(root)) continue;
        build_admin_panel(c, *fonts, root);
        c.entity(root).remove<ui::Unbuilt>();
    }
}

// Sends a cue when the open state differs from the one it saw last, 1 for opening and 2 for
// closing. It watches the state and not the key, so a panel opened by other code is cued as well.
// Starting from closed, it sends nothing for a panel that has not been opened yet.
class CueAdminPanel {
public:
    void operator()(engine::World& w) {
        const auto* panel = w.get_resource<AdminPanel>();
        if (!panel || panel->open == seen_) return;
        seen_ = panel->open;
        w.send(ui::UiCue{static_cast<std::uint8_t>(seen_ ? 1 : 2)});
    }

private:
    bool seen_ = false;
};

// Turns pointer input on the track into a speed multiplier. A drag begins with a press on the
// track and goes on while the button is held, even after the pointer leaves it; dragging_ carries
// that from frame to frame. Losing the rights or closing the panel ends the drag.
class DragFlightSlider {
public:
    void operator()(engine::World& w) {
        const auto* panel = w.get_resource<AdminPanel>();
        const auto* session = w.get_resource<game::mirror::AdminSession>();
        const auto* mouse = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>();
        const auto track = only<FlightTrack>(w);
        // Read every frame, so that no release or click is taken for a later frame's.
        std::optional<glm::vec2> released_at;
        // When several left releases are waiting, the last one's position is kept.
        if (const auto* m = w.get_resource<engine::Messages<ui_toolkit::MouseButtonInput>>())
            for (const ui_toolkit::MouseButtonInput& b : buttons_.read(*m))
                if (b.button == ui_toolkit::MouseButton::Left && !b.pressed) released_at = b.position;
        bool clicked = false;
        if (const auto* m = w.get_resource<engine::Messages<ui_toolkit::Activate>>())
            for (const ui_toolkit::Activate& a : activations_.read(*m)) clicked = clicked || (track && a.entity == *track);
        // Both this and let_go can be true in one frame, when the button came up and went down
        // again.
        const bool held = mouse && mouse->is_pressed(ui_toolkit::MouseButton::Left);
        const bool let_go = mouse && mouse->just_released.contains(ui_toolkit::MouseButton::Left);
        const auto* state = track ? w.get<ui_toolkit::Interaction>(*track) : nullptr;
        const bool pressed_here = state && *state == ui_toolkit::Interaction::Pressed;
        // A slow frame can hold a press, the moves and the release of a quick drag or click: one
        // that started on the track (a click on it shows only as its activation) still sets the
        // speed, where the button came up.
        if (!(track && panel && panel->open && session && session->granted && (held || let_go) &&
              (dragging_ || pressed_here || clicked))) {
            dragging_ = false;
            return;
        }
        // A drag lasts into the next frame only while the button is down. If it was also released
        // in this frame, the press now held is a new one and counts only if it is on the track.
        dragging_ = held && (!let_go || pressed_here);
        const auto* cursor = w.get_resource<ui_toolkit::CursorPosition>();
        // On release the button's own position is used, since the cursor may have moved on within
        // the same frame.
        const std::optional<glm::vec2> point = let_go && released_at ? released_at : cursor ? cursor->position : std::nullopt;
        const auto* at = w.get<ui_toolkit::UiGlobalTransform>(*track);
        const auto* size = w.get<ui_toolkit::ComputedNode>(*track);
        // A track that has not been laid out yet has no width, and dividing by it would give no
        // usable position.
        if (!point || !at || !size || size->size.x <= 0.0f) return;
        // The translation is the track's centre, so x runs from -0.5 to 0.5 along it and the next
        // line shifts that to 0..1. On a 410 px track a pointer 102.5 px right of the centre gives
        // 0.25, then 0.75, which is about x6.29. Past either end the clamp holds it.
        const float x = (point->x - at->translation.x) / size->size.x;
        const float m = slider_multiplier(std::clamp(x + 0.5f, 0.0f, 1.0f));
        // The camera takes the multiplier as it is, while the game's input below holds it as a
        // byte and so rounds it to a step.
        if (panel->offline) {
            w.each<free_camera::FreeCamera>([&](Entity, free_camera::FreeCamera& cam) { cam.speed_multiplier = m; });
            return;
        }
        if (auto* input = w.get_resource<game::client_net::InputSource>()) {
            const std::uint8_t b = game::protocol::fly_mult_to_byte(m);
            // Asks for write access only when the byte differs, so holding the knob still changes
            // nothing.
            if (input->speed != b) w.resource_mut<game::client_net::InputSource>().speed = b;
        }
    }

private:
    bool dragging_ = false;
    engine::MessageReader<ui_toolkit::MouseButtonInput> buttons_;
    engine::MessageReader<ui_toolkit::Activate> activations_;
};

// Leaves the node untouched when the width is already right, as this runs every frame the panel is
// open.
void set_width_percent(engine::World& w, Entity e, float percent) {
    const auto* n = w.get<Node>(e);
    if (!n || n->width == Val::percent(percent)) return;
    w.get_mut<Node>(e)->width = Val::percent(percent);
}

// The first camera the free camera flies, with its position.
struct FlownCamera {
    // Points into the world's own storage, so it is for use at once and must not be kept between
    // frames.
    const free_camera::FreeCamera* controller = nullptr;
    glm::vec3 position{0.0f};
};

std::optional<FlownCamera> first_free_camera(engine::World& w) {
    std::optional<FlownCamera> found;
    w.query<const free_camera::FreeCamera, const visuals::Transform>().each(
        [&](Entity, const free_camera::FreeCamera& c, const visuals::Transform& t) {
            // With several cameras the first one the query yields is shown, although the slider
            // sets the speed of them all.
            if (!found) found = FlownCamera{&c, t.translation};
        });
    return found;
}

// Refreshes the flight text, the fill and the note below the slider. The multiplier is read from
// where the drag stores it and not from the pointer, so the fill also follows changes made
// elsewhere, such as by the wheel offline.
class ShowFlightSection {
public:
    void operator()(engine::World& w) {
        const auto* panel = w.get_resource<AdminPanel>();
        const auto* session = w.get_resource<game::mirror::AdminSession>();
        const auto fill = only<FlightFill>(w), txt = only<FlightText>(w), note = only<FlightNote>(w);
        // A closed panel is left as it was, which saves the work; its texts are brought up to date
        // once it opens.
        if (!panel || !session || !fill || !txt || !note || !panel->open) return;
        float m = 1.0f;
        if (panel->offline) {
            const std::optional<FlownCamera> cam = first_free_camera(w);
            // Without a camera the last read-out stays as it is.
            if (!cam) return;
            m = cam->controller->speed_multiplier;
            const float position[3] = {cam->position.x, cam->position.y, cam->position.z};
            const auto* counts = w.get_resource<visuals::MeshingCounters>();
            free_camera_text(text_, m, cam->controller->settings.walk_speed, cam->controller->settings.run_speed, position,
                             counts ? counts->rendered : 0, counts ? counts->meshing : 0);
        } else {
            const auto* input = w.get_resource<game::client_net::InputSource>();
            // Without an input source the panel shows x1.
            m = input ? game::protocol::fly_mult_from_byte(input->speed) : 1.0f;
            float position[3] = {0.0f, 0.0f, 0.0f};
            float speed = 0.0f;
            if (const auto* p = w.get_resource<game::client_net::PredictedPlayer>()) {
                const auto& s = p->current;
                position[0] = s.pos.x;
                position[1] = s.pos.y;
                position[2] = s.pos.z;
                // The full length of the velocity, so climbing and falling count as well.
                speed = std::sqrt(s.vel.x * s.vel.x + s.vel.y * s.vel.y + s.vel.z * s.vel.z);
            }
            game_flight_text(text_, m, speed, position);
        }
        const bool admin = session->granted;
        // The knob hangs on the fill's right end, so this width moves it too.
        set_width_percent(w, *fill, 100.0f * fill_fraction(m));
        hud::set_background(w, *fill, white(admin ? 1.0f : 0.8f));
        hud::set_text(w, *txt, text_);
        const std::string_view hint = panel->offline ? "Drag the bar or scroll to set the speed" : "Drag the bar to set the fly speed";
        hud::set_text(w, *note, admin ? hint : NOT_ADMIN_NOTE);
        hud::set_text_color(w, *note, admin ? white(0.8f) : Color::srgb_u8(255, 194, 122));
    }

private:
    std::string text_;  // the read-out, built here each frame the panel is open
};

// The offline window's camera stands while the panel is open, and its wheel keeps to the bar's range.
void hold_offline_camera(engine::World& w) {
    const auto* panel = w.get_resource<AdminPanel>();
    if (!panel) return;
    const bool open = panel->open;
    // The cameras are collected first and changed after the query has ended.
    std::vector<Entity> cams;
    w.query<const free_camera::FreeCamera>().each([&](Entity e, const free_camera::FreeCamera&) { cams.push_back(e); });
    for (const Entity e : cams) {
        const free_camera::FreeCamera& c = *w.get<free_camera::FreeCamera>(e);
        // The same ends as the slider's: 0.1 at the left and 0.1 * 250 = 25 at the right.
        const float m = std::clamp(c.speed_multiplier, 0.1f, 25.0f);
        // Skips the write when nothing would change, as this runs every frame.
        if (c.enabled == !open && c.speed_multiplier == m) continue;
        free_camera::FreeCamera& mut = *w.get_mut<free_camera::FreeCamera>(e);
        mut.enabled = !open;
        mut.speed_multiplier = m;
    }
}

// Spawned closed and without a parent, so the panel is a root of its own. Its contents follow from
// build_admin_panels.
void spawn_hidden_panel(engine::World& w) {
    engine::Commands c = w.commands();
    spawn_admin_panel(c, std::nullopt, false);
}

}  // namespace

// Computes 0.1 * 250^t: 0 gives x0.1, 0.5 about x1.58 and 1 gives x25. Equal distances on the bar
// are thus equal ratios of speed. Only the upper end is limited here, so a caller must not pass a
// negative t if it wants to stay in range.
float slider_multiplier(float t) { return std::exp(std::min(t, 1.0f) * LN_RANGE - LN_TENTH); }

// The inverse of slider_multiplier: x1 gives 0.417 and x2.5 about 0.583. A multiplier of 0 has a
// logarithm of minus infinity, which the clamp turns into an empty bar.
float fill_fraction(float m) { return std::clamp((std::log(m) + LN_TENTH) / LN_RANGE, 0.0f, 1.0f); }

namespace {

// Both speeds are scaled by the multiplier: x2.50 with a base of 20 and a fast speed of 60 reads
// 50.0 and 150.0 m/s. No line break is added, so the caller ends the line.
void append_speed_line(std::string& out, float m, float base, float fast, std::string_view fast_key) {
    fmt::format_to(std::back_inserter(out), "Fly speed x{:.2f}\n{:.1f} m/s, {} {:.1f} m/s", m, base * m, fast_key, fast * m);
}

// Whole metres keep the sign of a value that rounds to zero ("-0").
void append_position_line(std::string& out, const float p[3]) {
    // Floor and not a plain cast, which rounds towards zero: -0.4 belongs to chunk -1, and a cast
    // would put it in chunk 0.
    const auto chunk = [](float v) { return static_cast<std::int64_t>(std::floor(v / 32.0f)); };
    fmt::format_to(std::back_inserter(out), "Position {:.0f}, {:.0f}, {:.0f}   chunk {}, {}, {}", p[0], p[1], p[2],
                   chunk(p[0]), chunk(p[1]), chunk(p[2]));
}

}  // namespace

// Writes into the caller's string so that the per-frame read-out can reuse one buffer. What the
// string held before is dropped.
void game_flight_text(std::string& out, float m, float speed, const float p[3]) {
    out.clear();
    append_speed_line(out, m, 10.9f, 21.8f, "Double-tap W");
    fmt::format_to(std::back_inserter(out), "\nMoving {:.1f} m/s\n", speed);
    append_position_line(out, p);
}

std::string flight_text(float m, float speed, const float p[3]) {
    std::string out;
    game_flight_text(out, m, speed, p);
    return out;
}

// The offline counterpart of game_flight_text: the speeds come from the camera's settings instead
// of fixed numbers, and the chunk counts take the place of the current speed.
void free_camera_text(std::string& out, float m, float base, float fast, const float p[3], std::size_t rendered,
                      std::size_t meshing) {
    out.clear();
    append_speed_line(out, m, base, fast, "Shift");
    out += '\n';
    append_position_line(out, p);
    fmt::format_to(std::back_inserter(out), "\nChunks rendered {}, meshing {}", rendered, meshing);
}

// Spawns the outer column and the still empty panel inside it, and returns the column.
// AdminPanelNode sits on the inner panel, so that is what the toggle shows and hides. The open
// flag sets the visibility alone; a caller that passes true must also set AdminPanel::open, or the
// systems treat the panel as closed.
Entity spawn_admin_panel(engine::Commands& c, std::optional<Entity> parent, bool open) {
    Node outer;
    outer.position_type = PositionType::Absolute;
    outer.right = Val::px(32);
    outer.height = Val::percent(100);
    outer.flex_direction = FlexDirection::Column;
    // Centred by its margins, a panel taller than the window starts at the top and scrolls
    // under the wheel rather than running past both edges.
    outer.overflow = ui_toolkit::Overflow::Clip;
    const Entity o = ui::spawn_node({c, parent.value_or(Entity::none())}, outer);
    c.entity(o).insert(ui_toolkit::ScrollPosition{});
    // The outer column only places the panel: clicks beside the panel reach what lies below it.
    c.entity(o).insert(ui_toolkit::Pickable::ignore());
    // As a root of its own it stacks over the HUD and the overlays built under it (the pause menu
    // among them), which it can be opened over, so it is seen and clicked there.
    if (!parent) c.entity(o).insert(ui_toolkit::GlobalZIndex{ADMIN_PANEL_Z});
    Node n;
    n.width = Val::px(460);
    n.padding = UiRect::all(Val::px(24));
    n.border = UiRect::all(Val::px(1));
    n.flex_direction = FlexDirection::Column;
    n.row_gap = Val::px(12);
    n.margin.top = n.margin.bottom = Val::automatic();
    // Keeps the panel at its full height in a short window. If it could shrink, there would be
    // nothing left to scroll.
    n.flex_shrink = 0.0f;
    const Entity root = ui::spawn_node({c, o}, n);
    auto ec = c.entity(root);
    ec.insert(AdminPanelNode{});
    // Picked up by build_admin_panels, which adds the contents and removes the mark.
    ec.insert(ui::Unbuilt{});
    ec.insert(ui::UiId{"admin.panel"});
    ec.insert(ui_toolkit::VisibilityC{open ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden});
    ec.insert(BorderColor::all(white(0.2f)));
    ec.insert(BorderRadius::all(16.0f));
    ec.insert(BackgroundColor{Color::srgba(14.0f / 255.0f, 18.0f / 255.0f, 26.0f / 255.0f, 0.78f)});
    return o;
}

// Appends the contents to the root in the order they are shown, top to bottom. It does not clear
// the root first, so a second call on the same root would double them.
void build_admin_panel(engine::Commands& c, const ui::UiFonts& f, Entity root) {
    const Parent p{c, root};
    heading(p, f, "Admin tools", "admin.title", 24, 700, 1.0f, 36.0f);
    heading(p, f, "Flight", "admin.flight", 16, 600, 0.8f, 24.0f);
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    // Stands in as x1 at the origin until ShowFlightSection writes the real values.
    c.entity(text(p, f, UiFamily::Mono, 400, 14.0f, flight_text(1.0f, 0.0f, origin), 1.0f, 18.0f)).insert(FlightText{});
    // The slider: a rail with its fill and a knob on the fill's end.
    Node track;
    // Fills the panel's inner width: 460 less 24 px of padding and 1 px of border on each side.
    track.width = Val::px(410);
    track.height = Val::px(24);
    track.flex_shrink = 0.0f;
    const Entity t = ui::spawn_node(p, track);
    c.entity(t).insert(FlightTrack{});
    c.entity(t).insert(ui::UiId{"admin.slider"});
    c.entity(t).insert(ui_toolkit::Interaction::None);
    c.entity(t).insert(ui_toolkit::Button{});
    Node rail;
    rail.position_type = PositionType::Absolute;
    rail.left = Val::px(0);
    rail.right = Val::px(0);
    // Centres the 4 px rail in the 24 px track: (24 - 4) / 2. The taller track is what gives the
    // thin rail an easy target.
    rail.top = Val::px(10);
    rail.height = Val::px(4);
    const Entity r = ui::spawn_node({c, t}, rail);
    c.entity(r).insert(BorderRadius::all(2.0f));
    c.entity(r).insert(BackgroundColor{white(0.08f)});
    // The rail and its fill let the pointer through, so a press on them lands on the track that
    // holds the drag.
    c.entity(r).insert(ui_toolkit::Pickable::ignore());
    Node fill;
    // The width for x1, equal to 100 * fill_fraction(1), to agree with the text above until the
    // first refresh.
    fill.width = Val::percent(41.70246f);
    fill.height = Val::percent(100);
    const Entity fl = ui::spawn_node({c, r}, fill);
    c.entity(fl).insert(FlightFill{});
    c.entity(fl).insert(BorderRadius::all(2.0f));
    c.entity(fl).insert(BackgroundColor{Color::white()});
    c.entity(fl).insert(ui_toolkit::Pickable::ignore());
    Node knob;
    knob.position_type = PositionType::Absolute;
    // Half the knob's width, which puts its centre on the end of the fill. The top offset centres
    // it on the rail: (4 - 18) / 2 = -7.
    knob.right = Val::px(-9);
    knob.top = Val::px(-7);
    knob.width = Val::px(18);
    knob.height = Val::px(18);
    // As a child of the fill it moves with the fill's width and needs no positioning of its own.
    const Entity k = ui::spawn_node({c, fl}, knob);
    c.entity(k).insert(BorderRadius::all(9.0f));
    c.entity(k).insert(BackgroundColor{Color::white()});
    // At either end half the knob stands past the track: picked itself, a press anywhere on it
    // reaches the track above it and starts the drag.
    c.entity(text(p, f, UiFamily::Sans, 400, 14.0f, std::string(), 0.8f, 18.0f)).insert(FlightNote{});

    heading(p, f, "Time", "admin.time", 16, 600, 0.8f, 24.0f);
    c.entity(text(p, f, UiFamily::Mono, 400, 14.0f, std::string(), 1.0f, 18.0f)).insert(TimeText{});
    using TB = TimeButton;
    // The presets are fractions of a day with 0 at midnight, so 0.5 is noon; dawn and dusk lie
    // equally far on either side of it.
    spawn_button_row(c, f, root, "admin.presets", false,
                     {{"Dawn", {TB::Preset{0.2697f}}}, {"Noon", {TB::Preset{0.5f}}}, {"Dusk", {TB::Preset{0.7303f}}},
                      {"Night", {TB::Preset{0.0f}}}});
    spawn_button_row(c, f, root, "admin.pause", true, {{"Pause", {TB::Pause{true}}}, {"Resume", {TB::Pause{false}}}});
    std::vector<ButtonLabel> lengths;
    // Shown in minutes but carried in seconds: the 20 min button holds 1200.
    for (const int minutes : {2, 20, 60, 120})
        lengths.push_back({fmt::format("{} min", minutes), {TB::DayLength{static_cast<float>(minutes * 60)}}});
    spawn_button_row(c, f, root, "admin.lengths", true, lengths);
    c.entity(text(p, f, UiFamily::Sans, 400, 14.0f, std::string(), 0.8f, 18.0f)).insert(TimeNote{});

    heading(p, f, "Night vision", "admin.night", 16, 600, 0.8f, 24.0f);
    // Laid out here and not through spawn_button_row, which puts a TimeButton on its buttons; this
    // one carries NightButton.
    Node row;
    row.flex_direction = FlexDirection::Row;
    const Entity nr = ui::spawn_node(p, row);
    c.entity(nr).insert(ui::UiId{"admin.night_vision"});
    Node b;
    b.height = Val::px(36);
    b.border = UiRect::all(Val::px(1));
    b.flex_grow = 1.0f;
    b.justify_content = JustifyContent::Center;
    b.align_items = AlignItems::Center;
    const Entity nb = ui::spawn_node({c, nr}, b);
    auto ec = c.entity(nb);
    ec.insert(ui_toolkit::Button{});
    ec.insert(ui_toolkit::Interaction::None);
    ec.insert(ui_toolkit::Hovered{false});
    ec.insert(ui::Activation{5});
    ec.insert(ui::UiId{"admin.night_vision.button"});
    ec.insert(NightButton{});
    ec.insert(BorderRadius::all(10.0f));
    ec.insert(BackgroundColor{white(0.2f)});
    ec.insert(BorderColor::all(white(0.2f)));
    ec.insert(ui_toolkit::UiTransform{});
    text({c, nb}, f, UiFamily::Sans, 600, 14.0f, "Off", 1.0f, 18.0f);
    c.entity(text(p, f, UiFamily::Sans, 400, 14.0f, std::string(), 0.8f, 18.0f)).insert(NightNote{});
    // Names the keys that toggle_admin_panel reads, so the two must change together.
    c.entity(text(p, f, UiFamily::Sans, 400, 13.0f, "F2 or Esc closes", 0.8f, 18.0f)).insert(ui::UiId{"admin.hint"});
}

void register_sections(engine::App& app);

// Sets up the state and the systems but spawns no panel; the caller does that with
// spawn_admin_panel or by way of add_admin_panel_plugin.
void AdminPanelPlugin::build(engine::App& app) const {
    app.insert_resource(AdminPanel{false, offline, false});
    // toggle_admin_panel does nothing without a ChatInput, so an app that has no chat gets an
    // empty one, while an existing one is kept.
    if (!app.world().has_resource<hud::chat::ChatInput>()) app.insert_resource(hud::chat::ChatInput{});
    app.add_message<ui::UiCue>();
    app.add_systems(engine::Update,
                    engine::group(engine::system(TOGGLE_ADMIN_PANEL, toggle_admin_panel)
                                      .after_if_present(frame_order::UPDATE_CURSOR_GRAB)
                                      // The Escape that closes the panel must find it open there, or it would open the pause menu too.
                                      .after_if_present("client::shell::close_overlay_on_escape"),
                                  engine::system("client::admin::build_admin_panels", build_admin_panels),
                                  engine::system("client::admin::cue_admin_panel", CueAdminPanel{}),
                                  engine::system("client::admin::drag_flight_slider", DragFlightSlider{}),
                                  engine::system("client::admin::show_flight_section", ShowFlightSection{})));
    // Runs between the drag and the read-out, so a multiplier that the wheel took out of range is
    // brought back before it is shown.
    if (offline)
        app.add_systems(engine::Update, engine::system("client::admin::hold_offline_camera", hold_offline_camera)
                                            .after(TOGGLE_ADMIN_PANEL)
                                            .after("client::admin::drag_flight_slider")
                                            .before("client::admin::show_flight_section"));
    register_sections(app);
    // Offline the rights are granted outright, even over an existing session, since the slider
    // ignores a drag without them. Otherwise a session already in the world is kept.
    if (offline) {
        app.insert_resource(game::mirror::AdminSession{true});
    } else if (!app.world().has_resource<game::mirror::AdminSession>()) {
        app.insert_resource(game::mirror::AdminSession{});
    }
}

// The set-up for the connected game: the plugin with offline off, and a hidden panel spawned at
// startup.
void add_admin_panel_plugin(engine::App& app) {
    app.add_plugin(AdminPanelPlugin{false});
    app.add_systems(engine::Startup, engine::system("client::admin::spawn_admin_panel", spawn_hidden_panel));
}

}  // namespace client::admin
