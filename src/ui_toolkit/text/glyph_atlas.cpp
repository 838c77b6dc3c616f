/*
 * Draws glyphs with FreeType the first time they are asked for and packs them into square RGBA
 * pages, left to right on shelves stacked downwards. get() looks in the map first, then renders,
 * copies the coverage into the last page and remembers the outcome, failures included. Earlier
 * pages are not filled further.
 */
#include "ui_toolkit/text/glyph_atlas.hpp"

#include <algorithm>
#include <cmath>

#include "ui_toolkit/text/face.hpp"

namespace ui_toolkit::text {

void GlyphAtlas::clear() {
    glyphs_.clear();
    pages_.clear();
    // Page numbers and UVs handed out earlier no longer hold; the new generation tells their
    // holders.
    ++generation_;
}

std::optional<AtlasGlyph> GlyphAtlas::get(const FontCollection& fonts, FontId font, std::uint32_t glyph, float size) {
    // Sizes in quarter pixels: near sizes share bitmaps.
    const auto quarter = static_cast<std::uint64_t>(std::lround(std::clamp(size, 1.0f, 1000.0f) * 4.0f));
    // The size takes the low 12 bits (at most 1000 * 4 = 4000, below 4096), the glyph the next 32
    // and the font the rest.
    const std::uint64_t key = (std::uint64_t{font.index} << 44) | (std::uint64_t{glyph} << 12) | quarter;
    if (const auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    std::optional<AtlasGlyph> out;
    const Face* face = fonts.face(font);
    if (face) {
        FT_Face ft = face->ft;
        // At 72 dpi a point is a pixel, and sizes are in 64ths, so a quarter pixel is 16: size
        // 13.1 rounds to 52 quarters, 832 units, 13 pixels.
        if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(quarter * 16), 72, 72) == 0 &&
            FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = ft->glyph->bitmap;
            AtlasGlyph g;
            g.offset = {float(ft->glyph->bitmap_left), -float(ft->glyph->bitmap_top)};
            const std::uint32_t w = bm.width, h = bm.rows;
            // The size bound means a glyph admitted here fits on a fresh page, so one new page is
            // enough.
            if (w > 0 && h > 0 && w + 2 < PAGE_SIZE && h + 2 < PAGE_SIZE && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                if (pages_.empty()) {
                    pages_.push_back({std::vector<std::uint8_t>(std::size_t{PAGE_SIZE} * PAGE_SIZE * 4, 0)});
                    ++generation_;
                }
                Page* page = &pages_.back();
                // Starts a new shelf below the tallest glyph of this one when the row is full.
                if (page->cursor_x + w + 1 > PAGE_SIZE) {
                    page->shelf_y += page->shelf_h + 1;
                    page->shelf_h = 0;
                    page->cursor_x = 0;
                }
                if (page->shelf_y + h + 1 > PAGE_SIZE) {
                    pages_.push_back({std::vector<std::uint8_t>(std::size_t{PAGE_SIZE} * PAGE_SIZE * 4, 0)});
                    ++generation_;
                    page = &pages_.back();
                }
                // The extra pixel keeps neighbours apart when the texture is filtered: a 10 wide
                // glyph at x 1 moves the cursor to 11, and the next starts at 12.
                const std::uint32_t x0 = page->cursor_x + 1, y0 = page->shelf_y + 1;
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        std::uint8_t* p = page->rgba.data() + ((std::size_t{y0} + y) * PAGE_SIZE + x0 + x) * 4;
                        p[0] = p[1] = p[2] = 255;
                        p[3] = bm.buffer[static_cast<std::ptrdiff_t>(y) * bm.pitch + x];
                    }
                page->cursor_x = x0 + w;
                page->shelf_h = std::max(page->shelf_h, h + 1);
                ++page->version;
                g.page = static_cast<std::uint32_t>(pages_.size() - 1);
                g.uv_min = glm::vec2(float(x0), float(y0)) / float(PAGE_SIZE);
                g.uv_max = glm::vec2(float(x0 + w), float(y0 + h)) / float(PAGE_SIZE);
                g.size = {float(w), float(h)};
            }
            out = g;
        }
    }
    // An empty result is stored too, so a glyph that failed is not tried again until clear().
    glyphs_.emplace(key, out);
    return out;
}

}  // namespace ui_toolkit::text
