/*
 * Adapts the client's mirrored world to the interface that the movement step reads, so that
 * prediction runs on the client's own data. It is a read-only view over a world and an optional
 * set of objects.
 */
#pragma once
// The mirror as the shared movement step reads it, for the own player's prediction.
#include "game/mirror/client_world.hpp"
#include "game/objects/world_objects.hpp"
#include "voxel_core/movement/move_world.hpp"

namespace game::mirror {

class ClientMoveWorld final : public voxel_core::movement::MoveWorld {
public:
    ClientMoveWorld(const ClientWorld& world, const objects::WorldObjects* objects) : world_(world), objects_(objects) {}

    bool solid_at(voxel_core::BlockPos p) const override;
    voxel_core::movement::WaterProbe water_at(voxel_core::BlockPos p) const override;
    bool has_objects() const override { return objects_ != nullptr && !objects_->by_id.empty(); }
    void object_boxes(const voxel_core::movement::FloatBox& query,
                      voxel_core::movement::BoxVisitor& visitor) const override;

private:
    // Neither member is owned: the world, and the objects when given, must outlive this view.
    const ClientWorld& world_;
    const objects::WorldObjects* objects_;
};

}  // namespace game::mirror
