// Font files come from the asset folder: parse whatever bytes arrive, then
// lay a mixed-script line out in them and rasterise its glyphs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui_toolkit/text/font_collection.hpp"
#include "ui_toolkit/text/glyph_atlas.hpp"
#include "ui_toolkit/text/text_layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    ui_toolkit::text::FontCollection fonts;
    auto id = fonts.add_font(std::vector<std::uint8_t>(data, data + size), "fuzz.ttf", std::string("Fuzz"));
    if (!id) return 0;
    fonts.set_fallbacks("Latn", {*fonts.family("Fuzz")});
    ui_toolkit::text::TextSpan span{"Ab \u0645\u0631 \u65E5 1\n2", {ui_toolkit::text::FontSelector::of_family("Fuzz"), 14.0f, 400, 0.0f}};
    const auto layout = ui_toolkit::text::layout_text(fonts, nullptr, std::span(&span, 1), {}, 40.0f);
    ui_toolkit::text::GlyphAtlas atlas;
    for (const auto& g : layout.glyphs) (void)atlas.get(fonts, g.font, g.glyph, g.size);
    return 0;
}
