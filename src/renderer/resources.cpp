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
        case PixelFormat::R16F: return 2;
        case PixelFormat::Rgba16F: return 8;
    }
    return 4;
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
