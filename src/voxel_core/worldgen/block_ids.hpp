#pragma once
// The block ids world generation writes, from the block-kind table.
#include "voxel_core/blocks.hpp"

namespace voxel_core::worldgen {
namespace block = voxel_core::blocks;
using voxel_core::block_id_by_name;
}  // namespace voxel_core::worldgen
