#pragma once
// Picking through clips in stacking order, hover and press, the button and
// slider behaviours, the disabled marker, keyboard focus and tab order.
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/input.hpp"

namespace ui_toolkit {

// Whether a node stops the pick from reaching nodes below, and whether it
// may be hovered itself. IGNORE lets the pointer through untouched.
struct Pickable {
    bool should_block_lower = true;
    bool is_hoverable = true;
    static constexpr Pickable ignore() { return {false, false}; }
};

enum class Interaction : std::uint8_t { None, Hovered, Pressed };

// The kit's hover flag: true while the pointer is over the node or a descendant.
struct Hovered {
    bool value = false;
};

struct Button {};
struct InteractionDisabled {};

// Sent when a button is released over itself.
struct Activate {
    engine::Entity entity;
};

struct Slider {
    float value = 0.0f;
    float min = 0.0f;
    float max = 1.0f;
    float step = 0.0f;  // 0: continuous
};
struct SliderThumb {};

struct TabIndex {
    std::int32_t value = 0;
};

// A node that holds the keyboard while it is shown, as a modal dialog's backdrop does: Tab and
// shift-tab move only among the focusable nodes inside it, and Enter or Space act only on a
// button inside it. With several shown, the topmost holds it.
struct ModalTabGroup {};

// The entity that gets keyboard and text input; none when nothing has focus.
struct InputFocus {
    engine::Entity entity = engine::Entity::none();
};

// Where this frame's keys moved the focus (Tab, shift-tab): the key's place among the keyboard
// messages, the focus it left and the one it took. Text a slow frame carries goes by them to the
// field that had the focus when it was typed.
struct FocusMove {
    std::uint64_t key = 0;
    engine::Entity from = engine::Entity::none();
    engine::Entity to = engine::Entity::none();
};
struct FocusMoves {
    std::vector<FocusMove> moves;
};

// The focus each of the latest frame's keys was struck on, by the key's place among the
// keyboard messages from `first_key`: where the focus was when it came, after the Tabs before
// it. A repeat of a key pressed on another focus was struck on none: an Enter held on a button
// that opened a dialog, or through the close of one, is not a key of what took the focus since.
struct KeyTargets {
    std::uint64_t first_key = 0;
    std::vector<engine::Entity> struck_on;
    // Each held key's place and the focus its press was struck on (or, for Tab, where it took it).
    std::vector<std::pair<std::int32_t, engine::Entity>> held;
};

// This system's unread keys with the focus each was struck on; a key of a frame before the
// latest one the focus keys read was struck on none. Without that record (an app without the
// focus keys) each is the focus's as it is.
struct StruckKey {
    KeyboardInput key;
    engine::Entity on = engine::Entity::none();
};
std::vector<StruckKey> read_struck_keys(engine::World& world);
// Moves the focus from `from` to `to` when it is on `from`, `to` standing in its place (the same
// button built afresh): the keys held on `from` are held on `to`, so that their repeats go on
// there as they would have on `from`, a held Tab from where it had got to.
void hand_focus_on(engine::World& world, engine::Entity from, engine::Entity to);

struct PointerState {
    engine::Entity pressed = engine::Entity::none();
    std::vector<engine::Entity> hits;  // top first, from the last update
};

// The nodes under a physical-pixel point, topmost first, stopping at the
// first that blocks.
std::vector<engine::Entity> pick(engine::World& world, glm::vec2 point);

// The slider value for a pointer at fraction t of the track; never reaches
// std::clamp with a reversed range.
float slider_value_at(const Slider& slider, float t);

void add_interaction(engine::World& world);
// Hover, press, activation, slider dragging and focus on press.
void update_interaction(engine::World& world);
// The wheel scrolls the nearest ScrollPosition node at or above what the pointer is over; a
// wheel line is SCROLL_LINE logical pixels.
inline constexpr float SCROLL_LINE = 48.0f;
void scroll_on_wheel(engine::World& world);
// Whether the wheel scrolls a node now: the nearest ScrollPosition node at or above what the
// pointer is over has content overflowing it. Game input that also reads the wheel leaves it
// alone then, so one turn does not do two things.
bool wheel_scrolls_ui(engine::World& world);
// The keys on the focus, in the order they were struck: Tab and shift-tab move it through
// TabIndex nodes, scrolling it into view; Enter or Space on a focused, enabled, visible button
// activates it, as a click would, but not one outside the modal group that holds the keyboard,
// which a click could not reach either. Records where each key was struck (KeyTargets).
void handle_focus_keys(engine::World& world);
// Scrolls each ScrollPosition node above `node` so far that the node's box, as last laid out,
// lies inside its content box, where its reach allows; a node larger than that shows its start.
// The box is where the layout put it, not where a transform (a motion under way) draws it.
void scroll_into_view(engine::World& world, engine::Entity node);
// The shown ModalTabGroup node that holds the keyboard (the topmost), or none.
engine::Entity keyboard_scope(const engine::World& world);
// The focusable entity after (or before) the current focus, within the keyboard's scope.
engine::Entity next_in_tab_order(engine::World& world, engine::Entity current, bool backwards);

}  // namespace ui_toolkit
