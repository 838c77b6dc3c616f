#pragma once
// Captions in capitals, grouped counts, and the missing-glyph count.
#include <cstdint>
#include <string>
#include <string_view>

#include "client/ui/fonts.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::ui {

struct CaptionSpan {
    std::string text;
    ui_toolkit::TextFont font;
    ui_toolkit::LetterSpacing spacing;
};

// Upper-cased in the Caps family; letter spacing 0.04 x size unless the text
// holds a letter of a joining script (Arabic, the Indic blocks).
CaptionSpan caps_text(const UiFonts& fonts, std::string_view text, std::int8_t size, std::uint16_t weight);

void format_grouped_number(std::string& sink, std::uint64_t n, std::string_view separator);

// Glyphs that neither the family nor any fallback has, laid out at 18 px.
std::uint32_t count_missing_glyphs(const ui_toolkit::text::FontCollection& fonts, ui_toolkit::text::RunCache* cache,
                                   std::string_view family, std::uint16_t weight, std::string_view text);

}  // namespace client::ui
