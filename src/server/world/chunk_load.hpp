#pragma once
// What a chunk load task is given and what it hands back: a chunk read from the world's
// region files when it was saved, else generated.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server::world {

class RegionCache;

using voxel_core::ChunkPos;
using ColumnHeights = voxel_core::worldgen::ColumnHeights;
using WaterTable = voxel_core::worldgen::WaterTable;
// A chunk's generated water record; none when the chunk holds no generated water.
using InitialFluid = std::optional<voxel_core::worldgen::ChunkWater>;
using ChunkPayload = std::shared_ptr<const std::vector<std::uint8_t>>;

// The generator's data of a chunk column, computed by the column's first load task.
struct ColumnPart {
    ColumnHeights heights{};
    std::optional<WaterTable> water_table;
};

// The result of one finished load task.
struct ChunkLoad {
    std::shared_ptr<voxel_core::Chunk> chunk;
    InitialFluid fluid;               // generated chunks only; a saved chunk's is made on insert
    std::uint8_t water_kind = 0;      // unmaterialised water: 0 generated, 1 sea
    std::optional<ColumnPart> column;
    ChunkPayload payload;             // generated chunks come with their wire payload
    float total_ms = 0.0f;
    float generate_ms = 0.0f;
    std::uint8_t generated = 0;       // 1 generated, 0 read from a region file
};

// A failed task (an unreadable region file, a generation that threw) carries its error.
using LoadOutcome = base::Result<ChunkLoad>;

struct LoadInput {
    std::uint64_t seed = 0;
    voxel_core::worldgen::WorldgenKind kind{};
    ChunkPos pos;
    bool want_column = false;                    // the column's data is neither cached nor coming
    voxel_core::worldgen::SharedPlanCell context; // shared by the load tasks of one column
};

// Runs on the async compute pool: implementations must be safe to call from any thread.
class ChunkLoader {
public:
    virtual ~ChunkLoader() = default;
    virtual LoadOutcome load(const LoadInput& input) const = 0;
};

// Saved chunks from the region files of a world folder; every other chunk is generated.
class WorldChunkLoader final : public ChunkLoader {
public:
    explicit WorldChunkLoader(std::optional<std::filesystem::path> world_folder = std::nullopt);
    LoadOutcome load(const LoadInput& input) const override;

private:
    std::optional<std::filesystem::path> world_folder_;
    std::shared_ptr<RegionCache> regions_;
};

std::shared_ptr<const ChunkLoader> chunk_loader_for(std::optional<std::filesystem::path> world_folder);

// The generated chunk as a load result.
ChunkLoad generated_chunk_load(voxel_core::worldgen::GeneratedChunk generated, bool with_column);

}  // namespace server::world
