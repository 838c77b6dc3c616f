#pragma once
// A world's picture: the window as the player left it, cut to 16:9 about its centre, scaled
// to 384 x 216 and stored as `thumb.jpg` (baseline JFIF 1.02, 4:4:4, quality 85).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "renderer/image/png.hpp"

namespace client::singleplayer {

inline constexpr std::uint32_t THUMB_W = 384;
inline constexpr std::uint32_t THUMB_H = 216;

// The centred 16:9 crop scaled with a triangle filter to 384 x 216 (RGBA, alpha 255).
base::Result<renderer::image::Rgba8Image> thumbnail_pixels(const renderer::image::Rgba8Image& image);
base::Result<std::vector<std::uint8_t>> encode_thumbnail(const renderer::image::Rgba8Image& image);
// Through the atomic write with its flush.
base::Status write_world_thumbnail(const std::filesystem::path& folder, const renderer::image::Rgba8Image& image);

}  // namespace client::singleplayer
