/*
 * Sets captions in capitals, writes counts with a separator between groups of three digits, and
 * counts the glyphs a font family lacks for a text. A caption is first scanned for letters of
 * joining scripts, and the answer decides its letter spacing. The functions keep no state between
 * calls.
 */
#include "client/ui/text_utils.hpp"

#include <fmt/format.h>

namespace client::ui {
namespace {

bool joins(char32_t cp) {
    return (cp >= 0x0600 && cp <= 0x06FF) || (cp >= 0x0750 && cp <= 0x077F) || (cp >= 0x08A0 && cp <= 0x08FF) ||
           (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x0900 && cp <= 0x0DFF) ||
           (cp >= 0xA8E0 && cp <= 0xA8FF);
}

bool has_joining_letter(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is read as one byte, so the loop below stays
        // inside it; a single byte is at most 0xFF and cannot count as joining.
        if (i + n > s.size()) n = 1;
        char32_t cp = n == 1 ? b0 : (b0 & (0x7Fu >> n));
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        if (joins(cp)) return true;
        i += n;
    }
    return false;
}

}  // namespace

CaptionSpan caps_text(const UiFonts& fonts, std::string_view text, std::int8_t size, std::uint16_t weight) {
    const float px = float(size);
    const bool spaced = !has_joining_letter(text);
    return {ui_toolkit::text::to_upper(text),
            {ui_toolkit::text::FontSelector::of_face(ui_font(fonts, UiFamily::Caps, weight)), ui_toolkit::FontSize::px(px),
             weight},
            {spaced ? 0.04f * px : 0.0f}};
}

void format_grouped_number(std::string& sink, std::uint64_t n, std::string_view separator) {
    if (n < 1000) {
        sink += std::to_string(n);
        return;
    }
    // The higher groups go out first: 1234567 with a comma appends 1, then 234, then 567. Padding
    // to three digits keeps 1005 from reading 1,5.
    format_grouped_number(sink, n / 1000, separator);
    sink += separator;
    sink += fmt::format("{:03}", n % 1000);
}

std::uint32_t count_missing_glyphs(const ui_toolkit::text::FontCollection& fonts, ui_toolkit::text::RunCache* cache,
                                   std::string_view family, std::uint16_t weight, std::string_view text) {
    if (text.empty()) return 0;
    ui_toolkit::text::TextSpan span{std::string(text),
                                    {ui_toolkit::text::FontSelector::of_family(std::string(family)), 18.0f, weight, 0.0f}};
    return ui_toolkit::text::layout_text(fonts, cache, std::span(&span, 1), {}, std::nullopt).missing;
}

}  // namespace client::ui
