#pragma once
// A chunk's generated water as the frame the client decodes beside the chunk. The server and
// the worlds built inside the client make it the same way, so that both show the same water.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "voxel_core/water_frame.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core::worldgen {

// The state a river piece is sent at, given the piece and its index in the chunk's list.
using PieceStateOf = std::function<std::uint8_t(const ChunkPiece& piece, std::size_t index)>;

// The column tables, the lakes at their levels and the river pieces at `state_of`'s states;
// without it each piece goes at its generated offset.
WaterFrameSource water_frame_source(const GeneratedWater& water, const PieceStateOf& state_of = {});

}  // namespace voxel_core::worldgen
