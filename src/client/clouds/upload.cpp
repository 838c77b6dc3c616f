/*
 * Turns a CPU-side cloud image into the two things the renderer takes, its texture data and its
 * sampler settings, and makes one-byte images that can go the same way.
 */
#include "client/clouds/upload.hpp"

#include <algorithm>

namespace client::clouds {

renderer::TextureData texture_data_of(CloudImage image) {
    renderer::TextureData data;
    data.desc.kind = image.three_d ? renderer::TextureKind::Tex3D : renderer::TextureKind::Tex2D;
    // Two channels select RG8; any other count is treated as R8.
    data.desc.format = image.channels == 2 ? renderer::PixelFormat::RG8 : renderer::PixelFormat::R8;
    data.desc.width = image.width;
    data.desc.height = image.height;
    data.desc.depth_or_layers = image.depth;
    data.desc.mip_levels = image.mip_levels;
    // Kept for the render world only: the CPU copy goes once the GPU holds it.
    data.render_only = true;
    for (std::uint32_t k = 0; k < image.mip_levels; ++k) {
        const auto level = image.level(k);
        // Each level gets its own copy of the bytes, so the uploads do not depend on image, which
        // ends with this call.
        data.uploads.push_back({k, 0, std::vector<std::uint8_t>(level.begin(), level.end())});
    }
    return data;
}

renderer::SamplerDesc sampler_of(const CloudImage& image) {
    const auto filter = [](FilterMode f) { return f == FilterMode::Nearest ? renderer::Filter::Nearest : renderer::Filter::Linear; };
    renderer::SamplerDesc s;
    s.mag = filter(image.mag);
    s.min = filter(image.min);
    s.mip = filter(image.mip);
    // A single level leaves no chain to sample, so mipmapping stays off.
    s.mipmapped = image.mip_levels > 1;
    s.wrap = image.address_u == AddressMode::Repeat ? renderer::Wrap::Repeat : renderer::Wrap::ClampToEdge;
    s.max_anisotropy = static_cast<float>(image.anisotropy);
    return s;
}

CloudImage byte_image(std::uint8_t value) {
    CloudImage img;
    img.data = {value};
    img.mip = FilterMode::Nearest;
    return img;
}

}  // namespace client::clouds
