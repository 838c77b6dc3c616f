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

// Faces in the order top, left side, right side.
base::Result<std::vector<std::uint8_t>> draw_cube_thumbnail(std::array<std::span<const std::uint8_t>, 3> faces,
                                                            std::uint32_t n);
base::Result<std::vector<std::uint8_t>> draw_torch_thumbnail(std::span<const std::uint8_t> stick, std::uint32_t n);
base::Status bleed_transparent_texels(std::span<std::uint8_t> picture, std::uint32_t n);
std::array<std::uint8_t, 4> sample_texel_nearest(std::span<const std::uint8_t> picture, std::uint32_t width,
                                                 std::uint32_t height, float u, float v);

}  // namespace client::ui
