#pragma once
// Item thumbnails drawn on the CPU: the isometric cube, the torch with its
// flame, and the colour bleed of transparent texels. Pictures are 8-bit sRGB
// RGBA, rows top first. Every procedure refuses a picture shorter than
// N x N x 4 bytes instead of reading past it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace client::ui {

inline constexpr std::uint32_t THUMB_SIZE = 256;

// Where each of the cube picture's four samples a pixel falls on the faces of
// N x N pictures, with its bilinear taps and its shade: the same for every
// cube of one picture size, so a pass over many cubes works it out once.
class CubeThumbnailLayout {
public:
    explicit CubeThumbnailLayout(std::uint32_t n);
    std::uint32_t size() const { return n_; }

private:
    friend base::Result<std::vector<std::uint8_t>> draw_cube_thumbnail(std::array<std::span<const std::uint8_t>, 3>,
                                                                       const CubeThumbnailLayout&);
    struct Tap {
        std::uint32_t t00, t01, t10, t11;  // byte offsets of the four texels
        float fx, fy, factor;
        std::uint8_t face;
    };
    std::uint32_t n_;
    std::vector<std::uint8_t> taps_per_pixel_;  // 0 to 4, row-major
    std::vector<Tap> taps_;                     // the covered samples, in pixel order
};

// Faces in the order top, left side, right side.
base::Result<std::vector<std::uint8_t>> draw_cube_thumbnail(std::array<std::span<const std::uint8_t>, 3> faces,
                                                            const CubeThumbnailLayout& layout);
base::Result<std::vector<std::uint8_t>> draw_cube_thumbnail(std::array<std::span<const std::uint8_t>, 3> faces,
                                                            std::uint32_t n);
base::Result<std::vector<std::uint8_t>> draw_torch_thumbnail(std::span<const std::uint8_t> stick, std::uint32_t n);
base::Status bleed_transparent_texels(std::span<std::uint8_t> picture, std::uint32_t n);
std::array<std::uint8_t, 4> sample_texel_nearest(std::span<const std::uint8_t> picture, std::uint32_t width,
                                                 std::uint32_t height, float u, float v);

}  // namespace client::ui
