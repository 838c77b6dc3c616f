#pragma once
// Rasterised glyphs packed into pages of coverage (white RGB, coverage in
// alpha). The atlas counts the bytes of its pages and can be cleared whole;
// the UI pass uploads a page again when its version moves.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "ui_toolkit/text/font_collection.hpp"

namespace ui_toolkit::text {

struct AtlasGlyph {
    std::uint32_t page = 0;
    glm::vec2 uv_min{0.0f}, uv_max{0.0f};
    glm::vec2 offset{0.0f};  // top-left of the bitmap from the pen position, pixels
    glm::vec2 size{0.0f};    // pixels; zero for a blank glyph
};

class GlyphAtlas {
public:
    static constexpr std::uint32_t PAGE_SIZE = 1024;

    // Rasterises on first use; none when FreeType cannot load the glyph.
    std::optional<AtlasGlyph> get(const FontCollection& fonts, FontId font, std::uint32_t glyph, float size);

    struct Page {
        std::vector<std::uint8_t> rgba;  // PAGE_SIZE squared, four bytes each
        std::uint64_t version = 1;
        std::uint32_t shelf_y = 0, shelf_h = 0, cursor_x = 0;
    };
    const std::vector<Page>& pages() const { return pages_; }
    std::size_t bytes() const { return pages_.size() * std::size_t{PAGE_SIZE} * PAGE_SIZE * 4; }
    void clear();
    // Bumped whenever a page is added or the atlas is cleared.
    std::uint64_t generation() const { return generation_; }

private:
    std::unordered_map<std::uint64_t, std::optional<AtlasGlyph>> glyphs_;
    std::vector<Page> pages_;
    std::uint64_t generation_ = 1;
};

}  // namespace ui_toolkit::text
