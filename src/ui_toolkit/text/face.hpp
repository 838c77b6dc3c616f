#pragma once
// What one loaded face holds; only the text folder sees inside it.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ui_toolkit::text {

struct Face {
    std::vector<std::uint8_t> data;  // FreeType and HarfBuzz read from here
    std::string path;
    std::string family;
    std::uint16_t weight = 400;
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;  // at the face's own units per em
    float units_per_em = 1000.0f;
    float ascender = 0.0f, descender = 0.0f;  // per em unit, descender negative

    ~Face() {
        if (hb) hb_font_destroy(hb);
        if (ft) FT_Done_Face(ft);
    }
};

}  // namespace ui_toolkit::text
