#pragma once
// The style components of a UI node. A node is an engine entity with a Node;
// the layout reads these and writes ComputedNode and UiGlobalTransform.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/entity.hpp"
#include "ui_toolkit/style/color.hpp"

namespace ui_toolkit {

struct Val {
    enum class Kind : std::uint8_t { Auto, Px, Percent };
    Kind kind = Kind::Auto;
    float value = 0.0f;

    static constexpr Val automatic() { return {}; }
    static constexpr Val px(float v) { return {Kind::Px, v}; }
    static constexpr Val percent(float v) { return {Kind::Percent, v}; }
    bool is_auto() const { return kind == Kind::Auto; }
    // Auto and an unknown base give none.
    std::optional<float> resolve(std::optional<float> base) const {
        if (kind == Kind::Px) return value;
        if (kind == Kind::Percent && base) return *base * value / 100.0f;
        return std::nullopt;
    }
    friend bool operator==(const Val&, const Val&) = default;
};

struct UiRect {
    Val left = Val::px(0.0f), right = Val::px(0.0f), top = Val::px(0.0f), bottom = Val::px(0.0f);
    static constexpr UiRect all(Val v) { return {v, v, v, v}; }
    static constexpr UiRect axes(Val horizontal, Val vertical) { return {horizontal, horizontal, vertical, vertical}; }
    friend bool operator==(const UiRect&, const UiRect&) = default;
};

enum class Display : std::uint8_t { Flex, Grid, None };
enum class PositionType : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class JustifyContent : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : std::uint8_t { Stretch, Start, End, Center, Baseline };
enum class AlignSelf : std::uint8_t { Auto, Stretch, Start, End, Center, Baseline };
enum class Overflow : std::uint8_t { Visible, Clip };

// A column track of the grid subset: auto, fixed pixels, or minmax(0, n fr).
struct GridTrack {
    enum class Kind : std::uint8_t { Auto, Px, Fr };
    Kind kind = Kind::Auto;
    float value = 0.0f;
    static constexpr GridTrack automatic() { return {}; }
    static constexpr GridTrack px(float v) { return {Kind::Px, v}; }
    static constexpr GridTrack fr(float v) { return {Kind::Fr, v}; }
    friend bool operator==(const GridTrack&, const GridTrack&) = default;
};

struct Node {
    Display display = Display::Flex;
    PositionType position_type = PositionType::Relative;
    Val left, right, top, bottom;
    Val width, height, min_width, min_height, max_width, max_height;
    UiRect margin, padding, border;
    FlexDirection flex_direction = FlexDirection::Row;
    JustifyContent justify_content = JustifyContent::Start;
    AlignItems align_items = AlignItems::Stretch;
    AlignSelf align_self = AlignSelf::Auto;
    float flex_grow = 0.0f;
    float flex_shrink = 1.0f;
    Val flex_basis;
    Val row_gap = Val::px(0.0f), column_gap = Val::px(0.0f);
    Overflow overflow = Overflow::Visible;
    // Width over height; 0 for none. A node with one side given (by its own length or its
    // parent's stretch) and the other automatic takes the other from it.
    float aspect_ratio = 0.0f;
    std::vector<GridTrack> grid_template_columns;
    friend bool operator==(const Node&, const Node&) = default;
};

struct BorderRadius {
    float top_left = 0.0f, top_right = 0.0f, bottom_right = 0.0f, bottom_left = 0.0f;
    static constexpr BorderRadius all(float r) { return {r, r, r, r}; }
    friend bool operator==(const BorderRadius&, const BorderRadius&) = default;
};

struct BackgroundColor {
    Color color = Color::transparent();
};

struct BorderColor {
    Color left = Color::transparent(), right = Color::transparent(), top = Color::transparent(),
          bottom = Color::transparent();
    static constexpr BorderColor all(Color c) { return {c, c, c, c}; }
};

struct Outline {
    float width = 0.0f;
    float offset = 0.0f;
    Color color = Color::transparent();
};

struct ColorStop {
    Color color;
    float position = 0.0f;  // 0..1 along the gradient
};

// Gradients painted over the background: linear ones, angle in degrees (0 = upwards), and
// circular ones about a centre given in percent of the node (anchored at its top-left corner),
// their stops at fractions of the radius (logical pixels); past the last stop its colour
// stays. Colours between stops are mixed evenly (the midpoint hint at 0.5).
struct BackgroundGradient {
    struct Linear {
        float angle = 180.0f;
        std::vector<ColorStop> stops;
    };
    struct Radial {
        glm::vec2 centre{50.0f, 50.0f};  // percent of the node's width and height
        float radius = 0.0f;
        std::vector<ColorStop> stops;
    };
    std::vector<Linear> gradients;
    std::vector<Radial> radials;  // drawn over the linear ones, in order
};

// A picture drawn over the node's box, multiplied by the tint. The image is an
// index into the UiImages resource.
struct ImageNode {
    std::uint32_t image = 0;
    Color color = Color::white();
};

// Stacking among siblings, and a global stacking index that lifts a whole tree.
struct ZIndex {
    std::int32_t value = 0;
};
struct GlobalZIndex {
    std::int32_t value = 0;
};

enum class Visibility : std::uint8_t { Inherited, Hidden, Visible };
struct VisibilityC {
    Visibility value = Visibility::Inherited;
};
struct InheritedVisibility {
    bool visible = true;
};

// Moves drawing and picking of the node and its subtree; never layout.
struct UiTransform {
    glm::vec2 translation{0.0f};  // logical pixels
    glm::vec2 scale{1.0f};
    // Radians, clockwise on screen, about the node's centre; it turns the node's own box only
    // (its children, texts and clip keep their axes).
    float rotation = 0.0f;
    friend bool operator==(const UiTransform&, const UiTransform&) = default;
};

// The node's centre in physical pixels and its accumulated scale.
struct UiGlobalTransform {
    glm::vec2 translation{0.0f};
    glm::vec2 scale{1.0f};
    float rotation = 0.0f;  // the node's own turn
    friend bool operator==(const UiGlobalTransform&, const UiGlobalTransform&) = default;
};

// A node whose children scroll: they are placed moved up and left by `offset` (logical pixels),
// held between 0 and how far they overflow the node (ComputedNode::scroll_max). Pair it with
// Overflow::Clip so what is scrolled out is not drawn.
struct ScrollPosition {
    glm::vec2 offset{0.0f};
    friend bool operator==(const ScrollPosition&, const ScrollPosition&) = default;
};

struct Insets {
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    friend bool operator==(const Insets&, const Insets&) = default;
};

// What the layout found, in physical pixels.
struct ComputedNode {
    glm::vec2 size{0.0f};
    glm::vec2 content_size{0.0f};
    Insets border;
    Insets padding;
    glm::vec2 scrollbar_size{0.0f};
    glm::vec2 scroll_max{0.0f};  // how far a scrolling node's content overflows it, logical pixels
    float inverse_scale_factor = 1.0f;
    BorderRadius border_radius;
    float outline_width = 0.0f;
    float outline_offset = 0.0f;
    std::uint32_t stack_index = 0;  // drawing order over every UI tree
    // False when the node or an ancestor has display none: its box is stale or empty, so
    // nothing of it is drawn or picked.
    bool in_layout = true;
    friend bool operator==(const ComputedNode&, const ComputedNode&) = default;
};

// The visible area of a clipped node's descendants, physical pixels.
struct CalculatedClip {
    glm::vec2 min{0.0f};
    glm::vec2 max{0.0f};
};

// The UI scale factor: logical pixels times this are physical pixels.
struct UiScale {
    float factor = 1.0f;
};

// The size of the UI's target in physical pixels.
struct UiViewport {
    glm::vec2 size{1280.0f, 720.0f};
};

}  // namespace ui_toolkit

namespace ui_toolkit {
// Draws the tree on this camera's target; without it, on every UI camera.
struct UiTargetCamera {
    engine::Entity camera;
};
}  // namespace ui_toolkit
