#pragma once
// A small hand-built world for the structure tests: stone at and below a flat terrain height,
// single blocks above it, chunks that are not loaded, water cells and blocked cells, and a
// record of every write.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/structure/falling.hpp"

namespace structure_test {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

class CellWorld final : public voxel_core::structure::StructureWorld {
public:
    std::int32_t terrain = 0;  // the generated height of every column
    std::map<BlockPos, BlockId> blocks;
    std::set<ChunkPos> unloaded;
    std::map<BlockPos, std::uint8_t> fluid;
    std::set<BlockPos> blocked;
    std::vector<std::pair<BlockPos, BlockId>> writes;
    std::uint64_t bytes = 0;

    std::optional<BlockId> loaded_block_at(BlockPos p) const override {
        if (unloaded.contains(voxel_core::chunk_pos_of(p))) return std::nullopt;
        const auto it = blocks.find(p);
        if (it != blocks.end()) return it->second;
        return p.y <= terrain ? voxel_core::blocks::STONE : voxel_core::blocks::AIR;
    }
    std::int32_t column_height(std::int32_t, std::int32_t) const override { return terrain; }
    std::uint8_t fluid_level_of_cell(BlockPos p) const override {
        const auto it = fluid.find(p);
        return it == fluid.end() ? 0 : it->second;
    }
    void apply_block_edit(BlockPos p, BlockId block) override {
        const auto before = loaded_block_at(p);
        if (!before || *before == block) return;
        blocks[p] = block;
        writes.emplace_back(p, block);
        bytes += 22;
    }
    bool cell_blocked(BlockPos p) const override { return blocked.contains(p); }
    std::uint64_t edit_bytes() const override { return bytes; }

    void fill(BlockPos lo, BlockPos hi, BlockId block) {
        for (std::int32_t x = lo.x; x <= hi.x; ++x)
            for (std::int32_t y = lo.y; y <= hi.y; ++y)
                for (std::int32_t z = lo.z; z <= hi.z; ++z) blocks[{x, y, z}] = block;
    }
    BlockId at(BlockPos p) const { return loaded_block_at(p).value_or(0xFFFF); }
};

}  // namespace structure_test
