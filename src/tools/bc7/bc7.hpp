#pragma once
// BC7 blocks: a deterministic encoder of modes 6 (opaque or uniform alpha) and
// 5 (alpha that varies), and a CPU decoder of those two modes to check it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tools::bc7 {

inline constexpr std::size_t BLOCK_BYTES = 16;

// 16 texels of a 4x4 block, RGBA8, row-major.
using Texels = std::array<std::uint8_t, 64>;
using Block = std::array<std::uint8_t, BLOCK_BYTES>;

Block encode_block(const Texels& texels);

// Decodes modes 5 and 6; any other mode gives zeros, as a reserved mode does.
Texels decode_block(const Block& block);

// Mode of an encoded block: the number of low zero bits of its first byte
// (8 for a reserved all-zero first byte).
int block_mode(const Block& block);

// Encodes one RGBA8 image of side x side texels; a side below 4 still takes
// one block, its missing texels copied from the nearest edge.
std::vector<std::uint8_t> encode_image(std::span<const std::uint8_t> rgba, std::uint32_t side);

// Bytes of one encoded level of that side.
std::size_t level_bytes(std::uint32_t side);

// Encodes a full mip chain (levels back to back, as the mip builder lays
// them out) into BC7 levels back to back.
std::vector<std::uint8_t> encode_chain(std::span<const std::uint8_t> chain, std::uint32_t size);

}  // namespace tools::bc7
