#pragma once
// The fire benchmarks' field: 8 x 8 chunk columns of stone under a plank floor at y = 8, with
// 2,000 fires on the planks at y = 9, 31 on a grid in every chunk and one more in each of the
// 16 chunks whose x and z columns are both even. That extra fire is the one a changing frame
// moves: between two free cells of its chunk, so the count of burning cells stays 2,000.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::bench {

inline constexpr std::int32_t FIRE_FIELD_SIDE = 8;  // chunks along x and along z
inline constexpr std::int32_t FIRE_FIELD_FLOOR = 8;
inline constexpr std::uint32_t FIRE_FIELD_CELLS = 2000;

// The chunks whose extra fire moves.
inline bool fire_field_moving(voxel_core::ChunkPos c) { return c.x % 2 == 0 && c.z % 2 == 0; }

// The two cells the moving fire takes in turn, in chunk coordinates.
// Inside the chunk, off its faces, so that only the 16 chunks themselves are scanned again.
inline constexpr voxel_core::LocalPos FIRE_FIELD_MOVER[2] = {{1, FIRE_FIELD_FLOOR + 1, 1}, {1, FIRE_FIELD_FLOOR + 1, 2}};

inline std::shared_ptr<const voxel_core::Chunk> fire_field_chunk(voxel_core::ChunkPos c) {
    namespace blocks = voxel_core::blocks;
    voxel_core::Chunk chunk;
    for (std::uint8_t y = 0; y <= FIRE_FIELD_FLOOR; ++y)
        for (std::uint8_t z = 0; z < 32; ++z)
            for (std::uint8_t x = 0; x < 32; ++x)
                (void)voxel_core::chunk_set_block(chunk, {x, y, z}, y == FIRE_FIELD_FLOOR ? blocks::PLANKS : blocks::STONE);
    // 31 of a 6 x 6 grid five cells apart, clear of the moving fire's cells.
    for (std::uint8_t i = 0; i < 31; ++i)
        (void)voxel_core::chunk_set_block(chunk, {static_cast<std::uint8_t>(3 + (i % 6) * 5), FIRE_FIELD_FLOOR + 1, static_cast<std::uint8_t>(3 + (i / 6) * 5)},
                                          blocks::FIRE);
    if (fire_field_moving(c)) (void)voxel_core::chunk_set_block(chunk, FIRE_FIELD_MOVER[0], blocks::FIRE);
    return std::make_shared<const voxel_core::Chunk>(std::move(chunk));
}

// Mirrors the field's 64 chunks, each with its Loaded event.
inline void mirror_fire_field(engine::World& w) {
    auto& mirror = w.resource_mut<game::mirror::ClientWorld>();
    for (std::int32_t x = 0; x < FIRE_FIELD_SIDE; ++x)
        for (std::int32_t z = 0; z < FIRE_FIELD_SIDE; ++z) {
            mirror.insert_chunk({x, 0, z}, fire_field_chunk({x, 0, z}));
            w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, game::mirror::ALL_FACES, {x, 0, z}, 0});
        }
}

// Moves the extra fire of the 16 moving chunks to its other cell (`to` 0 or 1), through the
// mirror's copy-on-write, with one SoftChanged event a chunk as the mirror raises for fire.
// False when a cell already held what it was to take: the field was not as laid.
inline bool move_fire_field_fires(engine::World& w, int to) {
    namespace blocks = voxel_core::blocks;
    auto& mirror = w.resource_mut<game::mirror::ClientWorld>();
    std::vector<game::mirror::ChunkEvent> per_cell;
    bool ok = true;
    for (std::int32_t x = 0; x < FIRE_FIELD_SIDE; x += 2)
        for (std::int32_t z = 0; z < FIRE_FIELD_SIDE; z += 2) {
            const auto at = [&](voxel_core::LocalPos l) {
                return voxel_core::BlockPos{x * 32 + l.x, l.y, z * 32 + l.z};
            };
            ok = mirror.set_block(at(FIRE_FIELD_MOVER[1 - to]), blocks::AIR, per_cell) && ok;
            ok = mirror.set_block(at(FIRE_FIELD_MOVER[to]), blocks::FIRE, per_cell) && ok;
            w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::SoftChanged, 0, {x, 0, z}, 0});
        }
    return ok;
}

}  // namespace client::bench
