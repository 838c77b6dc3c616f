#pragma once
// Raw far-terrain tiles, their packed form and the optimal-parse LZ4 block encoder.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace voxel_core::lod {

inline constexpr std::size_t LOD_LAYER_BYTES = 1024;
inline constexpr std::size_t LOD_RAW_TWO_LAYERS = 1 + 2 * LOD_LAYER_BYTES;    // 2049
inline constexpr std::size_t LOD_RAW_THREE_LAYERS = 1 + 3 * LOD_LAYER_BYTES;  // 3073
inline constexpr std::uint8_t LOD_KIND_TWO_LAYERS = 1;
inline constexpr std::uint8_t LOD_KIND_THREE_LAYERS = 2;
inline constexpr std::uint8_t LOD_NO_SURFACE = 255;
inline constexpr std::uint8_t LOD_MIN_LEVEL = 1;
inline constexpr std::uint8_t LOD_MAX_LEVEL = 4;

// One LZ4 block of `input` (at most 3073 bytes) by optimal parse, appended to `out`.
void lz4_optimal_compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

// u32 raw size, then the LZ4 block. `layers01` holds layers 0 and 1 (2048 bytes); a water
// layer that is all zero is left out (kind 1).
std::vector<std::uint8_t> pack_lod_tile(std::span<const std::uint8_t> layers01,
                                        std::optional<std::span<const std::uint8_t>> water);

// Codes as the client reports them: 0 Level, 1 Length, 2 Lz4, 3 Format, 4 Block.
enum class LodTileErrorKind : std::uint8_t { Level, Length, Lz4, Format, Block };

struct LodTileError {
    LodTileErrorKind kind = LodTileErrorKind::Length;
    std::uint8_t detail = 0;  // the level, format or offending block byte
    friend bool operator==(const LodTileError&, const LodTileError&) = default;
};

// "Level(7)", "Length", "Lz4", "Format(3)", "Block(200)".
std::string lod_tile_error_debug(const LodTileError& error);

// The raw tile (kind byte first), checked in this order: level 1..4, a u32 size of 2049 or
// 3073, the LZ4 block, the kind byte matching the size, the surface plane's block ids.
std::expected<std::vector<std::uint8_t>, LodTileError> unpack_lod_tile(std::uint8_t level,
                                                                       std::span<const std::uint8_t> packed);

// A decoded tile: two 1024-byte planes and, for the larger kind, a third in its own allocation.
struct LodTile {
    std::array<std::uint8_t, 2 * LOD_LAYER_BYTES> planes{};
    std::unique_ptr<std::array<std::uint8_t, LOD_LAYER_BYTES>> water;
};

std::expected<LodTile, LodTileError> decode_lod_tile_body(std::uint8_t level, std::span<const std::uint8_t> packed);

}  // namespace voxel_core::lod
