#pragma once
// Full mip chains for images that come with one level, averaged the way each
// kind of image needs: colour through linear light, normals as directions,
// data as plain numbers.
#include <cstdint>

#include "renderer/loader/gltf.hpp"

namespace renderer::loader {

enum class MipRole : std::uint8_t { Colour = 0, Normal = 1, Data = 2 };

// Replaces a square power-of-two single-level RGBA8 image of width × height × 4 bytes with its
// whole chain down to 1 × 1 and samples it linearly between levels with anisotropy 16; any other
// image is refused (false) and left as it was. A sampler it had keeps its addressing; without one
// it gets clamp-to-edge.
bool add_mip_chain(ImageData& image, MipRole role);

// A linear value's 8-bit sRGB code (the standard curve, then rounded and clamped to 0..255), as the
// formula gives it bit for bit, mostly from a table.
std::uint8_t linear_to_srgb_byte(float linear);

}  // namespace renderer::loader
