#pragma once
// The fluid cell store of one chunk, as the chunk codecs read and drain it.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "voxel_core/mode2.hpp"

namespace voxel_core::fluid {

// Border bits: the faces of the chunk a changed cell lies on.
inline constexpr std::uint8_t FACE_BIT_X_MAX = 1u << 0;
inline constexpr std::uint8_t FACE_BIT_X_MIN = 1u << 1;
inline constexpr std::uint8_t FACE_BIT_Y_MAX = 1u << 2;
inline constexpr std::uint8_t FACE_BIT_Y_MIN = 1u << 3;
inline constexpr std::uint8_t FACE_BIT_Z_MAX = 1u << 4;
inline constexpr std::uint8_t FACE_BIT_Z_MIN = 1u << 5;

// Exactly one of `dense` (32768 values) and `compact` holds the values.
struct FluidCells {
    std::vector<std::uint16_t> dense;
    std::shared_ptr<const Mode2Payload> compact;
    // Empty, or 1024 words: bit x of word z + y*32 holds the cell.
    std::vector<std::uint32_t> hold;
    // Reset to 0 by every write.
    std::array<std::uint32_t, 2> status{};
    // Per height, bit z: rows written since the owner last looked.
    std::array<std::uint32_t, 32> changed_rows{};
    std::uint8_t touched_faces = 0;

    bool is_compact() const { return compact != nullptr; }
    std::uint16_t at(std::uint32_t cell) const { return compact ? mode2_block_at(*compact, cell) : dense[cell]; }
    bool held(std::uint32_t cell) const { return !hold.empty() && ((hold[cell >> 5] >> (cell & 31u)) & 1u) != 0; }
};

// The face bits of a local position.
constexpr std::uint8_t face_bits_of(LocalPos p) {
    std::uint8_t bits = 0;
    if (p.x == 31) bits |= FACE_BIT_X_MAX;
    if (p.x == 0) bits |= FACE_BIT_X_MIN;
    if (p.y == 31) bits |= FACE_BIT_Y_MAX;
    if (p.y == 0) bits |= FACE_BIT_Y_MIN;
    if (p.z == 31) bits |= FACE_BIT_Z_MAX;
    if (p.z == 0) bits |= FACE_BIT_Z_MIN;
    return bits;
}

}  // namespace voxel_core::fluid
