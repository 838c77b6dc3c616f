#pragma once
// The client's decoders of streamed fluid frames: levels (one per cell) and currents (one per
// column), full or delta. A frame is checked whole before the first byte of the buffer changes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace voxel_core {

inline constexpr std::uint32_t LEVEL_FRAME_FULL_BYTES = 20480;
inline constexpr std::uint32_t LEVEL_FRAME_DELTA_MAX = 24704;
inline constexpr std::uint32_t CURRENT_FRAME_FULL_BYTES = 1024;
inline constexpr std::uint32_t CURRENT_FRAME_DELTA_MAX = 1152;
inline constexpr std::uint32_t FRAME_MAP_BYTES = 128;
inline constexpr std::uint8_t MAX_FLUID_LEVEL = 16;

enum class FluidWireErrorKind : std::uint8_t { TooLarge, Lz4, Length };

struct FluidWireError {
    FluidWireErrorKind kind = FluidWireErrorKind::Length;
    std::uint32_t stated = 0;  // TooLarge only
    friend bool operator==(const FluidWireError&, const FluidWireError&) = default;
};

// "TooLarge(20481)", "Lz4", "Length".
std::string fluid_wire_error_debug(const FluidWireError& error);

using FluidWireStatus = std::optional<FluidWireError>;

// The levels of one delta row record: ceil(n/2) bytes of low nibbles, ceil(n/8) bytes of bit 4;
// every level at most 16 and the unused halves and bits zero.
bool packed_levels_read(std::span<const std::uint8_t> bytes, std::uint32_t present);

// None on success; the 32768-byte buffer is written only then.
FluidWireStatus fluid_levels_unpack(std::span<const std::uint8_t> payload, bool full,
                                    std::span<std::uint8_t, 32768> levels);
// None on success; the 1024-byte buffer is written only then.
FluidWireStatus fluid_current_decode(std::span<const std::uint8_t> payload, bool full,
                                     std::span<std::uint8_t, 1024> currents);

}  // namespace voxel_core
