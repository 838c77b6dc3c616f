#pragma once
// Cloud images as texture assets of the renderer's stores.
#include "client/clouds/filter.hpp"
#include "renderer/assets.hpp"

namespace client::clouds {

// One upload per mip level (the whole volume of a level for a 3-D image); R8 or RG8.
renderer::TextureData texture_data_of(CloudImage image);
// The image's sampler as the renderer binds it (one address mode: the u axis's).
renderer::SamplerDesc sampler_of(const CloudImage& image);
// A 1 x 1 one-byte image.
CloudImage byte_image(std::uint8_t value);

}  // namespace client::clouds
