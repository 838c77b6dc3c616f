#pragma once
// Loaded chunks held by value for the fluid tests; edits write them in place. No chunk holds
// generated water.
#include <map>

#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace fluid_test {

class BlockWorld : public voxel_core::fluid::FluidWorldChunks {
public:
    std::map<voxel_core::ChunkPos, voxel_core::Chunk> chunks;
    const voxel_core::Chunk* world_chunk(voxel_core::ChunkPos key) const override {
        const auto it = chunks.find(key);
        return it == chunks.end() ? nullptr : &it->second;
    }
    std::optional<voxel_core::worldgen::FluidWaterView::Entry> generated_water_of(voxel_core::ChunkPos) const override {
        return std::nullopt;
    }
    bool sea_flag(voxel_core::ChunkPos) const override { return false; }

    void set(voxel_core::BlockPos p, voxel_core::BlockId b) {
        voxel_core::chunk_set_block(chunks.at(voxel_core::chunk_pos_of(p)), voxel_core::local_pos_of(p), b);
    }
};

}  // namespace fluid_test
