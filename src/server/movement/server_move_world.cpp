/*
 * Answers the movement step's questions about ground, water and objects from the server's data.
 * Ground, and water when there is no fluid world, go through chunk_of, which remembers the last
 * chunk, so a run of nearby blocks costs one search. That cache changes inside const methods
 * without a lock, so one instance must not be shared between threads.
 */
#include "server/movement/server_move_world.hpp"

#include "server/fluids/wire/lookups.hpp"
#include "voxel_core/world/generated_cells.hpp"

namespace server::movement {

namespace mv = voxel_core::movement;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

namespace {

mv::WaterProbe generated_water_of(const world::WorldChunk* entry, ChunkPos c, BlockPos p) {
    if (entry == nullptr || entry->chunk == nullptr || !entry->fluid) return {};
    const voxel_core::LocalPos l = voxel_core::local_pos_of(p);
    if (entry->edit_marks.marked(l)) return {};
    const auto& water = entry->fluid->water;
    if (voxel_core::world::generated_water_cell_in(*entry->chunk, c, &water, p) == nullptr) return {};
    const std::uint8_t current = water.current ? (*water.current)[voxel_core::column_index(l.x, l.z)] : 0;
    return {15, current};
}

}  // namespace

const world::WorldChunk* ServerMoveWorld::chunk_of(ChunkPos c) const {
    // A missing chunk is remembered as null too; cached_ tells that apart from no lookup yet.
    if (!cached_ || cached_pos_ != c) {
        cached_chunk_ = world_.chunk_at(c);
        cached_pos_ = c;
        cached_ = true;
    }
    return cached_chunk_;
}

bool ServerMoveWorld::solid_at(BlockPos p) const {
    if (p.y < voxel_core::MIN_BLOCK_Y) return true;
    if (p.y > voxel_core::MAX_BLOCK_Y) return false;
    const world::WorldChunk* entry = chunk_of(voxel_core::chunk_pos_of(p));
    // A chunk that is not loaded counts as solid, so a player cannot walk or fall into it.
    if (entry == nullptr || entry->chunk == nullptr) return true;
    return entry->chunk->solid_at(voxel_core::local_pos_of(p));
}

mv::WaterProbe ServerMoveWorld::water_at(BlockPos p) const {
    // With a fluid world its answer stands, dry or not; generated water is read only without one.
    if (fluid_ != nullptr) {
        const fluids::LevelAndCurrent w = fluids::fluid_level_at(fluid_->wire, world_, p);
        return {w.level, w.current};
    }
    const ChunkPos c = voxel_core::chunk_pos_of(p);
    return generated_water_of(chunk_of(c), c, p);
}

void ServerMoveWorld::object_boxes(const mv::FloatBox& q, mv::BoxVisitor& visitor) const {
    if (objects_ == nullptr) return;
    const game::objects::ObjectBox query{{q.min_x, q.min_y, q.min_z}, {q.max_x, q.max_y, q.max_z}};
    game::objects::objects_touching_box(*objects_, query, [&](const game::objects::ObjectBox& b) {
        visitor.visit(mv::FloatBox{b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]});
    });
}

}  // namespace server::movement
