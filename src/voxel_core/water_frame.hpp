#pragma once
// The generated-water frame sent beside a chunk: its planes and lists, packed as a blob.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/codec_error.hpp"

namespace voxel_core {

using WaterPlane = std::array<std::uint8_t, CHUNK_COLUMNS>;

// Presence bits of the frame's second byte.
inline constexpr std::uint8_t WATER_HAS_PLANE1 = 0x01;
inline constexpr std::uint8_t WATER_HAS_PLANE2 = 0x02;
inline constexpr std::uint8_t WATER_HAS_LIST_A = 0x04;
inline constexpr std::uint8_t WATER_HAS_PLANE3 = 0x08;
inline constexpr std::uint8_t WATER_HAS_PLANE4 = 0x10;

// The largest frame receivers accept, before compression.
inline constexpr std::size_t WATER_FRAME_MAX_BYTES = 8993;

// No water in this column of the chunk.
inline constexpr std::uint8_t WATER_NO_BASE = 32;

struct WaterListAItem {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::int16_t c = 0;
};

struct WaterListBItem {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::int16_t c = 0;
    std::uint8_t d = 0;  // a height 0..31 inside the chunk, or 255
};

// The parts of a chunk's generated-water record that travel in the frame. Per column
// (x + z*32): base is the lowest water height (32: none); plane 1 the highest.
struct WaterFrameSource {
    WaterPlane base{};
    std::optional<WaterPlane> plane1;
    std::optional<WaterPlane> plane2;
    std::vector<WaterListAItem> list_a;
    std::optional<WaterPlane> plane_a;  // used only with a non-empty list A
    std::optional<WaterPlane> plane3;
    std::optional<WaterPlane> plane4;   // held only together with plane 3
    std::vector<WaterListBItem> list_b; // sent only with plane 3
};

// The frame bytes before compression.
std::vector<std::uint8_t> encode_generated_water_frame_bytes(const WaterFrameSource& source);

// The frame as a blob (u32 length, one LZ4 block). Never fails.
std::vector<std::uint8_t> encode_generated_water_frame(const WaterFrameSource& source);

// A received frame blob, checked section by section as receivers read it.
CodecResult<WaterFrameSource> decode_generated_water_frame(std::span<const std::uint8_t> blob);

// The top water height of a column without plane 1: sea level 62 in the chunk's own heights, capped at 31.
constexpr std::int32_t generated_water_default_top(std::int32_t chunk_y) {
    const std::int32_t top = 62 - 32 * chunk_y;
    return top < 31 ? top : 31;
}

}  // namespace voxel_core
