#pragma once
// A scene's fixed structure: cells written into the mirrored world over the generated ground,
// each once its chunk is there (and again should the chunk come back).
#include <cstdint>
#include <vector>

#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {

struct BlockCell {
    voxel_core::BlockPos pos;
    std::uint16_t block = 0;
};

// Resource.
struct BlockList {
    std::vector<BlockCell> cells;
};

// System: writes every cell whose chunk is mirrored and does not hold it yet.
void block_list_system(engine::World& w);

}  // namespace client::scene_harness
