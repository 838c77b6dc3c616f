#pragma once
// One 2-D array texture of layer chains from per-layer level-0 images.
#include <cstdint>
#include <vector>

#include "client/materials/layer_sources.hpp"
#include "client/materials/mip_chain.hpp"

namespace client::materials::prepare {

enum class ArrayFormat : std::uint8_t { Rgba8UnormSrgb, Rgba8Unorm };

// Layer-major: layer l's chain starts at l * chain(size), level 0 first.
struct LayerArray {
    ArrayFormat format = ArrayFormat::Rgba8Unorm;
    std::uint32_t size = 0;
    std::uint32_t layers = 0;
    std::uint32_t mip_levels = 0;
    std::vector<std::uint8_t> data;

    std::size_t chain_bytes() const { return mip_chain_length(size); }
};

// Byte-identical layers are filtered once and copied. The layers are consumed.
LayerArray build_layer_array(std::vector<Texels> layers, LayerArrayKind kind, ArrayFormat format, std::size_t workers);

const char* format_name(ArrayFormat format);

}  // namespace client::materials::prepare
