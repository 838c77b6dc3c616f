#pragma once
// Text on a UI node, and the text stack's shared state as a world resource.
#include <memory>
#include <string>

#include "ui_toolkit/style/color.hpp"
#include "ui_toolkit/text/font_collection.hpp"
#include "ui_toolkit/text/glyph_atlas.hpp"
#include "ui_toolkit/text/text_layout.hpp"

namespace ui_toolkit {

struct Text {
    std::string text;
};

struct FontSize {
    enum class Unit : std::uint8_t { Px, Rem };
    Unit unit = Unit::Px;
    float value = 16.0f;
    static constexpr FontSize px(float v) { return {Unit::Px, v}; }
    float pixels() const { return unit == Unit::Px ? value : value * 16.0f; }
    friend bool operator==(const FontSize&, const FontSize&) = default;
};

struct TextFont {
    text::FontSelector font;
    FontSize size;
    std::uint16_t weight = 400;
};

struct TextColor {
    Color color = Color::white();
};

struct LetterSpacing {
    float px = 0.0f;
};

struct TextLineHeight {
    text::LineHeight value;
};

// A word of the node's text wider than its box is cut between characters to stay inside it.
struct BreakLongWords {};

// The laid-out text of a node, logical pixels (the layout writes it).
struct TextLayoutInfo {
    text::TextLayout layout;
    glm::vec2 size{0.0f};
};

// The font collection, the shaped-run cache and the glyph atlas.
struct TextContext {
    std::unique_ptr<text::FontCollection> fonts = std::make_unique<text::FontCollection>();
    std::unique_ptr<text::RunCache> runs = std::make_unique<text::RunCache>();
    std::unique_ptr<text::GlyphAtlas> atlas = std::make_unique<text::GlyphAtlas>();
};

}  // namespace ui_toolkit
