#pragma once
// Small services of the world code: the chunks a generated lake touches, the lake column
// values and chunk lake records, the body of the chunk generation task, and the sun's angles.
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server::world {

struct GeneratedLake {
    std::int32_t centre_x = 0;
    std::int32_t centre_z = 0;
    std::int32_t radius = 0;
    std::int16_t top = 0;
    std::int16_t depth = 0;
};

struct LakeChunk {
    voxel_core::ChunkPos pos;
    std::vector<std::uint64_t> levels;  // per column; 0 holds no level
};

struct LakeChunks {
    std::vector<LakeChunk> chunks;
    float elapsed_us = 0.0f;
};

// The lake's column levels in one chunk; the caller binds the lake, the generation context
// and the generator flag.
using LakeColumnLevels = std::function<std::vector<std::uint64_t>(voxel_core::ChunkPos)>;

// The chunks of the lake's box (x outermost, then z, then y) in which some column holds a level.
LakeChunks lake_chunks(const GeneratedLake& lake, const LakeColumnLevels& levels);

struct ColumnValue {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int16_t value = 0;
    friend bool operator==(const ColumnValue&, const ColumnValue&) = default;
};

struct BlockColumnHash {
    std::size_t operator()(const std::pair<std::int32_t, std::int32_t>& c) const noexcept;
};

// Lake column values by block column, and the entries each cached chunk holds of them.
struct LakeColumns {
    std::unordered_map<std::pair<std::int32_t, std::int32_t>, std::int16_t, BlockColumnHash> values;
    std::unordered_map<voxel_core::ChunkPos, std::vector<ColumnValue>, voxel_core::ChunkPosHash> chunk_columns;
};

// Sets the column's value in the table and in every cached chunk's entries, and logs it.
void set_column_value(LakeColumns& state, std::vector<ColumnValue>& log, std::int32_t x, std::int32_t z,
                      std::int16_t value);

struct ChunkLakeRecord {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint16_t y = 0;
    std::uint8_t level = 0;
    friend bool operator==(const ChunkLakeRecord&, const ChunkLakeRecord&) = default;
};

// Records sorted by (x, z, y); a key without a record changes nothing.
void set_lake_record_level(std::span<ChunkLakeRecord> records, std::int32_t x, std::int32_t z, std::uint16_t y,
                           std::uint8_t level);

struct ChunkTask {
    std::uint64_t seed = 0;
    voxel_core::worldgen::WorldgenKind kind{};
    voxel_core::ChunkPos pos;
    bool want_heights = false;
    voxel_core::worldgen::SharedPlanCell tables;  // may be null
};

// One chunk generation; the task's shared tables are let go when it returns.
voxel_core::worldgen::GeneratedChunk chunk_task_body(ChunkTask task);

struct SunAngles {
    float azimuth = 0.0f;    // degrees, 0 <= a < 360
    float elevation = 0.0f;  // degrees
};

// The sun on a circle tilted 45 degrees: fraction 0 is midnight, 0.5 noon.
SunAngles sun_angles(float day_fraction);

}  // namespace server::world
