#pragma once
// Fixture worlds: small worlds whose blocks are fixed by code, made chunk by chunk so that a
// local world can generate them lazily. The same key gives the same chunk on every machine.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace voxel_core::worldgen {

// The benchmark worlds: the flat world with a ring of 40 trees 112 blocks round the origin, or
// a 48 x 48 stone slab at y 63..64 whose top layer has a hole every 4 blocks.
Chunk fixture_tree_ring_chunk(std::uint64_t seed, ChunkPos pos);
Chunk fixture_slab_chunk(std::uint64_t seed, ChunkPos pos);

// The fixture kinds of scene rows.
inline constexpr std::uint8_t FIXTURE_STEPS = 9;
inline constexpr std::uint8_t FIXTURE_LAKE = 10;
inline constexpr std::uint8_t FIXTURE_FIRE_HUT = 11;
inline constexpr std::uint8_t FIXTURE_BLAST = 12;
inline constexpr std::uint8_t FIXTURE_MARKS = 13;
inline constexpr std::uint8_t FIXTURE_CAVE_DEEP = 14;
inline constexpr std::uint8_t FIXTURE_LIGHT_WORLDS = 15;  // by variant, light_fixtures.hpp
inline constexpr std::uint8_t FIXTURE_SHAFTS = 16;
inline constexpr std::uint8_t FIXTURE_FIRE_WORLDS = 17;  // by variant, fire_fixtures.hpp

// The generator and seed of the terrain fixtures (kinds 0 to 8); none for the other kinds.
std::optional<std::pair<WorldgenKind, std::uint64_t>> terrain_fixture(std::uint8_t kind, std::uint64_t seed);

// The hand-built fixtures of one world each (steps, fire hut, blast, marks, the deep cave,
// shafts); none for a kind with water in its cells or with variants.
std::optional<Chunk> hand_built_fixture_chunk(std::uint8_t kind, std::uint64_t seed, ChunkPos pos);

// A fixture chunk whose water is held in its cells: a fluid level (0..15, 15 full) a cell, in
// cell order; none when the chunk holds no water.
struct FixtureChunk {
    Chunk chunk;
    std::optional<std::array<std::uint8_t, CHUNK_CELLS>> levels;
};

// The lake world: the flat world with a stepped stone basin over columns -8..39 in x and z,
// floors at 60..63 from the middle out, full of still water up to y 64.
FixtureChunk lake_fixture_chunk(std::uint64_t seed, ChunkPos pos);
// The basin floor of a column; none outside the basin.
std::optional<std::int32_t> lake_floor(std::int32_t x, std::int32_t z);

// The "hybrid-objects" scene: the flat world with its generated water, and a checkerboard of
// polished stone and bricks one block over the ground.
GeneratedChunk hybrid_objects_chunk(std::uint64_t seed, ChunkPos pos);

// A digest of a chunk's blocks: FNV-1a over the ids (two bytes, low first) in cell order.
std::uint64_t chunk_digest(const Chunk& chunk);

// The fire watch's order of candidate cells: nearer to (px, pz) first, then lower, then by x
// and z; equal cells keep their order.
void sort_cells_by_reach(std::span<BlockPos> cells, float px, float pz);

// The cells from the generated ground up to L + 1 along a cross-section of a water site: steps
// s = -back .. ahead from (x0, z0) along (ax, az), each column from its ground height + 1.
class CrossSectionCells {
public:
    CrossSectionCells(std::uint64_t seed, WorldgenKind kind, std::int32_t x0, std::int32_t z0, std::int32_t ax,
                      std::int32_t az, std::int32_t back, std::int32_t ahead, std::int32_t top);
    std::optional<BlockPos> next();

private:
    void enter_column();

    std::uint64_t seed_;
    WorldgenKind kind_;
    std::int32_t x0_, z0_, ax_, az_;
    std::int64_t s_, last_;
    std::int32_t top_;
    std::int64_t y_ = 0, y_end_ = -1;
    bool started_ = false;
};

// The sky watch's cloud-cover preconditions.
bool cover_is_low(float cover);  // "cover <= 0.45"
bool cover_is_mid(float cover);  // "cover in [0.2, 0.7]"

}  // namespace voxel_core::worldgen
