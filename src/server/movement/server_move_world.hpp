#pragma once
// The server's world as the movement step reads it: the loaded chunks' solid masks, the water
// levels the fluid world published, the water of cells it does not hold, and the placed objects.
// Water the fluid world does not hold is untouched generated water: level 15 with the column's
// generated current, else 0. A cell a block edit wrote since generation (its edit mark) reads dry.
#include "game/objects/world_objects.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/movement/move_world.hpp"

namespace server::movement {

class ServerMoveWorld final : public voxel_core::movement::MoveWorld {
public:
    // `objects` may be null (no object store), `fluid` too (no fluid world).
    ServerMoveWorld(const world::World& world, const game::objects::WorldObjects* objects,
                    const fluids::FluidSim* fluid = nullptr)
        : world_(world), objects_(objects), fluid_(fluid) {}

    bool solid_at(voxel_core::BlockPos p) const override;
    voxel_core::movement::WaterProbe water_at(voxel_core::BlockPos p) const override;
    bool has_objects() const override { return objects_ != nullptr && !objects_->by_id.empty(); }
    void object_boxes(const voxel_core::movement::FloatBox& query,
                      voxel_core::movement::BoxVisitor& visitor) const override;

private:
    const world::WorldChunk* chunk_of(voxel_core::ChunkPos c) const;

    const world::World& world_;
    const game::objects::WorldObjects* objects_;
    const fluids::FluidSim* fluid_;
    // The last chunk looked up; a step asks about the same one again and again.
    mutable bool cached_ = false;
    mutable voxel_core::ChunkPos cached_pos_{};
    mutable const world::WorldChunk* cached_chunk_ = nullptr;
};

}  // namespace server::movement
