#pragma once
// The parameter shapes the server's developer methods share: a world cell, a block by name or
// id, and the limits that bound one call's work.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "game/devbridge/params.hpp"
#include "voxel_core/chunk.hpp"

namespace server::dev {

using game::devbridge::BridgeError;
using game::devbridge::MethodResult;
using game::devbridge::Params;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

inline constexpr std::int32_t WORLD_MIN_Y = -64;
inline constexpr std::int32_t WORLD_MAX_Y = 191;
inline constexpr std::int32_t WORLD_HALF_WIDTH = 15000;
inline constexpr std::uint64_t CHUNKS_PER_CALL = 64;

struct Box {
    BlockPos min;
    BlockPos max;
};

struct BlockChoice {
    bool water = false;
    std::uint16_t id = 0;
};

// "pos", "min" or "max" as [x, y, z] 32-bit integers inside the world.
std::expected<BlockPos, BridgeError> param_integers(const Params& params, std::string_view key);
std::expected<void, BridgeError> check_pos_in_world(BlockPos cell, std::string_view key = "pos");
std::expected<BlockChoice, BridgeError> param_block(const Params& params);
// "min" then "max", the corners ordered per axis.
std::expected<Box, BridgeError> param_box(const Params& params);
std::expected<void, BridgeError> check_box_cell_limit(const Box& box, std::string_view name, std::uint64_t limit);
std::expected<void, BridgeError> check_box_chunk_limit(const Box& box, std::string_view name);
std::string block_choices_text();
std::string cell_text(BlockPos p);  // "[x, y, z]"

std::uint64_t box_cells(const Box& box);
ChunkPos chunk_min(const Box& box);
ChunkPos chunk_max(const Box& box);

}  // namespace server::dev
