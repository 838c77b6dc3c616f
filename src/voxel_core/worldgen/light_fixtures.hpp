#pragma once
// The light worlds of the scene runs: a cave room under the flat world lit by
// its own blocks (with a shaft up to the sky), and a night field of lights in
// front of a stone wall.
#include <cstdint>
#include <span>
#include <string_view>

#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fixtures.hpp"

namespace voxel_core::worldgen {

// Light world variants.
inline constexpr std::uint8_t LIGHT_CAVE = 0;
inline constexpr std::uint8_t LIGHT_CAVE_LEAK = 1;
inline constexpr std::uint8_t LIGHT_NIGHT = 2;
inline constexpr std::uint8_t LIGHT_NIGHT_NO_POOL_LANTERN = 3;
inline constexpr std::uint8_t LIGHT_DEBRIS = 4;
inline constexpr std::uint8_t LIGHT_VARIANTS = 5;

// A light block of a light world and the name its measures go by.
struct LightEmitter {
    std::string_view name;
    BlockPos cell;
    BlockId block;
};
// The emitters of a variant, in table order; none for a variant past the last.
std::span<const LightEmitter> light_emitters(std::uint8_t variant);

// The flat world with a cave carved under it: a room x 0..11, y 39..44, z
// -6..5, an alcove off it, and a shaft from the room's east wall rising one
// block a block to the surface.
Chunk light_cave_chunk(std::uint64_t seed, ChunkPos pos);
// A chunk of a light world; a variant past the last is the flat world.
FixtureChunk light_world_chunk(std::uint8_t variant, std::uint64_t seed, ChunkPos pos);

}  // namespace voxel_core::worldgen
