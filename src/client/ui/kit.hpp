#pragma once
// The widget kit: components that name and classify widgets, and the
// builders that spawn each widget as a subtree under a parent node. Builders
// fix geometry, fonts and ids; colours come from the look system.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/commands.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::ui {

struct UiId {
    std::string text;
};
struct Selected {
    std::uint8_t value = 0;
};
// How the kit's press handling treats the widget: 0 rows and tabs, 3 choice
// options and cards, 5 buttons, 6 the toggle.
struct Activation {
    std::uint8_t value = 0;
};
struct PinnedState {
    WidgetState state = WidgetState::Normal;
};
struct MenuButton {};
// A key picture; the look of a widget around it leaves its text alone.
struct Keycap {};
struct ToggleKnob {};
struct DialogRoot {};
// May cover its siblings; the layout audit leaves it out of the overlap check.
struct LayoutOverlay {};
struct SliderFill {};
struct HudRoot {};
struct Unbuilt {};
// Text drawn over the world, exempt from the contrast check.
struct OverWorld {};
struct ChildFocus {
    bool value = false;
};
struct ScaleCompensated {};
// Asks for a hit pad: a child that widens the node's hit area by its padding.
struct WantsHitPad {};
struct HitPad {};
// The most UTF-8 bytes a text field may hold.
struct FieldCap {
    std::size_t max_bytes = 0;
};

struct LostDialog {
    engine::Entity overlay = engine::Entity::none();
    engine::Entity backdrop = engine::Entity::none();
    std::uint8_t tag = 0;
};

inline constexpr std::size_t NONE_SELECTED = std::numeric_limits<std::size_t>::max();

// Where a builder spawns: the deferred commands and the parent node (none:
// at the top level).
struct Parent {
    engine::Commands& commands;
    engine::Entity entity = engine::Entity::none();
};

struct ButtonSpec {
    std::string_view id;
    Look look = Look::Primary;
};
struct TextButtonStyle {
    float height = 40.0f;
    float padding = 16.0f;
    std::int32_t font_size = 16;
    std::uint16_t weight = 600;
};
struct Item {
    std::string_view id;
    std::string_view label;
};
struct CardItem {
    std::string_view id;
    std::string_view title;
    std::string_view subtitle;
};
struct NavExtra {
    enum class Kind : std::uint8_t { None, SideText, ComingSoon };
    Kind kind = Kind::None;
    std::string_view text;
};
struct DialogButton {
    std::string_view id;
    Look look = Look::Primary;
    std::string_view caption;
};
struct SliderSpec {
    float min = 0.0f, max = 1.0f, step = 0.0f;
};
struct KeyHint {
    std::string_view id;
    std::string_view label;
};

engine::Entity button(Parent p, const UiFonts& fonts, std::string_view id, Look look, std::string_view caption, float width);
engine::Entity text_button(Parent p, const UiFonts& fonts, ButtonSpec spec, std::string_view caption, TextButtonStyle style,
                           bool grow);
engine::Entity back_button(Parent p, const UiFonts& fonts, const IconSet* icons, std::string_view button_id,
                           std::string_view title, std::string_view title_id);
engine::Entity nav_button(Parent p, const UiFonts& fonts, ButtonSpec spec, std::string_view label, NavExtra extra);
engine::Entity list_row(Parent p, const UiFonts& fonts, std::string_view id, std::string_view title,
                        std::string_view subtitle, bool selected);
engine::Entity tabs(Parent p, const UiFonts& fonts, std::string_view id, std::span<const Item> items, std::size_t selected,
                    float width, float height);
engine::Entity cards(Parent p, const UiFonts& fonts, std::string_view id, std::span<const CardItem> items,
                     std::size_t selected, float width, float height);
engine::Entity choices(Parent p, const UiFonts& fonts, std::string_view id, std::span<const Item> items,
                       std::size_t selected, float width, float height);
engine::Entity toggle(Parent p, std::string_view id, bool on);

engine::Entity dialog(Parent p, const UiFonts& fonts, std::string_view id, std::string_view title, std::string_view body,
                      std::span<const DialogButton> buttons);
void message_dialog(engine::Commands& commands, const UiFonts& fonts, std::string_view id, std::string_view title,
                    std::string_view body, std::uint8_t tag);
engine::Entity pill(Parent p, const UiFonts& fonts, std::string_view id, std::uint8_t variant, std::optional<KeyHint> key,
                    std::string_view label);
engine::Entity keycap(Parent p, const UiFonts& fonts, std::string_view id, std::string_view label);
engine::Entity slider(Parent p, std::string_view id, SliderSpec range, float value, float width);
engine::Entity spawn_hud_root(engine::Commands& commands, std::optional<engine::Entity> camera);
// Marks a kit text field whose Enter takes its text (a name, an address, a seed): what a slow
// frame brings after that Enter is not part of the text Enter takes.
void ends_line_on_enter(engine::Commands& commands, engine::Entity field);
// The kit's text field (single line, Input look, with an optional cap and character filter).
engine::Entity text_field(Parent p, const UiFonts& fonts, std::string_view id, std::string_view text, float width,
                          std::optional<std::size_t> cap, std::function<bool(char32_t)> filter = {});
// Every character but the control ones (below 32 and 127 to 159): what a name or seed may hold.
bool printable_char(char32_t c);

// What every pressable widget carries (button, hover, id, look, activation); colours start transparent.
void pressable(engine::Commands& commands, engine::Entity entity, std::string_view id, Look look, std::uint8_t activation);
void set_widget_enabled(engine::Commands& commands, engine::Entity entity, bool enabled);
void set_pinned_state(engine::Commands& commands, engine::Entity entity, WidgetState state);
std::optional<std::string> read_field_text(engine::World& world, std::string_view id);
// Replaces the text only when it differs, so unchanged labels are not laid out again.
void set_text_if_changed(engine::World& world, engine::Entity entity, std::string_view text);

// The percentage at which a slider's fill ends and its thumb starts.
float slider_percent(float value, float min, float max);

// The UI family's face nearest the weight, at a size in pixels.
ui_toolkit::TextFont kit_font(const UiFonts& fonts, UiFamily family, std::uint16_t weight, float size);
// A node under the parent (none: top level).
engine::Entity spawn_node(Parent p, ui_toolkit::Node node);
// A text child: the kit's usual text node.
engine::Entity spawn_text(Parent p, std::string text, ui_toolkit::TextFont font, ui_toolkit::Color color,
                          float letter_spacing = 0.0f, std::optional<float> line_height = std::nullopt);

}  // namespace client::ui
