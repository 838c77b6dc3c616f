#pragma once
// Level and current frames as clients receive them: the size-prefixed LZ4 container, the full and
// delta payloads, the writers and the receivers that accept a frame only as a whole.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "voxel_core/chunk.hpp"

namespace voxel_core::fluid {

inline constexpr std::uint32_t LEVEL_FULL_LIMIT = 20480;
inline constexpr std::uint32_t LEVEL_DELTA_LIMIT = 24704;
inline constexpr std::uint32_t CURRENT_FULL_LIMIT = 1024;
inline constexpr std::uint32_t CURRENT_DELTA_LIMIT = 1152;

using LevelGrid = std::array<std::uint8_t, CHUNK_CELLS>;
using CurrentGrid = std::array<std::uint8_t, CHUNK_COLUMNS>;
// 1024 bits: row (or column) r is bit r & 31 of word r >> 5.
using RowBitmap = std::array<std::uint32_t, 32>;

enum class FrameErrorKind : std::uint8_t { TooLarge, Lz4, Length };
struct FrameError {
    FrameErrorKind kind = FrameErrorKind::Length;
    std::uint32_t n = 0;  // the declared length, for TooLarge
    friend bool operator==(const FrameError&, const FrameError&) = default;
};

// Replaces `out` with the frame of `payload`.
void current_codec_compress(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

// The delta frame turning `prev` into `next` on the dirty rows; none when no dirty row differs.
std::optional<std::vector<std::uint8_t>> fluid_levels_pack(const LevelGrid& prev, const LevelGrid& next,
                                                           const RowBitmap& dirty);
// The same into `frame`, with `payload` as scratch, both keeping their memory; false (and `frame`
// unchanged) when no dirty row differs.
bool fluid_levels_pack_into(const LevelGrid& prev, const LevelGrid& next, const RowBitmap& dirty,
                            std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& frame);
std::vector<std::uint8_t> fluid_levels_pack_full(const LevelGrid& grid);

// Applies a received level frame; the grid is unchanged when the frame is rejected.
std::expected<void, FrameError> fluid_levels_receive(std::span<const std::uint8_t> frame, bool full, LevelGrid& grid);

std::uint8_t current_quantise(std::int32_t x, std::int32_t z);

// The delta frame of the changed columns of `grid`, written into `out`.
void fluid_current_encode(const RowBitmap& changed, const CurrentGrid& grid, std::vector<std::uint8_t>& out);

std::expected<void, FrameError> fluid_current_receive(std::span<const std::uint8_t> frame, bool full,
                                                      CurrentGrid& grid);

}  // namespace voxel_core::fluid
