#pragma once
// For walks over many cells: the entries of the chunk under the walk, looked up again only when
// the walk crosses into another chunk; and the one all-stone chunk that stands for the world
// below its lowest layer.
#include <memory>

#include "game/mirror/client_world.hpp"

namespace game::mirror {

struct MirrorChunkCursor {
    explicit MirrorChunkCursor(const ClientWorld& w) : world(&w) {}

    bool valid = false;
    ChunkPos key;
    const ClientWorld* world;
    const voxel_core::Chunk* chunk = nullptr;
    const LevelArray* levels = nullptr;
    const voxel_core::ChunkGenWater* gen_water = nullptr;
    const CurrentArray* currents = nullptr;

    void seek(ChunkPos c);
};

const std::shared_ptr<const voxel_core::Chunk>& solid_chunk();

}  // namespace game::mirror
