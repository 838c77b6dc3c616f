#pragma once
// Small synthetic RGBA8 pictures for the tests of image checks: a filled picture and a pixel set.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace client_test {

// A w x h picture of one opaque colour, rows top first, four bytes a pixel.
inline std::vector<std::uint8_t> filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                        std::uint8_t b) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        out[i] = r;
        out[i + 1] = g;
        out[i + 2] = b;
    }
    return out;
}

// Sets the colour of pixel (x, y) of a picture w pixels wide; alpha is left as it is.
inline void set_pixel(std::vector<std::uint8_t>& img, std::uint32_t w, std::uint32_t x, std::uint32_t y, std::uint8_t r,
                      std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = img.data() + (std::size_t{y} * w + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

}  // namespace client_test
