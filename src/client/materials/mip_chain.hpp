#pragma once
// CPU mip chains of square power-of-two RGBA8 textures, filtered in f32 from
// the level above's working values (never from its rounded bytes).
#include <cstddef>
#include <cstdint>
#include <span>

namespace client::materials::prepare {

// How texel bytes map to filtered values: sRGB colour, unit normals, linear data.
enum class LayerArrayKind : std::uint8_t { Albedo = 0, Normal = 1, Arm = 2 };

// Bytes of a full chain of side `size` (a power of two) down to 1x1.
std::size_t mip_chain_length(std::uint32_t size);

// Level count of a full chain: floor(log2 size) + 1.
std::uint32_t mip_level_count(std::uint32_t size);

// Fills `out` (exactly mip_chain_length(size) bytes) with level 0 and every
// smaller level. The shapes are the caller's promise and are asserted.
void build_mip_chain(std::span<const std::uint8_t> level0, std::uint32_t size, LayerArrayKind kind,
                     std::span<std::uint8_t> out);

}  // namespace client::materials::prepare
