/*
 * Works out how many bytes a texture level takes in each pixel format, by blocks for the
 * compressed formats and by pixels for the others.
 */
#include "renderer/resources.hpp"

namespace renderer {

std::uint32_t bytes_per_pixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgba8:
        case PixelFormat::Srgba8:
        case PixelFormat::R32F:
        case PixelFormat::Depth32F:
        case PixelFormat::Depth24Stencil8: return 4;
        case PixelFormat::R32UI:
        case PixelFormat::RG16F: return 4;
        case PixelFormat::R16F:
        case PixelFormat::R16UI:
        case PixelFormat::RG8: return 2;
        case PixelFormat::R8: return 1;
        case PixelFormat::Rgba16F: return 8;
        case PixelFormat::Bc7Unorm:
        case PixelFormat::Bc7Srgb: return 1;  // a 16-byte block covers 16 texels
    }
    // Reached only by a value outside the enumerators, as each listed format returns above.
    return 4;
}

bool compressed_format(PixelFormat format) {
    return format == PixelFormat::Bc7Unorm || format == PixelFormat::Bc7Srgb;
}

// Partial blocks round up: a 5x5 level in Bc7Unorm takes 2x2 blocks, 64 bytes, while in Rgba8 it
// takes 5 * 5 * 4 = 100. The products are formed in std::size_t.
std::size_t level_bytes(PixelFormat format, std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    if (compressed_format(format)) return std::size_t{(w + 3) / 4} * ((h + 3) / 4) * d * 16;
    return std::size_t{w} * h * d * bytes_per_pixel(format);
}

bool image_format(PixelFormat format) {
    switch (format) {
        case PixelFormat::Srgba8:
        case PixelFormat::Depth32F:
        case PixelFormat::Depth24Stencil8: return false;
        default: return true;
    }
}

}  // namespace renderer
