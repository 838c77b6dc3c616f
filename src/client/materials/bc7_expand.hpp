#pragma once
// The baked arrays' BC7 blocks as plain RGBA8 texels. A CPU rasteriser decodes a compressed block
// afresh for every texel it filters, which costs it most of a frame of terrain; the same texels
// uncompressed sample at its ordinary speed, for four times the memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "client/materials/select.hpp"

namespace client::materials {

// 16 texels of a 4x4 block, RGBA8, row-major; none for a mode other than 5 and 6, the only ones
// the bake writes.
std::optional<std::array<std::uint8_t, 64>> decode_bc7_block(const std::uint8_t* block);

// Turns a BC7 array (layer-major chains, level 0 first) into the RGBA8 array of the same texels
// under the matching format name; false, leaving the array as it was, when it is not BC7 or
// holds a block of another mode.
bool expand_bc7_array(ArrayTexels& array, std::size_t workers);

}  // namespace client::materials
