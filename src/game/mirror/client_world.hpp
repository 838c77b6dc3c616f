#pragma once
// The client's copy of the streamed world: chunks and, per chunk, fluid levels, currents and
// generated water. Readers learn of changes through ChunkEvent.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/gen_water.hpp"

namespace game::mirror {

using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using LevelArray = std::array<std::uint8_t, voxel_core::CHUNK_CELLS>;
using CurrentArray = std::array<std::uint8_t, voxel_core::CHUNK_COLUMNS>;

enum class ChunkEventKind : std::uint8_t { Loaded = 0, Changed = 1, Unloaded = 2, SoftChanged = 3, WaterChanged = 4 };

// Face bits of a chunk: the cells a change touches, so neighbours are rebuilt too.
inline constexpr std::uint8_t FACE_X_MAX = 1;
inline constexpr std::uint8_t FACE_X_MIN = 2;
inline constexpr std::uint8_t FACE_Y_MAX = 4;
inline constexpr std::uint8_t FACE_Y_MIN = 8;
inline constexpr std::uint8_t FACE_Z_MAX = 16;
inline constexpr std::uint8_t FACE_Z_MIN = 32;
inline constexpr std::uint8_t ALL_FACES = 63;

// Client message.
struct ChunkEvent {
    ChunkEventKind kind = ChunkEventKind::Loaded;
    std::uint8_t faces = 0;
    ChunkPos pos;
    std::uint32_t debris_id = 0;  // a server edit's origin when it is a debris body or impact
    // A change of one block alone: its cell and the block it held before, so light can follow
    // the one cell; none when the chunk came whole or several cells changed at once.
    std::optional<BlockPos> cell;
    std::uint16_t was = 0;
    friend bool operator==(const ChunkEvent&, const ChunkEvent&) = default;
};

std::uint8_t faces_of(voxel_core::LocalPos p);

// Keys hash with a fixed function (no per-process seed).
template <typename V>
using ChunkKeyed = std::unordered_map<ChunkPos, V, voxel_core::ChunkPosHash>;

struct ChunkWithWater {
    const voxel_core::Chunk* chunk = nullptr;
    const voxel_core::ChunkGenWater* gen_water = nullptr;
};

// Resource.
struct ClientWorld {
    ChunkKeyed<std::shared_ptr<const voxel_core::Chunk>> chunks;
    ChunkKeyed<std::shared_ptr<const LevelArray>> levels;
    ChunkKeyed<std::shared_ptr<const voxel_core::ChunkGenWater>> gen_water;
    ChunkKeyed<CurrentArray> currents;

    std::optional<std::uint16_t> block_at(BlockPos p) const;
    std::uint8_t fluid_level(BlockPos p) const;
    std::uint8_t fluid_current(BlockPos p) const;
    std::optional<ChunkWithWater> chunk_of(ChunkPos c) const;
    bool has_column(std::int32_t x, std::int32_t z) const;
    // Below layer -2, in a missing chunk: blocks; above layer 5: passes.
    bool light_blocked_at(BlockPos p) const;

    std::shared_ptr<const voxel_core::Chunk> insert_chunk(ChunkPos c, std::shared_ptr<const voxel_core::Chunk> chunk);
    // Writes through copy-on-write and raises Changed with the cell's faces; false when the
    // chunk is not mirrored or already holds the block.
    bool set_block(BlockPos p, std::uint16_t block, engine::World& events);
    bool set_block(BlockPos p, std::uint16_t block, std::vector<ChunkEvent>& events);
    // Also drops the chunk's levels, generated water and currents.
    std::shared_ptr<const voxel_core::Chunk> remove_chunk(ChunkPos c);

private:
    // The generated water at a cell, when no level array speaks for the chunk.
    bool generated_water_at(ChunkPos c, voxel_core::LocalPos l) const;
};

// Solid by the block table, ids of 48 and above included; a cell of a chunk not mirrored, or
// below the world, is solid; above the world nothing is.
bool world_solid_at(const ClientWorld& world, BlockPos p);

}  // namespace game::mirror
