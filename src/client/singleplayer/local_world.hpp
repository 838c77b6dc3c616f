#pragma once
// A world built inside the client, for the modes that run without a server: chunks are
// generated round the viewer on the async pool by the mode's generator, go into the same
// mirror the network fills, are announced as loaded or unloaded, and are dropped out of range.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/gen_water.hpp"
#include "voxel_core/tops/tops.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::singleplayer {

using voxel_core::ChunkPos;

inline constexpr std::size_t MAX_LOCAL_JOBS = 64;
inline constexpr std::int32_t LOWEST_LAYER = -2;
inline constexpr std::int32_t LAYERS = 8;

// What one generation gives.
struct LocalChunk {
    voxel_core::Chunk chunk;
    std::optional<game::mirror::LevelArray> levels;
    std::optional<voxel_core::ChunkGenWater> gen_water;
    std::optional<voxel_core::tops::ColumnHeights> tops;
};

// A generated chunk as the mirror takes it. Its water is decoded from the frame a server sends
// for a chunk with no stored river states, and is left out when no column holds water.
LocalChunk local_chunk_of(voxel_core::worldgen::GeneratedChunk made, ChunkPos pos);

// Called from worker threads, several at once.
using LocalGenerate = LocalChunk (*)(std::uint64_t context, ChunkPos pos);

struct ColumnOffset {
    std::int32_t dx = 0, dz = 0;
    friend bool operator==(const ColumnOffset&, const ColumnOffset&) = default;
};

// Hashed with a seed drawn once per process.
struct SeededChunkHash {
    std::size_t seed = 0;
    std::size_t operator()(const ChunkPos& p) const noexcept;
};

// Resource.
struct LocalWorld {
    LocalGenerate generate = nullptr;
    std::uint64_t context = 0;
    std::int32_t radius = 0;
    std::vector<ColumnOffset> offsets;  // load order
    std::optional<ChunkPos> centre;
    std::vector<ChunkPos> wanted;
    std::size_t next = 0;
    std::vector<ChunkPos> far;
    std::vector<std::pair<ChunkPos, engine::Task<LocalChunk>>> pending;  // start order
    std::unordered_set<ChunkPos, SeededChunkHash> in_flight;
};

// Resource: everything in range generated and nothing pending, as of the last frame.
struct LocalWorldIdle {
    bool idle = false;
};

// Every (dx, dz) within the radius, nearest first, then by dx, then by dz.
std::vector<ColumnOffset> columns_within(std::int32_t radius);
// The chunks round the centre in load order: by column, then the layers nearest its height.
std::vector<ChunkPos> wanted_chunks(const std::vector<ColumnOffset>& offsets, ChunkPos centre);
// The chunk of a point: floor (saturating, NaN 0), then divided by 32 towards minus infinity.
ChunkPos chunk_of_point(float x, float y, float z);

// System: unloads on a move, takes finished jobs, starts new ones up to 64.
void stream_local_world(engine::World& world);

struct LocalWorldPlugin {
    LocalGenerate generate = nullptr;
    std::uint64_t context = 0;
    std::int32_t radius = 0;
    std::string_view name() const { return "client::singleplayer::LocalWorldPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::singleplayer
