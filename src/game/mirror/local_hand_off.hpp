#pragma once
// Local-world modes fill the mirror from their own chunk-generation tasks instead of a server.
#include <memory>
#include <optional>

#include "engine/tasks.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/column_tops.hpp"

namespace game::mirror {

struct LocalChunk {
    ChunkPos pos;
    std::shared_ptr<const voxel_core::Chunk> chunk;
    std::optional<voxel_core::tops::ColumnHeights> tops;
    std::shared_ptr<const LevelArray> levels;
    std::shared_ptr<const voxel_core::ChunkGenWater> gen_water;
};

// The local loader's centre column and radius, in chunks.
struct LocalLoaderView {
    std::int32_t centre_x = 0;
    std::int32_t centre_z = 0;
    std::int32_t radius = 0;
};

// The completion step of one local task: true while it is still pending. A finished chunk
// farther than radius + 1 columns from the centre is dropped; else it is stored with its tops
// (unless the column has some), levels and generated water, and raised as Loaded.
bool hand_off_local_chunk(engine::Task<LocalChunk>& task, const LocalLoaderView& loader, ClientWorld& world,
                          ColumnTops& tops, std::vector<ChunkEvent>& events);

}  // namespace game::mirror
