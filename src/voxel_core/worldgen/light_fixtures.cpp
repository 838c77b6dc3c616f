/*
 * Builds fixed lighting scenes on top of generated flat chunks: a cave, a night field and a single
 * torch. light_world_chunk picks the base chunk and the box to edit, then asks for each cell first
 * the emitter list, then the variant's block rule. Pool cells additionally fill an optional level
 * array beside the chunk. The emitter tables also serve light_emitters, so the listed lights and
 * the placed blocks come from the same data.
 */
#include "voxel_core/worldgen/light_fixtures.hpp"

#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"
#include "voxel_core/worldgen/fixture_paint.hpp"

namespace voxel_core::worldgen {
namespace {

namespace b = blocks;
using fixture_paint::paint;
using fixture_paint::Span;
using Block = std::optional<BlockId>;

constexpr LightEmitter CAVE_EMITTERS[] = {
    {"torch", {4, 39, 4}, b::TORCH},
    {"lantern", {10, 39, -3}, b::LANTERN},
    {"glow-crystal", {9, 39, 1}, b::GLOW_CRYSTAL},
    {"magma", {9, 38, -1}, b::MAGMA},
    {"fire", {6, 40, 1}, b::FIRE},
    {"pocket-torch", {34, 39, 6}, b::TORCH},
};
// The night field; the field without the pool lantern is the first seven.
constexpr LightEmitter NIGHT_EMITTERS[] = {
    {"lantern", {-4, 66, -3}, b::LANTERN},   {"glow-crystal", {-8, 65, -3}, b::GLOW_CRYSTAL},
    {"wall-torch", {-12, 65, -3}, b::TORCH}, {"grass-torch", {-1, 65, 3}, b::TORCH},
    {"torch", {4, 65, 1}, b::TORCH},         {"magma", {2, 64, 4}, b::MAGMA},
    {"fire", {9, 65, -9}, b::FIRE},          {"pool-lantern", {0, 65, -5}, b::LANTERN},
};
constexpr LightEmitter DEBRIS_EMITTERS[] = {{"torch", {0, 65, 0}, b::TORCH}};

bool in_box(BlockPos p, BlockPos lo, BlockPos hi) {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

Block cave_rule(bool leak, BlockPos p) {
    if (in_box(p, {12, 39, 2}, {27, 41, 6})) return b::AIR;          // the corridor
    if (in_box(p, {28, 39, 5}, {31, 42, 8})) return b::AIR;          // the side room
    if (in_box(p, {28, 39, 0}, {31, 42, 3})) return b::AIR;          // the dark chamber
    if (in_box(p, {33, 39, 5}, {36, 41, 7})) return b::AIR;          // the pocket
    if (p == BlockPos{6, 39, 1}) return b::PLANKS;                   // under the fire
    // The pocket begins at x = 33 and the side room ends at x = 31, so this one-block layer is all
    // that separates them. Opening it lets the pocket torch shine into the side room; the other
    // cave variant keeps it closed.
    if (leak && in_box(p, {32, 39, 5}, {32, 41, 7})) return b::AIR;  // through the side room's wall
    return std::nullopt;
}

Block night_rule(BlockPos p) {
    // The fire emitter stands elsewhere; this plank sits at y = 65 to carry the lantern at y = 66.
    if (p == BlockPos{-4, 65, -3}) return b::PLANKS;  // under the lantern
    // The hut of the fire worlds, moved by (+7, 0, -5).
    if (const Block hut = fire_fixture_block(p.x - 7, p.y, p.z + 5)) return hut;
    if (in_box(p, {-14, 65, -5}, {-2, 67, -5})) return b::STONE;  // the wall behind the lights
    if (in_box(p, {1, 63, -8}, {7, 63, -4})) return b::STONE;     // the pool floor
    return std::nullopt;
}

bool in_pool(BlockPos p) { return in_box(p, {1, 64, -8}, {7, 64, -4}); }

}  // namespace

std::span<const LightEmitter> light_emitters(std::uint8_t variant) {
    switch (variant) {
        case LIGHT_CAVE:
        case LIGHT_CAVE_LEAK: return CAVE_EMITTERS;
        case LIGHT_NIGHT: return NIGHT_EMITTERS;
        // Relies on the pool lantern being the last of the eight entries; a light added after it
        // would be dropped here as well.
        case LIGHT_NIGHT_NO_POOL_LANTERN: return std::span<const LightEmitter>(NIGHT_EMITTERS).first(7);
        case LIGHT_DEBRIS: return DEBRIS_EMITTERS;
        default: return {};
    }
}

Chunk light_cave_chunk(std::uint64_t seed, ChunkPos pos) {
    Chunk chunk = generate_chunk(seed, WorldgenKind::Flat, pos);
    // The box ends where the shaft meets the surface: at x = 34 the shaft covers y = 64..66, and
    // only y = 64, the ground block, is left to clear. Moving the shaft means adjusting these
    // bounds too.
    paint(chunk, pos, {0, 34}, {39, 64}, {-6, 10}, [](std::int32_t x, std::int32_t y, std::int32_t z) -> Block {
        const BlockPos p{x, y, z};
        const bool room = in_box(p, {0, 39, -6}, {11, 44, 5});
        const bool alcove = in_box(p, {2, 39, 7}, {7, 42, 10});
        // Three cells high, one block up for each block east; it comes out at
        // the ground, 64.
        const bool shaft = x >= 12 && z >= -1 && z <= 1 && y >= x + 30 && y <= x + 32;
        return room || alcove || shaft ? Block(b::AIR) : std::nullopt;
    });
    return chunk;
}

FixtureChunk light_world_chunk(std::uint8_t variant, std::uint64_t seed, ChunkPos pos) {
    const bool cave = variant == LIGHT_CAVE || variant == LIGHT_CAVE_LEAK;
    FixtureChunk out{cave ? light_cave_chunk(seed, pos) : generate_chunk(seed, WorldgenKind::Flat, pos), std::nullopt};
    // The box each variant's rules may change; upper bounds included here.
    Span xs, ys, zs;
    // Each box has to enclose all emitters and rule cells of its variant. The cave's starts at y =
    // 38 for the magma set into the floor, the night field's at y = 63 for the pool floor.
    if (cave) {
        xs = {0, 37}, ys = {38, 43}, zs = {-6, 9};
    } else if (variant == LIGHT_NIGHT || variant == LIGHT_NIGHT_NO_POOL_LANTERN) {
        xs = {-15, 13}, ys = {63, 71}, zs = {-14, 5};
    } else if (variant == LIGHT_DEBRIS) {
        xs = {0, 0}, ys = {65, 65}, zs = {0, 0};
    } else {
        return out;
    }
    const std::span<const LightEmitter> emitters = light_emitters(variant);
    paint(out.chunk, pos, xs, ys, zs, [&](std::int32_t x, std::int32_t y, std::int32_t z) -> Block {
        const BlockPos p{x, y, z};
        // Emitters come before the rules because some stand in cells that a rule clears: the
        // pocket torch at (34, 39, 6) lies inside the pocket, which cave_rule turns to air.
        for (const LightEmitter& e : emitters)
            if (e.cell == p) return e.block;
        if (cave) return cave_rule(variant == LIGHT_CAVE_LEAK, p);
        if (variant == LIGHT_DEBRIS) return std::nullopt;
        if (const Block block = night_rule(p)) return block;
        if (!in_pool(p)) return std::nullopt;
        // The level array is created, zeroed, at the first pool cell, so a chunk that paints none
        // keeps nullopt. Pool cells are air in the block data and carry their content as level 15.
        if (!out.levels) out.levels.emplace().fill(0);
        (*out.levels)[cell_index(local_pos_of(p))] = 15;
        return b::AIR;
    });
    return out;
}

}  // namespace voxel_core::worldgen
