#pragma once
// Generated terrain without a server: the eight chunks of a chunk column for a seed and a
// generator, each column generated once and kept.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace voxel_core::worldgen {

struct GenSource {
    std::uint64_t seed = 0;
    WorldgenKind kind = WorldgenKind::Flat;
};

// Layers -2..5 in order; the column plan of terrain-v3 and terrain-v4 is made once for all eight.
std::vector<Chunk> generate_column(const GenSource& source, std::int32_t x, std::int32_t z);

using GeneratedColumn = std::vector<std::shared_ptr<const Chunk>>;

class GenColumnCache {
public:
    GenColumnCache(std::uint64_t seed, WorldgenKind kind);

    // Generates the column on its first request.
    const GeneratedColumn& get(std::int32_t x, std::int32_t z);
    // The block of a generated cell (its column generated when needed); cells outside the
    // layers read air.
    BlockId block_at(BlockPos p);

private:
    struct KeyHash {
        std::size_t operator()(std::uint64_t k) const noexcept { return std::hash<std::uint64_t>{}(k); }
    };
    std::shared_ptr<const std::function<std::vector<Chunk>(std::int32_t, std::int32_t)>> source_;
    std::unordered_map<std::uint64_t, GeneratedColumn, KeyHash> columns_;
};

}  // namespace voxel_core::worldgen
